// The sysop's hot keys at the local keyboard.
#include "tdoor.h"

int16_t chat = 0;

namespace {
enum HotKey : int {
    kF6 = 320,
    kF7 = 321,
    kF9 = 323,
    kHome = 327,
};
}  // namespace

int TDSysopKey(void) {
    int key = UIGetKey();
    switch (key) {
        case kF6:
            TDMinutesLeft = int16_t(TDMinutesLeft - 5);
            TDUpdateStatusLine();
            return 0;
        case kF7:
            TDMinutesLeft = int16_t(TDMinutesLeft + 5);
            TDUpdateStatusLine();
            return 0;
        case kF9:
            pc_exit(0);
        case kHome:
            help = int16_t(!help);
            TDUpdateStatusLine();
            return 0;
        default:
            return key;
    }
}
