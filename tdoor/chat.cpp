// Chat mode: the sysop and the caller typing to each other. A split screen
// for an ANSI caller, each writer in a half that scrolls by itself; one
// running text with word wrap for the others.
#include <cstring>

#include "tdoor.h"

namespace {

constexpr int kEscape = 27;

unsigned char chatbuffer[4000];
unsigned char scrollbuffer[640];
int saved_col, saved_row, saved_fore, saved_back;

struct Half {
    int colour;
    int first_row;  // 1 or 12
    int end_row;    // the row below the half: 11 or 22
    int restart;    // where typing goes on after a scroll: 5 or 16
    int col, row;
};

Half sysop_half, caller_half;
Half* active;

void activate(Half& h) {
    if (active == &h) return;
    active = &h;
    TDSetColor(h.colour, 0);
    TDGotoXY(h.col, h.row);
}

void new_line(Half& h) {
    ++h.row;
    h.col = 1;
    if (h.row == h.end_row) {
        TDChatScroll(h.colour);
        h.row = h.restart;
    }
    TDGotoXY(1, h.row);
}

// One key for a half; true when it ends chat.
bool split_key(Half& h, int c, bool from_sysop) {
    if (c == 12 || (from_sysop && c == 0)) return false;
    if (c > 255) return false;  // cursor and function keys write nothing
    activate(h);
    if (from_sysop && c == kEscape) return true;
    if (c == 13 || (c == ' ' && h.col == 79)) {
        new_line(h);
    } else if (c == 8) {
        if (h.col > 1) {
            TDPrintf("\b \b");
            --h.col;
        }
    } else if (h.col < 80) {
        TDPutch(c);
        ++h.col;
    } else {
        char line[81], carry[81];
        TDChatWrap(line, carry, c);
        new_line(h);
        TDPuts(carry);
        h.col = int(std::strlen(carry)) + 1;
    }
    return false;
}

void split_screen() {
    TDClrScr();
    TDGotoXY(1, 11);
    TDSetColor(14, 0);
    for (int i = 0; i < 80; ++i) TDPutch(205);
    TDGotoXY(33, 11);
    TDPuts("[");
    TDSetColor(10, 0);
    TDPuts(" Chat Mode ");
    TDSetColor(14, 0);
    TDPuts("]");
    TDGotoXY(1, 1);
    TDSetColor(15, 0);
    sysop_half = {15, 1, 11, 5, 1, 1};
    caller_half = {11, 12, 22, 16, 1, 12};
    active = &sysop_half;
    for (;;) {
        // A hang-up (SIGHUP and SIGTERM are one) ends chat and the call.
        if (!TDCommIsCarrier()) pc_exit(0);
        if (UIKeyPressed()) {
            if (split_key(sysop_half, TDGetch(), true)) break;
        } else if (TDCallerKeyPressed()) {
            split_key(caller_half, TDCallerGetch(), false);
        }
    }
    chat = 0;
    TDSetColor(saved_fore, saved_back);
    TDClrScr();
    TDRepaint(chatbuffer);
    TDSetColor(saved_fore, saved_back);
    TDPrintf(" \b");
    TDGotoXY(saved_col, saved_row);
}

// One key of the plain form; true when it ends chat.
bool plain_key(int c, bool from_sysop) {
    if (from_sysop && c == 0) return false;
    if (c > 255) return false;
    if (c == 8) TDPuts("\b \b");
    else if (c == 13) TDPrintf("\n\n");
    else if (from_sysop && c == kEscape) return true;
    else if (c == ' ') TDPutch(c);
    else TDChatPutch(c);
    return false;
}

void plain() {
    TDPrintf("\nChat mode entered..........\n");
    for (;;) {
        if (!TDCommIsCarrier()) pc_exit(0);
        if (UIKeyPressed() && plain_key(TDGetch(), true)) break;
        if (TDCallerKeyPressed()) plain_key(TDCallerGetch(), false);
    }
    chat = 0;
    TDPrintf("\nChat mode ended..........\n");
    pc_sleep(1);
    TDClrScr();
    // The text again up to where the cursor stood, and the cursor there.
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            TDPutch(chatbuffer[((r - 1) * 80 + (c - 1)) * 2]);
            if (r == saved_row && c == saved_col) {
                TDPuts("\b \b");
                return;
            }
        }
}

}  // namespace

void TDChat(void) {
    TDLog("chats with the sysop");
    chat = 1;
    saved_col = UICursorColumn();
    saved_row = UICursorRow();
    saved_fore = TDGetForeground();
    saved_back = TDGetBackground();
    UISave(1, 1, 25, 80, chatbuffer);
    if (TDAnsiColor) split_screen();
    else plain();
}

void TDChatScroll(int colour) {
    bool sysop = colour == 15;
    int first = sysop ? 1 : 12, keep = sysop ? 7 : 18;
    UISave(keep, 1, keep + 3, 80, scrollbuffer);
    TDGotoXY(1, first);
    for (int i = 0; i < 10; ++i) TDPrintf("\x1b[K\n");
    TDGotoXY(1, first);
    TDSetColor(colour, 0);
    for (int i = 0; i < 320; ++i) TDPutch(scrollbuffer[i * 2]);
}

void TDChatWrap(char* line, char* carry, int c) {
    UISave(UICursorRow(), 1, UICursorRow(), 80, scrollbuffer);
    for (int i = 0; i < 79; ++i) line[i] = char(scrollbuffer[i * 2]);
    line[79] = 0;
    carry[0] = 0;
    if (c == ' ') return;
    int s = 79;
    while (s >= 1 && line[s - 1] != ' ') --s;
    if (s < 1) {
        TDPrintf("\n");
        carry[0] = char(c);
        carry[1] = 0;
        return;
    }
    for (int i = 0; i < 80 - s; ++i) TDPrintf("\b \b");
    std::strcpy(carry, line + s);
    line[s] = 0;
    StrChar(carry, c);
}

void TDChatPutch(int c) {
    if (UICursorColumn() == 80) {
        char row[80];
        int r = UICursorRow();
        for (int i = 1; i <= 79; ++i)
            row[i - 1] = char(pc_peekb(uint16_t(UIDisplaySeg), uint16_t((r - 1) * 160 + (i - 1) * 2)));
        int s = 79;
        while (s >= 2 && row[s - 1] != ' ') --s;
        if (s >= 2) {
            for (int i = 0; i < 79 - s; ++i) TDPuts("\b \b");
            TDPrintf(" \n");
            for (int i = s; i < 79; ++i) TDPutch(static_cast<unsigned char>(row[i]));
        }
    }
    TDPutch(c);
}
