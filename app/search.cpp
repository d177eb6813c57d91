// The library's search from the menu: the caller's words, pages of hits
// like a file list (letter, file, directory, the line of the best find), and
// the reader opened on the page of a find.
#include <cstdio>
#include <cstring>
#include <string>

#include "fulltext.h"
#include "quibra.h"

namespace quibra {

namespace {

constexpr int kQueryLen = 40;
constexpr int kLineWidth = 41;  // what is left of a row of 79

char query_text[kQueryLen + 1];
LibraryHit hits[kHitsPerPage + 1];
int found;  // hits on this page
char shown_line[kHitsPerPage][kLineWidth + 1];

const char* plain_title(int dir) {
    const char* t = title[dir];
    while (*t == ' ') ++t;
    return t;
}

// The piece of the find as one row's worth: control bytes and ANSI
// sequences left out, the line end dropped, the find in sight.
void find_line(const LibraryHit& h, char* out) {
    out[0] = 0;
    char dospath[sizeof filename];
    std::snprintf(dospath, sizeof dospath, "%s\\%s", path[h.dir], h.name);
    PCFile* f = pc_fopen(dospath, "rt");
    if (!f) return;
    char piece[sizeof string];
    bool got = false;
    for (long i = 0; i <= h.piece && (got = read_piece_from(f, piece)); ++i) {
    }
    pc_fclose(f);
    if (!got) return;
    char text[sizeof string];
    int n = 0, column = 0;
    for (int i = 0; piece[i]; ++i) {
        if (i <= h.column) column = n;
        auto c = static_cast<unsigned char>(piece[i]);
        if (c == 27 && piece[i + 1] == '[') {
            int j = i + 2;
            while (piece[j] && (piece[j] < 0x40 || piece[j] > 0x7E)) ++j;
            if (!piece[j]) break;
            i = j;
            continue;
        }
        if (c == '\n') break;
        text[n++] = char(c < 32 || c == 127 ? ' ' : c);
    }
    text[n] = 0;
    // From the start of a word a little before the find.
    int start = column - 10;
    while (start > 0 && start > column - 20 && text[start - 1] != ' ') --start;
    if (start > n - kLineWidth) start = n - kLineWidth;
    if (start < 0) start = 0;
    std::snprintf(out, kLineWidth + 1, "%s", text + start);
}

void heading_block() {
    TDSetColor(3, 0);
    TDPrintf("              Search results for: ");
    TDSetColor(14, 0);
    TDPrintf("%s\n\t\t", query_text);
    TDSetColor(8, 0);
    for (int i = 0; i < 49; ++i) TDPutch(0xCD);
    TDPutch(10);
}

void show_page() {
    header();
    heading_block();
    for (int n = 0; n < found; ++n) {
        TDSetColor(4, 0);
        TDPrintf(" %c>", 'A' + n);
        TDSetColor(3, 0);
        TDPrintf(" %-12s ", shown_name(hits[n].name));
        TDSetColor(14, 0);
        TDPrintf("%-19.19s ", plain_title(hits[n].dir));
        TDSetColor(11, 0);
        TDPrintf("%s\n", shown_line[n]);
    }
}

void read_hit(int n) {
    const LibraryHit& h = hits[n];
    std::snprintf(filename, sizeof filename, "%s\\%s", path[h.dir], h.name);
    read_file(h.name, h.piece, 1);
}

void say(const char* text) {
    TDClrScr();
    TDPrintf("%s", text);
    pc_sleep(1);
}

// The prompt under a page: true to go on to the next page, false for the menu.
bool page_prompt(bool last) {
    for (;;) {
        TDSetColor(3, 0);
        TDPrintf(
            "\n\n\t\tTo Read, Enter the letter preceding the file name.\n"
            "\t\t<SPACE> Next Page, <X> Main Menu\n\n");
        int key;
        do key = upper(TDGetch());
        while (key >= 'A' + found && key != 'X');
        if (key == 'X') {
            TDClrScr();
            return false;
        }
        if (key < 'A') return !last;
        read_hit(key - 'A');
        show_page();
    }
}

}  // namespace

void search_library(const char* words) {
    TDSetColor(3, 0);
    TDPrintf("\n\n\tSearch the library for: ");
    if (words) {
        std::snprintf(query_text, sizeof query_text, "%s", words);
        TDPrintf("%s\n", query_text);
    } else {
        TDGets(query_text, sizeof query_text);
    }
    std::string query = library_query(query_text);
    if (query.empty()) return;
    TDLog("searches the library for %s", TDLogField(query_text));
    const char* dirs[kMaxDirs];
    for (int i = 0; i < ndirs; ++i) dirs[i] = path[i];
    for (int from = 0;; from += kHitsPerPage) {
        int n = library_search(query, dirs, ndirs, from, hits, kHitsPerPage + 1);
        if (n < 0 && from == 0) {
            TDSysopNote("quibra.db cannot be searched: run quibra-library index again");
            say("The library cannot be searched right now; please tell your sysop.");
            return;
        }
        if (n <= 0 && from == 0) {
            say("Search string not found");
            return;
        }
        if (n <= 0) return;
        found = n < kHitsPerPage ? n : kHitsPerPage;
        for (int i = 0; i < found; ++i) find_line(hits[i], shown_line[i]);
        show_page();
        if (!page_prompt(n <= kHitsPerPage)) return;
    }
}

}  // namespace quibra
