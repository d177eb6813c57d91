// Cursor, teletype output, boxes and windows, on the fast layer and the
// BIOS video service.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc.h"
#include "ui.h"

namespace {

// Runs a cursor, a teletype and pop-up windows. The cursor position lives in the BIOS data area,
// where UIPutc reads it for each character and moves it on. The cursor shape is kept in two shared
// variables, so that hiding can be undone. A window saves the cells and cursor it finds on opening
// and gives both back on closing.
enum VideoFunction : uint8_t { kSetCursorShape = 0x01, kSetCursorPos = 0x02, kGetCursor = 0x03, kGetMode = 0x0F };
constexpr int kHiddenStart = 0x20;  // bit 5 of the start line hides the cursor
constexpr int kTextRows = 23;

int saved_start = -1;
int saved_end = -1;

struct BoxPieces {
    int tl, tr, bl, br, h, v;
};
constexpr BoxPieces kDouble = {201, 187, 200, 188, 205, 186};
constexpr BoxPieces kSingle = {218, 191, 192, 217, 196, 179};

PCRegs get_cursor() {
    PCRegs r;
    r.ax = kGetCursor << 8;
    r.bx = 0;
    pc_int86(0x10, &r);
    return r;
}

// Where the cursor of page 0 is, as the BIOS keeps it in its data area:
// what function 3 answers, without the call (row in the high byte).
uint16_t cursor_position() { return pc_peekw(0x40, 0x50); }
// Puts it there as function 2 would, without the call: the teletype's step
// along a row, on the path of every character shown.
void set_cursor_position(uint16_t at) { pc_pokew(0x40, 0x50, at); }

void set_shape(int start, int end) {
    PCRegs r;
    r.ax = kSetCursorShape << 8;
    r.set_ch(uint8_t(start));
    r.set_cl(uint8_t(end));
    pc_int86(0x10, &r);
}

// Reads the shape once, while both values are still -1, so a second UICursorOff cannot save the
// hidden shape over the real one.
void capture_shape() {
    if (saved_start != -1 || saved_end != -1) return;
    PCRegs r = get_cursor();
    saved_start = r.ch();
    saved_end = r.cl();
}

[[noreturn]] void out_of_memory() {
    pc_con_puts("Not enough memory to open window\n");
    pc_exit(1);
}

}  // namespace

void UICursorOff(void) {
    capture_shape();
    set_shape(kHiddenStart, 0);
}

void UICursorOn(void) {
    capture_shape();
    set_shape(saved_start, saved_end);
}

void UICursorSet(int start, int end) {
    saved_start = start;
    saved_end = end;
    set_shape(start, end);
}

void UICursorMove(int row, int col) {
    PCRegs r;
    r.ax = kSetCursorPos << 8;
    r.bx = 0;
    r.set_dh(uint8_t(row - 1));
    r.set_dl(uint8_t(col - 1));
    pc_int86(0x10, &r);
}

int UICursorRow(void) { return (cursor_position() >> 8) + 1; }
int UICursorColumn(void) { return (cursor_position() & 0xFF) + 1; }
int UIIsCursorOn(void) { return get_cursor().ch() < kHiddenStart ? 1 : 0; }

// Ten characters centred on column 40 start at column 35.
void UICenter(int row, int col, const char* str) { UIOutStr(row, col - int(std::strlen(str)) / 2, str); }

int UIPutc(int c) {
    uint16_t at = cursor_position();
    int r = (at >> 8) + 1, col = (at & 0xFF) + 1;
    switch (c) {
        case 8:
            // Backspace only moves and erases nothing; from column 1 it goes to column 80 of the
            // row above, and at row 1, column 1 it stays.
            if (col > 1) UICursorMove(r, col - 1);
            else if (r > 1) UICursorMove(r - 1, 80);
            break;
        case 10:
            if (r == kTextRows) {
                // Rows 2-23 move up by one and the cursor stays on row 23; the rows below are not
                // touched.
                UIMove(2, 1, kTextRows, 80, 1, 1);
                UIFill(kTextRows, 1, kTextRows, 80, ' ', 7);
            } else {
                UICursorMove(r + 1, col);
            }
            break;
        case 13: UICursorMove(r, 1); break;
        default:
            UIFillOne(r, col, c, UIBack * 16 + UIFore);
            if (col == 80) {
                // A line feed keeps the column, so the cursor goes to column 1 first; on row 23
                // the line feed then scrolls.
                UICursorMove(r, 1);
                UIPutc(10);
            } else {
                // Column 80 was handled above, so adding 1 does not carry into the row byte:
                // 0x0A04 becomes 0x0A05.
                set_cursor_position(uint16_t(at + 1));
            }
            break;
    }
    return c;
}

void UIDrawBox(int top, int left, int bottom, int right, int single, int attr) {
    const BoxPieces& p = single ? kSingle : kDouble;
    UIFillOne(top, left, p.tl, attr);
    UIFill(top, left + 1, top, right - 1, p.h, attr);
    UIFillOne(top, right, p.tr, attr);
    UIFill(top + 1, left, bottom - 1, left, p.v, attr);
    UIFill(top + 1, right, bottom - 1, right, p.v, attr);
    UIFillOne(bottom, left, p.bl, attr);
    UIFill(bottom, left + 1, bottom, right - 1, p.h, attr);
    UIFillOne(bottom, right, p.br, attr);
}

int UIIsColor(void) {
    PCRegs r;
    r.ax = kGetMode << 8;
    pc_int86(0x10, &r);
    int mode = r.al();
    return (mode == 0 || mode == 2 || mode == 7) ? 0 : 1;
}

void UIWinDraw(int top, int left, int bottom, int right, int attr, int style) {
    UIFill(top, left, bottom, right, ' ', attr);
    // The low two bits of style pick the frame: 0 double, 1 or 3 single, 2 none.
    if ((style & 3) != 2) UIDrawBox(top, left, bottom, right, style & 3, attr);
}

UIWindow* UIWinOpen(int top, int left, int bottom, int right, int attr, int style) {
    auto* win = static_cast<UIWindow*>(std::calloc(1, sizeof(UIWindow)));
    if (!win) out_of_memory();
    win->top = top;
    win->left = left;
    win->bottom = bottom;
    win->right = right;
    win->attribute = attr;
    if (attr) win->style = style;
    size_t bytes = size_t(bottom - top + 1) * size_t(right - left + 1) * 2;
    win->saveunder = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!win->saveunder) out_of_memory();
    // Must come before the drawing, or the window itself would be saved as the background.
    UISave(top, left, bottom, right, win->saveunder);
    if (attr) UIWinDraw(top, left, bottom, right, attr, style);
    win->cursor_row = UICursorRow();
    win->cursor_col = UICursorColumn();
    // Noted before the cursor is hidden. A window opened over another finds it off already, and so
    // leaves it off on closing.
    win->cursor_was_on = UIIsCursorOn();
    if (win->cursor_was_on) UICursorOff();
    UICursorMove(top, left);
    return win;
}

// Overlapping windows must close in the reverse order of opening, since each puts back the cells
// it covered. The result is always null, so a caller can clear its pointer in the same statement.
UIWindow* UIWinClose(UIWindow* win) {
    if (!win) return nullptr;
    UIRestore(win->top, win->left, win->bottom, win->right, win->saveunder);
    UICursorMove(win->cursor_row, win->cursor_col);
    if (win->cursor_was_on) UICursorOn();
    std::free(win->saveunder);
    std::free(win);
    return nullptr;
}
