// The local ANSI renderer: every byte the caller is sent, drawn on the
// sysop's screen in rows 1-23 with the control characters and the ANSI
// sequences that the door and its text files use.
#include "kit.h"

namespace {

// Rows 24 and 25 lie below the text area and hold the status line, so cursor moves are clamped to
// row 23.
constexpr int kTextRows = 23;
// With 252 parameter characters after ESC [, the final character lands in buffer[254], the last
// element; raising this means enlarging buffer.
constexpr int kMaxParams = 252;  // parameter characters a sequence may hold

// From 2 upwards this is also the index in buffer where the next character goes, so parameters
// start at buffer[2].
int count = 0;  // 0 ground, 1 after ESC, 2 after ESC [, 3+ parameters
char buffer[255];
int crow = 1, ccol = 1;  // saved by ESC [ s

bool bindigit(int c) { return c >= '0' && c <= '9'; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Reads a parameter at buffer[i]; i moves past its digits.
int parameter(int& i) {
    // No digits reads as 0. The cap inside the loop keeps a long run of digits from overflowing.
    int v = 0;
    while (bindigit(buffer[i])) {
        v = v * 10 + (buffer[i] - '0');
        if (v > 32767) v = 32767;
        ++i;
    }
    return v;
}

void blank_text_area() {
    UIFill(1, 1, kTextRows, 80, ' ', 7);
    UICursorMove(1, 1);
}

void move_by(int rows, int cols) {
    UICursorMove(clamp(UICursorRow() + rows, 1, kTextRows), clamp(UICursorColumn() + cols, 1, 80));
}

void ground(int c) {
    switch (c) {
        case 27:
            buffer[0] = 27;
            count = 1;
            break;
        case 7: pc_con_write("\a", 1); break;
        case 8:
        case 127: UIPutc(8); break;
        case 9:
            do UIPutc(' ');
            while ((UICursorColumn() - 1) % 8 != 0);
            break;
        case 10:
            UIPutc(10);
            UIPutc(13);
            break;
        case 12: blank_text_area(); break;
        case 13: UICursorMove(UICursorRow(), 1); break;
        default: UIPutc(c); break;
    }
}

void after_escape(int c) {
    if (c == '[') {
        buffer[1] = '[';
        count = 2;
    } else if (c == 27) {
        // Draws the earlier ESC as a character; count stays 1 for the new one.
        UIPutc(27);  // the new ESC begins a sequence
    } else {
        UIPutc(27);
        UIPutc(c);
        count = 0;
    }
}

void without_parameters(int c) {
    // Set first, so that only a digit, which opens the parameters, keeps the sequence going.
    count = 0;
    switch (c) {
        case 'A': move_by(-1, 0); break;
        case 'B': move_by(1, 0); break;
        case 'C': move_by(0, 1); break;
        case 'D': move_by(0, -1); break;
        case 'F':
        case 'H': UICursorMove(1, 1); break;
        case 'K': UIFill(UICursorRow(), UICursorColumn(), UICursorRow(), 80, ' ', 7); break;
        case 's':
            crow = UICursorRow();
            ccol = UICursorColumn();
            break;
        case 'u': UICursorMove(crow, ccol); break;
        default:
            if (bindigit(c)) {
                buffer[2] = char(c);
                count = 3;
            }
            break;
    }
}

// Parameters apply left to right, each to the result of the one before. From 0;1;33;44 the
// attribute goes 7, 15, 14, 30: background 1, foreground 14.
void colour(int& i) {
    int a = UIBack * 16 + UIFore;
    for (;;) {
        a = SetTextAttribute(a, parameter(i));
        UIBack = a / 16;
        UIFore = a % 16;
        if (buffer[i] != ';') break;
        ++i;
    }
}

void final_character(int c) {
    // Stored because it is neither digit nor semicolon: it stops the parameter scan before
    // leftovers of an earlier, longer sequence.
    buffer[count] = char(c);
    int i = 2;
    int n = parameter(i);
    switch (c) {
        case 'A': move_by(-n, 0); break;
        case 'B': move_by(n, 0); break;
        case 'C': move_by(0, n); break;
        case 'D': move_by(0, -n); break;
        case 'F':
        case 'H':
            if (buffer[i] != ';') {
                UICursorMove(clamp(n, 1, kTextRows), 1);
            } else if (bindigit(buffer[i + 1])) {
                ++i;
                int col = parameter(i);
                UICursorMove(clamp(n, 1, kTextRows), clamp(col, 1, 80));
            }
            break;
        case 'J':
            if (n == 2) blank_text_area();
            break;
        case 'm':
            // Back to the first parameter, which the read into n has already passed.
            i = 2;
            colour(i);
            break;
        case 'n':
            if (n == 6) UICursorMove(crow, ccol);
            break;
        default: break;
    }
    count = 0;
}

void parameters(int c) {
    if (bindigit(c) || c == ';') {
        if (count - 2 >= kMaxParams) {
            count = 0;  // too long: abandoned
            return;
        }
        buffer[count++] = char(c);
        return;
    }
    final_character(c);
}

}  // namespace

void TDLocalPutch(int c) {
    c &= 0xFF;
    // Scrolling waits for the next byte, so text that fills row 23 stays put until more arrives.
    // The status rows are cleared and redrawn after the scroll.
    if (UICursorRow() > kTextRows) {
        UIMove(2, 1, kTextRows, 80, 1, 1);
        UIFill(kTextRows, 1, kTextRows, 80, ' ', 7);
        UIFill(24, 1, 25, 80, ' ', 0x70);
        UICursorMove(kTextRows, 1);
        TDUpdateStatusLine();
    }
    switch (count) {
        case 0: ground(c); break;
        case 1: after_escape(c); break;
        case 2: without_parameters(c); break;
        default: parameters(c); break;
    }
}

// The buffer can keep its old contents, since a sequence writes each position before reading it.
void TDResetRenderer(void) {
    count = 0;
    crow = ccol = 1;
}
