// The fast layer: cells and rectangles straight into video memory, one row
// at a time, with CGA retrace synchronisation when the adapter needs it.
#include <cstring>

#include "pc.h"
#include "ui.h"

// Turns 1-based rows and columns into offsets in video memory and stores cells there. UIInitialize
// comes first, as it settles the segment and the UIDirect flag that the drawing functions read.
// With UIDirect at 0, rectangle work runs between block_begin and block_end, single cells between
// single_begin and single_end.
int UIDirect = 1;
int UIDisplaySeg = 0xB800;
int UIDisplayOff = 0;
int UIFore = 7;
int UIBack = 0;

namespace {

enum : uint16_t { kCgaModeSelect = 0x3D8, kCgaStatus = 0x3DA };
enum : uint8_t { kHorizontalRetrace = 0x01, kVerticalRetrace = 0x08, kVideoOff = 0x25 };
enum : uint16_t { kBiosSeg = 0x40, kCrtModeSelect = 0x65 };
constexpr int kRowBytes = 160;

enum VideoFunction : uint8_t { kSetMode = 0x00, kSelectPage = 0x05, kGetMode = 0x0F, kAlternateSelect = 0x12 };

// A cell is two bytes, character first, then attribute: row 2, column 3 gives 160 + 4 = 164 past
// UIDisplayOff.
uint16_t cell_offset(int row, int col) { return uint16_t(UIDisplayOff + (row - 1) * kRowBytes + (col - 1) * 2); }
bool empty_rect(int top, int left, int bottom, int right) { return bottom < top || right < left; }

// Block operations blank the display for the whole copy instead of snowing.
void block_begin() {
    if (UIDirect) return;
    while (!(pc_inportb(kCgaStatus) & kVerticalRetrace)) {
    }
    pc_outportb(kCgaModeSelect, kVideoOff);
}

void block_end() {
    if (UIDirect) return;
    // The mode to put back comes from the copy the BIOS keeps in its data area.
    pc_outportb(kCgaModeSelect, pc_peekb(kBiosSeg, kCrtModeSelect));
}

// Single writes wait for the start of a horizontal retrace.
void single_begin() {
    if (UIDirect) return;
    // An interrupt between seeing the retrace and the store would use up the short interval, so
    // interrupts stay off until single_end.
    pc_disable();
    // Lets a retrace already under way run out, so the next loop catches the start of a fresh one
    // and not its tail.
    while (pc_inportb(kCgaStatus) & kHorizontalRetrace) {
    }
    while (!(pc_inportb(kCgaStatus) & kHorizontalRetrace)) {
    }
}

void single_end() {
    if (!UIDirect) pc_enable();
}

}  // namespace

void UIInitialize(void) {
    PCRegs r;
    r.ax = kGetMode << 8;
    pc_int86(0x10, &r);
    int mode = r.al();
    if (mode != 2 && mode != 3 && mode != 7) {
        r.ax = (kSetMode << 8) | 3;
        pc_int86(0x10, &r);
        mode = 3;
    }
    r.ax = kSelectPage << 8;
    pc_int86(0x10, &r);
    // An EGA or later BIOS answers this call by changing BL; an older one leaves the 0x10 in
    // place, and a colour adapter then gets the retrace waits.
    r.ax = kAlternateSelect << 8;
    r.bx = 0x10;
    pc_int86(0x10, &r);
    bool no_ega = r.bl() == 0x10;
    if (mode == 7) UIDisplaySeg = 0xB000;
    else if (no_ega) UIDirect = 0;
}

void UIFill(int top, int left, int bottom, int right, int ch, int attr) {
    if (empty_rect(top, left, bottom, right)) return;
    uint16_t word = uint16_t((ch & 0xFF) | ((attr & 0xFF) << 8));
    uint16_t off = cell_offset(top, left);
    block_begin();
    for (int row = top; row <= bottom; ++row, off += kRowBytes) pc_fillw(UIDisplaySeg, off, word, right - left + 1);
    block_end();
}

void UIFillOne(int row, int col, int ch, int attr) {
    uint16_t off = cell_offset(row, col), cell = uint16_t((ch & 0xFF) | ((attr & 0xFF) << 8));
    // Where there is no snow (the usual adapter) this is one store, on the
    // path of every character the door shows.
    if (UIDirect) return pc_pokew(UIDisplaySeg, off, cell);
    single_begin();
    pc_pokew(UIDisplaySeg, off, cell);
    single_end();
}

// Rows are packed without gaps, so buf needs rows * columns * 2 bytes: 3 rows of 10 columns take
// 60.
void UISave(int top, int left, int bottom, int right, void* buf) {
    if (empty_rect(top, left, bottom, right)) return;
    auto* out = static_cast<unsigned char*>(buf);
    int width = (right - left + 1) * 2;
    uint16_t off = cell_offset(top, left);
    block_begin();
    for (int row = top; row <= bottom; ++row, off += kRowBytes, out += width) pc_memread(UIDisplaySeg, off, out, width);
    block_end();
}

void UIRestore(int top, int left, int bottom, int right, const void* buf) {
    if (empty_rect(top, left, bottom, right)) return;
    auto* in = static_cast<const unsigned char*>(buf);
    int width = (right - left + 1) * 2;
    uint16_t off = cell_offset(top, left);
    block_begin();
    for (int row = top; row <= bottom; ++row, off += kRowBytes, in += width) pc_memwrite(UIDisplaySeg, off, in, width);
    block_end();
}

void UIMove(int top, int left, int bottom, int right, int dtop, int dleft) {
    if (empty_rect(top, left, bottom, right)) return;
    int width = (right - left + 1) * 2;
    int rows = bottom - top + 1;
    uint16_t src = cell_offset(top, left), dst = cell_offset(dtop, dleft);
    block_begin();
    if (width == kRowBytes) {
        // Whole rows lie one after another: one copy (it may overlap).
        pc_movedata(UIDisplaySeg, src, UIDisplaySeg, dst, size_t(rows) * kRowBytes);
    } else if (dst > src) {
        // Destination after the source: copy from the last row backwards.
        for (int i = rows - 1; i >= 0; --i)
            pc_movedata(UIDisplaySeg, uint16_t(src + i * kRowBytes), UIDisplaySeg, uint16_t(dst + i * kRowBytes),
                        width);
    } else {
        for (int i = 0; i < rows; ++i)
            pc_movedata(UIDisplaySeg, uint16_t(src + i * kRowBytes), UIDisplaySeg, uint16_t(dst + i * kRowBytes),
                        width);
    }
    block_end();
}

// Stores character bytes only, so each cell keeps the attribute it had. Nothing clips at column
// 80: a longer string runs on into the next row.
void UIOutStr(int row, int col, const char* str) {
    uint16_t off = cell_offset(row, col);
    for (; *str; ++str, off += 2) {
        single_begin();
        pc_pokeb(UIDisplaySeg, off, static_cast<uint8_t>(*str));
        single_end();
    }
}

// Function 1 sets the zero flag when no key waits, and leaves a waiting key in the buffer for
// UIGetKey.
int UIKeyPressed(void) {
    PCRegs r;
    r.ax = 0x0100;
    pc_int86(0x16, &r);
    return r.zf ? 0 : 1;
}

int UIGetKey(void) {
    PCRegs r;
    r.ax = 0x0000;
    pc_int86(0x16, &r);
    // A key without a character code gives 0 in AL and is reported as 256 plus its scan code: F1,
    // scan code 59, becomes 315.
    return r.al() ? r.al() : 256 + r.ah();
}
