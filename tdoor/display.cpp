// Whole text files shown to the caller, pausing every 22 lines.

#include "tdoor.h"

namespace {

constexpr int kPageLines = 22;

// The next key, a letter folded to upper case; a cursor or function key
// (above 255) as it is, so that it matches none of the prompt's letters.
int upper_key() {
    int key = TDGetch();
    return key > 255 ? key : TDUpper(key);
}

// The two ways a file is shown: its prompt and the blanks that erase it,
// and whether the caller can break it off (a blank while it comes, or S at
// the prompt).
struct Paging {
    const char* prompt;
    const char* eraser;
    bool breakable;
};
constexpr Paging kPlain = {"<N>onstop or <ENTER> for more? ", "\r                               \r", false};
constexpr Paging kBreakable = {"<S>top, <N>onstop or <ENTER> for more? ", "\r                                       \r",
                               true};

void show(const char* path, const Paging& p) {
    PCFile* f = pc_fopen(path, "rt");
    if (!f) return;
    int lines = 0;
    bool nonstop = false;
    for (int c; (c = pc_fgetc(f)) >= 0;) {
        TDPutch(c);
        if (p.breakable && TDKeyPressed() && TDGetch() == ' ') {
            TDPutch(10);
            TDSetColor(7, 0);
            break;
        }
        if (c != 10 || nonstop || ++lines < kPageLines) continue;
        lines = 0;
        TDPuts(p.prompt);
        int key;
        while ((key = upper_key()) != 13 && key != 'N' && !(p.breakable && key == 'S')) {
        }
        TDPuts(p.eraser);
        if (key == 'S') break;
        if (key == 'N') nonstop = true;
    }
    pc_fclose(f);
}

}  // namespace

void TDDisplayFile(const char* path) { show(path, kPlain); }

void TDDisplayBreakableFile(const char* path) { show(path, kBreakable); }
