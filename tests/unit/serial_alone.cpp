// The serial line with the PC alone, no kit above it: this program links
// only if the line calls nothing above it. One function of each of its
// parts is taken, so that every part is linked in.
#include "comm.h"

namespace {

int held = 0;

}  // namespace

int main() {
    void (*const parts[])(void) = {
        [] { TDCommOnOutputHeld([] { ++held; }); },  // the UART driver
        [] { TDCommPuts(""); },                      // line control
        [] { TDCommClose(); },                       // the mode table
        [] { TDCommGiveUp(); },                      // the UART driver
    };
    int (*volatile fossil)(void) = TDDetectFOSSIL;  // the FOSSIL interface
    for (auto part : parts) part();
    // A fresh program is the console's own call, which runs as a local one.
    return TDCommMode() == TD_COMM_CONSOLE && TDLocalCall() == 1 && held == 0 && fossil ? 0 : 1;
}
