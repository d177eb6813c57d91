// Door output: every character to the local renderer and, with a caller on
// line and carrier present, to the serial port; colour as ANSI sequences.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tdoor.h"

namespace {
// PC colour 0-7 to ANSI colour digit.
constexpr char kAnsiDigit[] = "04261537";
// ANSI foreground 30-37 to PC colour; ANSI background 40-47 to the bits.
constexpr int kPcForeground[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kPcBackground[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};
}  // namespace

void TDPutch(int c) {
    TDLocalPutch(c);
    if (!TDCommIsCarrier()) return;
    if (c == 10) {
        TDCommPutch(10);
        TDCommPutch(13);
    } else {
        TDCommPutch(c);
    }
}

int TDPrintf(const char* format, ...) {
    char* buf = static_cast<char*>(std::malloc(1024));
    if (!buf) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, 1024, format, args);
    va_end(args);
    if (n > 1023) n = 1023;
    for (int i = 0; i < n; ++i) TDPutch(static_cast<unsigned char>(buf[i]));
    std::free(buf);
    return n < 0 ? 0 : n;
}

void TDPuts(const char* s) {
    for (; *s; ++s) TDPutch(static_cast<unsigned char>(*s));
}

void TDSetColor(int fg, int bg) {
    if (!TDAnsiColor) return;
    char seq[16];
    ibmtoansi(fg + 16 * bg, seq);
    for (const char* p = seq; *p; ++p) TDLocalPutch(static_cast<unsigned char>(*p));
    TDCommPuts(seq);
}

int TDGetForeground(void) { return UIFore; }
int TDGetBackground(void) { return UIBack; }

// ESC [2J clears without moving the cursor on an xterm-like terminal: the
// home that follows puts every screen at the top, as an ANSI-BBS terminal
// (which homes on the clear already) shows it.
void TDClrScr(void) {
    if (TDAnsiColor) TDPrintf("\x1b[2J\x1b[H");
    else TDPutch(12);
    TDUpdateStatusLine();
}

void TDRepaint(const unsigned char* cells) {
    int last = -1;
    for (int r = 1; r <= 23; ++r) {
        // Each row placed where it belongs, so that no terminal's wrap at
        // its right margin (or lack of one) moves it.
        TDGotoXY(1, r);
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            int i = ((r - 1) * 80 + (c - 1)) * 2;
            if (TDAnsiColor && cells[i + 1] != last) {
                char seq[16];
                TDPuts(ibmtoansi(cells[i + 1], seq));
                last = cells[i + 1];
            }
            TDPutch(cells[i]);
        }
    }
}

void TDGotoXY(int x, int y) {
    if (TDAnsiColor) TDPrintf("\x1b[%d;%dH", y, x);
}

void TDSysopNote(const char* text) { pc_con_note(text); }

void TDBeepRemote(void) { TDCommPutch(7); }

char* TDIbmToAnsi(int attr, char* buf) {
    attr &= 0xFF;
    char* p = buf;
    *p++ = 27;
    *p++ = '[';
    *p++ = '0';
    // clang-format off
    if (attr & 0x80) { *p++ = ';'; *p++ = '5'; }
    if (attr & 0x08) { *p++ = ';'; *p++ = '1'; }
    // clang-format on
    *p++ = ';';
    *p++ = '3';
    *p++ = kAnsiDigit[attr & 7];
    *p++ = ';';
    *p++ = '4';
    *p++ = kAnsiDigit[(attr >> 4) & 7];
    *p++ = 'm';
    *p = 0;
    return buf;
}

int TDSetTextAttribute(int attr, int param) {
    if (param == 0) return 7;
    if (param == 1) return attr | 0x08;
    if (param == 5) return attr | 0x80;
    if (param >= 30 && param <= 37) return (attr & 0xF8) | kPcForeground[param - 30];
    if (param >= 40 && param <= 47) return (attr & 0x8F) | kPcBackground[param - 40];
    return attr;
}

char* TDStrChar(char* s, int c) {
    for (unsigned i = 0; i < 65535; ++i)
        if (s[i] == 0) {
            s[i] = char(c);
            s[i + 1] = 0;
            return s;
        }
    return s;
}
