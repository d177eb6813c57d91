// The sysop's status line on rows 24 and 25: who is on, the door, the
// times, the security level and the connect rate; or the hot keys.
#include <cstdio>
#include <cstring>

#include "kit.h"

int16_t TDStatusLineShown = 1;
int16_t TDHotKeysShown = 0;

namespace {

constexpr int kStatusAttr = 0x70;

// Writes a field from col on, cut at column 80; never left of column 1.
void field(int row, int col, const char* text) {
    if (col < 1) col = 1;
    char cut[81];
    std::snprintf(cut, sizeof cut, "%.*s", 81 - col, text);
    UIOutStr(row, col, cut);
}

void centred(int row, int centre, const char* text) { field(row, centre - int(std::strlen(text)) / 2, text); }

void normal_layout() {
    int on = TDTimeOn();
    field(24, 2, TDUserName);
    // The caller's screen when it is not the 80 x 25 of this one, right of
    // the door's name (written first: a long name covers it).
    int rows = TDCallerRows(), cols = TDCallerColumns();
    if (rows != 25 || cols != 80) {
        std::snprintf(gline, sizeof gline, "%dx%d", cols, rows);
        field(24, 55, gline);
    }
    centred(24, 40, TDDoorName);
    std::snprintf(gline, sizeof gline, "Time On  : %3d", on);
    field(24, 66, gline);
    std::snprintf(gline, sizeof gline, "Security Level: %d", TDSecurityLevel);
    field(25, 2, gline);
    field(25, 33, "[HOME] For Help");
    if (TDCommMode() == TD_COMM_CONSOLE) std::snprintf(gline, sizeof gline, "(LOCAL)");
    else std::snprintf(gline, sizeof gline, "(%ld%s)", long(TDBaudRate), TDFOSSIL ? "F" : "");
    centred(25, 55, gline);
    std::snprintf(gline, sizeof gline, "Time Left: %3d", TDMinutesLeft - on);
    field(25, 66, gline);
}

void help_layout() {
    field(24, 2, "[F6] Take 5 Minutes");
    field(24, 30, "[ALT]+[D] Drop To DOS");
    field(24, 65, "[F9] Quit Door");
    field(25, 2, "[F7] Give 5 Minutes");
    field(25, 30, "[F10] Chat Mode");
}

}  // namespace

void TDUpdateStatusLine(void) {
    if (!statusline) return;
    UICursorOff();
    int col = UICursorColumn(), row = UICursorRow();
    UIFill(24, 1, 25, 80, ' ', kStatusAttr);
    if (help) help_layout();
    else normal_layout();
    UICursorMove(row, col);
    UICursorOn();
}
