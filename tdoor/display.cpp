// Whole text files shown to the caller, pausing every 22 lines.

#include "tdoor.h"

namespace {

constexpr int kPageLines = 22;

int upper_key() { return TDUpper(TDGetch() & 0xFF); }

}  // namespace

void TDDisplayFile(const char* path) {
    static const char kPrompt[] = "<N>onstop or <ENTER> for more? ";
    static const char kEraser[] = "\r                               \r";
    PCFile* f = pc_fopen(path, "rt");
    if (!f) return;
    int lines = 0;
    bool nonstop = false;
    for (int c; (c = pc_fgetc(f)) >= 0;) {
        TDPutch(c);
        if (c != 10 || nonstop || ++lines < kPageLines) continue;
        lines = 0;
        TDPuts(kPrompt);
        for (int key; (key = upper_key()) != 13;)
            if (key == 'N') {
                nonstop = true;
                break;
            }
        TDPuts(kEraser);
    }
    pc_fclose(f);
}

void TDDisplayBreakableFile(const char* path) {
    static const char kPrompt[] = "<S>top, <N>onstop or <ENTER> for more? ";
    static const char kEraser[] = "\r                                       \r";
    PCFile* f = pc_fopen(path, "rt");
    if (!f) return;
    int lines = 0;
    bool nonstop = false;
    for (int c; (c = pc_fgetc(f)) >= 0;) {
        TDPutch(c);
        if (TDKeyPressed() && TDGetch() == ' ') {
            TDPutch(10);
            TDSetColor(7, 0);
            break;
        }
        if (c != 10 || nonstop || ++lines < kPageLines) continue;
        lines = 0;
        TDPuts(kPrompt);
        int key;
        while ((key = upper_key()) != 13 && key != 'N' && key != 'S') {
        }
        TDPuts(kEraser);
        if (key == 'S') break;
        if (key == 'N') nonstop = true;
    }
    pc_fclose(f);
}
