// The blocks a door is built of beside the TD operations of old: a line
// editor, the caller's terminal, a hot-key menu, a pop-up box and a file
// replaced safely between nodes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit.h"

namespace {

// A character the line editor takes: printable ASCII and code page 437's
// letters and signs (128-254); no control code, no DEL.
bool printable(int key) { return (key >= 32 && key < 127) || (key >= 128 && key < 255); }

void rub_out(int n) {
    for (int i = 0; i < n; ++i) TDPuts("\b \b");
}

// Box-drawing characters of code page 437.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC';
constexpr char kAcross = '\xCD', kDown = '\xBA';

void across(int n) {
    for (int i = 0; i < n; ++i) TDPutch(kAcross);
}

int key_of(int key) { return TDUpper(key); }

}  // namespace

int TDInputLine(char* buf, int size, int mask) {
    if (size < 1) return 0;
    buf[0] = 0;
    int len = 0;
    for (;;) {
        int key = TDGetch();
        if (key == TD_KEY_ENTER) {
            TDPutch('\n');
            return len;
        }
        if (key == TD_KEY_ESC) {
            rub_out(len);
            buf[0] = 0;
            return -1;
        }
        if (key == TD_KEY_BACKSPACE) {
            if (len > 0) {
                buf[--len] = 0;
                rub_out(1);
            }
        } else if (key == 21) {  // Ctrl-U
            rub_out(len);
            len = 0;
            buf[0] = 0;
        } else if (printable(key) && len < size - 1) {
            buf[len++] = char(key);
            buf[len] = 0;
            TDPutch(mask ? mask : key);
        }
    }
}

int TDCallerAnsi(void) { return TDAnsiColor ? 1 : 0; }
int TDCallerUtf8(void) { return TDSerialPort > 0 && !TDLocalCall() ? pc_com_utf8(TDSerialPort) : 0; }
namespace {

struct ScreenSize {
    int rows, cols;
};

// A probe's answer, a window message or a drop file's length outside these
// is not the caller's screen.
bool believed(int rows, int cols) { return rows >= 20 && rows <= 255 && cols >= 40 && cols <= 255; }

// The caller's screen, asked of its sources at every look so that a change
// mid-call counts: what the caller's side told last (telnet's window size,
// the terminal the line is, a door server's window message), else what the
// drop file or the door server gave, else what the probe of the terminal
// measured; 80 x 25 when none is believed.
ScreenSize caller_screen() {
    ScreenSize unknown{25, 80};
    if (TDSerialPort <= 0 || TDLocalCall()) return unknown;
    int rows = 0, cols = 0;
    int got = pc_com_window(TDSerialPort, &rows, &cols, 0);
    if (got == 1 && believed(rows, cols)) return {rows, cols};
    int given_cols = TDScreenColumns > 0 ? TDScreenColumns : 80;
    if (TDScreenRows > 0 && believed(TDScreenRows, given_cols)) return {TDScreenRows, given_cols};
    if (got == 2 && believed(rows, cols)) return {rows, cols};
    return unknown;
}

}  // namespace

int TDCallerRows(void) { return caller_screen().rows; }
int TDCallerColumns(void) { return caller_screen().cols; }

int TDMenu(const char* title, const TDMenuItem* items, int count) {
    int width = int(std::strlen(title));
    for (int i = 0; i < count; ++i) width = std::max(width, int(std::strlen(items[i].text)) + 4);
    if (TDCallerAnsi()) {
        int fg = TDGetForeground(), bg = TDGetBackground();
        TDSetColor(TD_LIGHTCYAN, TD_BLUE);
        TDPutch(kTopLeft);
        across(width + 2);
        TDPutch(kTopRight);
        TDPrintf("\n%c ", kDown);
        TDSetColor(TD_WHITE, TD_BLUE);
        TDPrintf("%-*s", width, title);
        TDSetColor(TD_LIGHTCYAN, TD_BLUE);
        TDPrintf(" %c\n", kDown);
        for (int i = 0; i < count; ++i) {
            TDPrintf("%c ", kDown);
            TDSetColor(TD_YELLOW, TD_BLUE);
            TDPrintf("[%c]", items[i].key);
            TDSetColor(TD_LIGHTGRAY, TD_BLUE);
            TDPrintf(" %-*s", width - 4, items[i].text);
            TDSetColor(TD_LIGHTCYAN, TD_BLUE);
            TDPrintf(" %c\n", kDown);
        }
        TDPutch(kBottomLeft);
        across(width + 2);
        TDPutch(kBottomRight);
        TDSetColor(fg, bg);
        TDPuts("\n");
    } else {
        TDPrintf("%s\n", title);
        for (int i = 0; i < count; ++i) TDPrintf("  [%c] %s\n", items[i].key, items[i].text);
    }
    TDPuts("Your choice: ");
    for (;;) {
        int key = TDGetch();
        for (int i = 0; i < count; ++i)
            if (key == items[i].key || (key < 256 && key_of(key) == key_of(items[i].key))) {
                if (items[i].key < 256) TDPutch(items[i].key);
                TDPutch('\n');
                return items[i].key;
            }
    }
}

int TDPopup(const char* title, const char* text) {
    constexpr int kMostLines = 16;
    const char* lines[kMostLines];
    int lengths[kMostLines];
    int count = 0;
    int width = int(std::strlen(title));
    for (const char* p = text; count < kMostLines;) {
        const char* end = std::strchr(p, '\n');
        int len = end ? int(end - p) : int(std::strlen(p));
        lines[count] = p;
        lengths[count++] = len;
        width = std::max(width, len);
        if (!end) break;
        p = end + 1;
    }
    width = std::min(width, TDCallerColumns() - 4);
    if (!TDCallerAnsi()) {
        TDPrintf("\n-- %s --\n", title);
        for (int i = 0; i < count; ++i) TDPrintf("%.*s\n", std::min(lengths[i], width), lines[i]);
        TDPuts("[press a key]");
        int key = TDGetch();
        TDPutch('\n');
        return key;
    }
    int fg = TDGetForeground(), bg = TDGetBackground();
    int left = (TDCallerColumns() - width - 4) / 2 + 1;
    int top = (TDCallerRows() - count - 4) / 2 + 1;
    TDSetColor(TD_WHITE, TD_RED);
    TDGotoXY(left, top);
    TDPutch(kTopLeft);
    across(width + 2);
    TDPutch(kTopRight);
    TDGotoXY(left, top + 1);
    TDPrintf("%c %-*s %c", kDown, width, title, kDown);
    for (int i = 0; i < count; ++i) {
        TDGotoXY(left, top + 2 + i);
        TDSetColor(TD_WHITE, TD_RED);
        TDPutch(kDown);
        TDSetColor(TD_YELLOW, TD_RED);
        TDPrintf(" %-*.*s ", width, std::min(lengths[i], width), lines[i]);
        TDSetColor(TD_WHITE, TD_RED);
        TDPutch(kDown);
    }
    TDGotoXY(left, top + 2 + count);
    TDPutch(kBottomLeft);
    across(width + 2);
    TDPutch(kBottomRight);
    TDSetColor(fg, bg);
    return TDGetch();
}

int TDReplaceFile(const char* path, int (*writer)(PCFile* f, void* data), void* data) {
    char lock_path[TD_PATH + 8], new_path[TD_PATH + 8];
    std::snprintf(lock_path, sizeof lock_path, "%s.lck", path);
    std::snprintf(new_path, sizeof new_path, "%s.new", path);
    PCFile* lock = nullptr;
    for (int tries = 0; tries < 25 && !lock; ++tries) {
        int busy = 0;
        lock = pc_fopen_exclusive(lock_path, &busy);
        if (lock) break;
        if (!busy) return -1;
        TDCheckCall();
        pc_delay(200);
    }
    if (!lock) return 1;
    int result = -1;
    if (PCFile* f = pc_fopen(new_path, "wb")) {
        bool written = writer(f, data) == 0;
        written = pc_fflush(f) == 0 && written;
        pc_fclose(f);
        if (written && pc_rename(new_path, path) == 0) result = 0;
        if (result != 0) pc_remove(new_path);
    }
    pc_fclose(lock);
    return result;
}
