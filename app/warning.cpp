// The caller's warnings before the call ends, when the sysop asks for them
// (PC_WARN=1): the time left at 5, 3, 2 and 1 minutes, and 30 seconds
// before the idle hang-up of three minutes without a key.
#include <cstdio>
#include <iterator>

#include "quibra.h"

namespace quibra {

namespace {

constexpr int kMinutesLeft[] = {5, 3, 2, 1};
constexpr long kIdleSeconds = 180;
constexpr long kIdleWarningSeconds = 30;

// An ANSI caller has it on the last row of the screen, which no page of
// the door uses, the cursor (saved and restored as a VT100 does) and the
// colour put back, so that the page and
// its prompt stay as they are. A caller without ANSI, and the sysop in a
// local call, have it as a line of its own below the screen.
void show_warning(const char* text) {
    if (!TDCallerAnsi() || TDCommMode() == TD_COMM_CONSOLE) {
        int fg = TDGetForeground(), bg = TDGetBackground();
        TDSetColor(TD_YELLOW, TD_BLACK);
        TDPrintf("\n%s\n", text);
        TDSetColor(fg, bg);
        return;
    }
    char warning[16], colour[16], row[16];
    TDIbmToAnsi(TD_YELLOW + 16 * TD_BLACK, warning);
    TDIbmToAnsi(TDGetForeground() + 16 * TDGetBackground(), colour);
    std::snprintf(row, sizeof row, "\x1b[%d;1H", TDCallerRows());
    static const char kSave[] = "\0337", kRestore[] = "\0338", kClearRest[] = "\x1b[K";  // ESC 7, ESC 8
    for (const char* part : {kSave, static_cast<const char*>(row), static_cast<const char*>(warning), text, kClearRest,
                             static_cast<const char*>(colour), kRestore})
        TDCommPuts(part);
}

}  // namespace

void start_warnings(void) {
    if (!pc_warnings()) {
        TDSetTimeWarnings(nullptr, 0);
        return;
    }
    TDSetTimeWarnings(kMinutesLeft, int(std::size(kMinutesLeft)));
    TDSetInactivity(kIdleSeconds, kIdleWarningSeconds);
    TDShowWarning = show_warning;
}

}  // namespace quibra
