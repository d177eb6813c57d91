// The sysop's hot keys at the local keyboard, and the drop to the shell.
#include <cstring>

#include "tdoor.h"

int16_t TDInChat = 0;

namespace {

enum HotKey : int {
    kAltD = 288,
    kF6 = 320,
    kF7 = 321,
    kF9 = 323,
    kF10 = 324,
    kHome = 327,
};

unsigned char videobuffer[4000];

void drop_to_dos() {
    int fore = UIFore, back = UIBack;
    int col = UICursorColumn(), row = UICursorRow();
    UISave(1, 1, 25, 80, videobuffer);
    TDSetColor(14, 0);
    TDPrintf("\nYour sysop has dropped to DOS.....\n");
    int drive = pc_getdisk();
    char dir[4096];
    bool have_dir = pc_getcurdir(dir, sizeof dir) == 0;
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    pc_con_puts("Type EXIT to return to the door.....\n");
    if (TDDropToDOS) TDDropToDOS();
    else pc_shell();
    // A caller who hung up meanwhile is not repainted for.
    if (!TDCommIsCarrier()) pc_exit(0);
    pc_setdisk(drive);
    if (have_dir) pc_chdir(dir);
    UIRestore(1, 1, 25, 80, videobuffer);
    UICursorMove(row, col);
    TDClrScr();
    TDRepaint(videobuffer);
    TDSetColor(fore, back);
    TDPrintf(" \b");
    TDGotoXY(col, row);
}

}  // namespace

int TDSysopKey(void) {
    int key = UIGetKey();
    switch (key) {
        case kAltD: drop_to_dos(); return 0;
        case kF6:
            TDMinutesLeft = int16_t(TDMinutesLeft - 5);
            TDLog("sysop takes 5 minutes (%d left)", TDTimeLeft());
            TDUpdateStatusLine();
            return 0;
        case kF7:
            TDMinutesLeft = int16_t(TDMinutesLeft + 5);
            TDLog("sysop gives 5 minutes (%d left)", TDTimeLeft());
            TDUpdateStatusLine();
            return 0;
        case kF9: TDEndReason("sysop"); pc_exit(0);
        case kF10:
            if (!chat) TDChat();
            return 0;
        case kHome:
            help = int16_t(!help);
            TDUpdateStatusLine();
            return 0;
        default: return key;
    }
}
