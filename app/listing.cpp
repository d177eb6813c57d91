// The directory listing: the heading block of a chosen directory.
#include "quibra.h"

namespace quibra {

namespace {
void heading_block() {
    TDSetColor(3, 0);
    TDPrintf("                         Directory for: ");
    TDSetColor(14, 0);
    TDPrintf("%s\n\t\t", realtitle);
    TDSetColor(8, 0);
    for (int i = 0; i < 49; ++i) TDPutch(0xCD);
    TDPutch(10);
}
}  // namespace

void listing(void) {
    header();
    heading_block();
    TDGetch();
    option = '!';
}

}  // namespace quibra
