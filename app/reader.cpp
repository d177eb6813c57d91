// The reader: a text file 20 pieces at a time with More, Find, Stop and
// Download, and the forward search without regard to case.
#include <cstdio>
#include <cstring>

#include "quibra.h"

namespace quibra {

namespace {

constexpr int kPageLines = 20;
constexpr int kSearchLen = 20;

int entry;  // slot of the entry being read

void file_header() {
    TDClrScr();
    TDSetColor(11, 0);
    TDPrintf("\t\tFilename: ");
    TDSetColor(12, 0);
    TDPrintf("%s\n\n", fname[entry]);
    TDSetColor(3, 0);
}

// The next piece: up to and including a line end, at most 80 characters.
// A last line without a line end is a piece too. A NUL in the text is a
// blank: the rest of its line is kept, shown and searched.
bool read_piece() {
    int n = 0, c = 0;
    while (n < int(sizeof string) - 1 && (c = pc_fgetc(textfile)) >= 0) {
        string[n++] = char(c ? c : ' ');
        if (c == '\n') break;
    }
    string[n] = 0;
    return n > 0;
}

// A search through a big file still answers the call: every so many
// pieces the carrier, the sysop's quit key and the time are looked at.
constexpr int kPiecesPerLook = 256;

void fold(char* s) {
    for (; *s; ++s) *s = char(TDUpper(static_cast<unsigned char>(*s)));
}

void close_text() {
    if (textfile) pc_fclose(textfile);
    textfile = nullptr;
}

}  // namespace

void dosearch(void) {
    char text[kSearchLen + 1];
    TDPrintf("\nEnter text to search for: ");
    TDGets(text, sizeof text);
    fold(text);
    for (int pieces = 0; read_piece(); ++pieces) {
        if (pieces % kPiecesPerLook == kPiecesPerLook - 1) TDCheckCall();
        fold(string);
        if (std::strstr(string, text)) {
            file_header();
            lines = 0;
            TDPrintf("%s", string);
            return;
        }
    }
    TDClrScr();
    TDPrintf("Search string not found");
    pc_sleep(1);
    file_header();
    lines = 0;
    pc_fseek(textfile, pointer, 0);
}

void read_entry(int letter) {
    entry = letter - 'A';
    std::snprintf(filename, sizeof filename, "%s\\%s", realpath, fname[entry]);
    textfile = pc_fopen(filename, "rt", PC_SH_DENYNONE);
    if (!textfile) {
        TDSetColor(12, 0);
        TDPrintf("\n\t\t%s cannot be opened; please tell your sysop.", fname[entry]);
        pc_sleep(2);
        count = 0;
        return;
    }
    TDLog("reads %s", fname[entry]);
    file_header();
    pointer = pc_ftell(textfile);
    lines = 0;
    for (;;) {
        ++lines;
        if (!read_piece()) {
            TDSetColor(14, 0);
            TDPrintf("\n    End of Text file.  Press \"D\" to download, or any other key for menu");
            if (upper(TDGetch()) == 'D') send_file(filename);
            lines = 0;
            break;
        }
        TDPrintf("%s", string);
        if (lines < kPageLines) continue;
        TDSetColor(14, 0);
        TDPrintf("\n<M>ore, <F>ind text, <S>top, <D>ownload");
        int key = upper(TDGetch());
        TDSetColor(3, 0);
        if (key == 'D') {
            send_file(filename);
            lines = 0;
            pc_fseek(textfile, pointer, 0);
            file_header();
        } else if (key == 'F') {
            dosearch();
        } else if (key == 'S') {
            close_text();
            TDClrScr();
            count = 0;
            lines = 0;
            break;
        } else {
            lines = 0;
            file_header();
        }
        pointer = pc_ftell(textfile);
    }
    close_text();
    count = 0;
}

}  // namespace quibra
