// A fresh machine for each test: no console, a virtual clock, the local
// screen cleared, and helpers to read the text buffer back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kit.h"
#include "kit_state.h"
#include "machine.h"

// A machine booted with these settings (no console) and the kit as it loads.
inline void boot_fresh(pc::Settings s) {
    s.console = pc::ConsoleKind::None;
    pc::boot_machine(s);
    reset_kit();
}

// A fresh machine on the virtual clock and the kit as it loads.
inline void fresh_machine(int start_second = 12 * 3600, pc::Host host = {}, pc::Adapter adapter = pc::Adapter::VGA,
                          int mode = 3) {
    pc::Settings s;
    s.virtual_clock = true;
    s.virtual_start = start_second;
    s.host = host;
    s.adapter = adapter;
    s.video_mode = mode;
    boot_fresh(s);
}

// A machine with the screen library ready and the kit in a local call.
inline void fresh_screen(int start_second = 12 * 3600) {
    fresh_machine(start_second);
    UIDirect = 1;
    UIDisplaySeg = 0xB800;
    UIInitialize();
    UIFore = 7;
    UIBack = 0;
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    TDStampStart();  // the virtual clock stands at start_second
}

inline int cell_char(int row, int col) {
    return pc_peekb(uint16_t(UIDisplaySeg), uint16_t((row - 1) * 160 + (col - 1) * 2));
}
inline int cell_attr(int row, int col) {
    return pc_peekb(uint16_t(UIDisplaySeg), uint16_t((row - 1) * 160 + (col - 1) * 2 + 1));
}
// The characters of a row, columns from..to.
inline std::string row_text(int row, int from = 1, int to = 80) {
    std::string s;
    for (int c = from; c <= to; ++c) s += char(cell_char(row, c));
    return s;
}
inline std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
struct Cursor {
    int row, col;
    bool operator==(const Cursor&) const = default;
};
inline Cursor cursor() { return {UICursorRow(), UICursorColumn()}; }
inline std::ostream& operator<<(std::ostream& o, const Cursor& c) { return o << "(" << c.row << "," << c.col << ")"; }

inline void feed(const std::string& bytes) {
    for (unsigned char c : bytes) TDLocalPutch(c);
}

inline void press(uint16_t bios_key) { pc::machine().keyboard.push(bios_key); }

// The text area as saved in before (4000 bytes of cells) is on the screen
// again, but for the last two cells of row 23, which a repaint leaves out.
inline void expect_text_area_back(const unsigned char* before) {
    unsigned char after[4000];
    UISave(1, 1, 25, 80, after);
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            int i = ((r - 1) * 80 + c - 1) * 2;
            ASSERT_EQ(after[i], before[i]) << r << "," << c;
            ASSERT_EQ(after[i + 1], before[i + 1]) << r << "," << c;
        }
}
