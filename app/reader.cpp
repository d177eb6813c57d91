// The reader: a text file 20 pieces at a time with More, Find, Stop and
// Download, and the forward search without regard to case.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quibra.h"

namespace quibra {

namespace {

constexpr int kPageLines = 20;
constexpr int kSearchLen = 20;

const char* shown;  // the file's name as the caller chose it

void file_header() {
    TDClrScr();
    TDSetColor(11, 0);
    TDPrintf("\t\tFilename: ");
    TDSetColor(12, 0);
    TDPrintf("%s\n\n", shown);
    TDSetColor(3, 0);
}

bool read_piece() { return read_piece_from(textfile, string) != 0; }

// The search reads the text a block at a time and looks for the words in
// its pieces without cutting them out: a block is searched up to its last
// piece boundary and the rest carried to the next, and a find that runs
// over the end of its piece is no find. After each full block it looks at
// the call (the carrier, the sysop's quit key and the time).
constexpr size_t kPiece = sizeof string - 1;
constexpr size_t kBlock = 64 * 1024;

char fold_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0 ? ' ' : char(TDUpper(u));
}

void fold(char* s) {
    for (; *s; ++s) *s = fold_char(*s);
}

// Folds n bytes in place, in groups of a fixed size that the compiler can
// fold many at a time.
void fold(char* s, size_t n) {
    constexpr size_t kGroup = 32;
    size_t i = 0;
    for (; i + kGroup <= n; i += kGroup)
        for (size_t j = 0; j < kGroup; ++j) s[i + j] = fold_char(s[i + j]);
    for (; i < n; ++i) s[i] = fold_char(s[i]);
}

struct Span {
    size_t start, end;
};

// The piece that holds block[at], where block[0] begins a piece.
Span piece_at(const char* block, size_t len, size_t at) {
    const void* nl = at ? memrchr(block, '\n', at) : nullptr;
    size_t line = nl ? size_t(static_cast<const char*>(nl) - block) + 1 : 0;
    size_t start = line + (at - line) / kPiece * kPiece;
    size_t limit = std::min(len, start + kPiece);
    const void* end = std::memchr(block + start, '\n', limit - start);
    return {start, end ? size_t(static_cast<const char*>(end) - block) + 1 : limit};
}

// The piece of block[0, len) that holds the first find lying inside one
// piece; an empty span when there is none.
Span find_in_pieces(const char* block, size_t len, const char* text) {
    size_t n = std::strlen(text);
    for (size_t from = 0; from < len;) {
        const void* hit = memmem(block + from, len - from, text, n);
        if (!hit) break;
        size_t at = size_t(static_cast<const char*>(hit) - block);
        Span piece = piece_at(block, len, at);
        if (at + n <= piece.end) return piece;
        from = at + 1;
    }
    return {0, 0};
}

// Where a block may be cut: after its last line end, or after the last
// whole piece of the line that runs to its end.
size_t last_piece_boundary(const char* block, size_t len) {
    const void* nl = memrchr(block, '\n', len);
    size_t line = nl ? size_t(static_cast<const char*>(nl) - block) + 1 : 0;
    return line + (len - line) / kPiece * kPiece;
}

// Finds text (folded) from where the reader is. On a find the file is just
// after the piece that holds it and string is that piece, folded.
bool search_text(const char* text) {
    static char block[kPiece + kBlock];
    // The reads before and after the last: where each began in the file and
    // in the text searched, so a find can be placed exactly.
    struct Mark {
        long pos;
        size_t text;
    } before{pc_ftell(textfile), 0}, last = before;
    size_t carried = 0, begins = 0;  // block[0] is text offset begins
    for (;;) {
        long pos = pc_ftell(textfile);
        size_t got = pc_fread(block + carried, 1, kBlock, textfile);
        if (got) {
            before = last;
            last = {pos, begins + carried};
        }
        fold(block + carried, got);
        size_t len = carried + got;
        if (len == 0) return false;
        size_t cut = got ? last_piece_boundary(block, len) : len;
        Span piece = find_in_pieces(block, cut, text);
        if (piece.end) {
            std::memcpy(string, block + piece.start, piece.end - piece.start);
            string[piece.end - piece.start] = 0;
            size_t skip = begins + piece.end - before.text;
            pc_fseek(textfile, before.pos, 0);
            for (size_t n; skip > 0 && (n = pc_fread(block, 1, std::min(skip, kBlock), textfile)) > 0;) skip -= n;
            return true;
        }
        if (!got) return false;
        if (got == kBlock) TDCheckCall();
        std::memmove(block, block + cut, len - cut);
        carried = len - cut;
        begins += cut;
    }
}

void close_text() {
    if (textfile) pc_fclose(textfile);
    textfile = nullptr;
}

}  // namespace

// The next piece: up to and including a line end, at most 80 characters.
// A last line without a line end is a piece too. A NUL in the text is a
// blank: the rest of its line is kept, shown and searched.
int read_piece_from(PCFile* f, char* piece) {
    int n = 0, c = 0;
    while (n < int(sizeof string) - 1 && (c = pc_fgetc(f)) >= 0) {
        piece[n++] = char(c ? c : ' ');
        if (c == '\n') break;
    }
    piece[n] = 0;
    return n > 0;
}

void dosearch(void) {
    char text[kSearchLen + 1];
    TDPrintf("\nEnter text to search for: ");
    TDGets(text, sizeof text);
    fold(text);
    if (search_text(text)) {
        file_header();
        lines = 0;
        TDPrintf("%s", string);
        return;
    }
    TDClrScr();
    TDPrintf("Search string not found");
    pc_sleep(1);
    file_header();
    lines = 0;
    pc_fseek(textfile, pointer, 0);
}

void read_entry(int letter) {
    int entry = letter - 'A';
    std::snprintf(filename, sizeof filename, "%s\\%s", realpath, fname[entry]);
    read_file(fname[entry], 0, 0);
}

void read_file(const char* name, long first, int results) {
    shown = name;
    textfile = pc_fopen(filename, "rt");
    if (!textfile) {
        TDSetColor(12, 0);
        TDPrintf("\n\t\t%s cannot be opened; please tell your sysop.", shown);
        pc_sleep(2);
        count = 0;
        return;
    }
    TDLog("reads %s", TDLogField(shown));
    for (long skipped = 0; skipped < first && read_piece(); ++skipped) {
    }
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
        } else if (key == 'S' || (results && key == 'X')) {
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
