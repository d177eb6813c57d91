// The local ANSI renderer: whatever bytes come, the cursor stays in the text
// area (rows 1-23, columns 1-80) and the status line is never written.
#include <cstring>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz::fresh();
        UIDirect = 1;
        UIDisplaySeg = 0xB800;
        UIInitialize();
        ready = true;
    }
    UIFore = 7;
    UIBack = 0;
    UIFill(1, 1, 25, 80, ' ', 7);
    UIFill(24, 1, 25, 80, '#', 0x70);
    UICursorMove(1, 1);
    for (size_t i = 0; i < size; ++i) {
        TDLocalPutch(data[i]);
        int row = UICursorRow(), col = UICursorColumn();
        fuzz::check(row >= 1 && row <= 23 && col >= 1 && col <= 80, "the cursor stays in rows 1-23, columns 1-80");
    }
    for (int c = 1; c <= 80; ++c)
        fuzz::check(pc_peekb(0xB800, uint16_t(23 * 160 + (c - 1) * 2)) == '#', "row 24 is the status line's");
    return 0;
}
