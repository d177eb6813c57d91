// The reader: a text file a page at a time (20 pieces on a screen of 25
// rows) with More, Find, Stop and Download, and the forward search without
// regard to case or accents; a UTF-8 text in pieces of its characters as
// code page 437 shows them.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "quibra.h"

namespace quibra {

namespace {

// A page fills the caller's screen below the file's header (two rows) and
// above the prompt (a blank row, the prompt's, and the last row, left free): 20 pieces
// on 25 rows. Asked at each page, so a screen changed mid-call counts.
int page_lines() { return TDCallerRows() - 5; }
constexpr int kSearchLen = 20;

const char* shown;  // the file's name as the caller chose it
bool text_utf8;     // whether textfile is a UTF-8 text

// What the keys do: from a page of a directory, S and any other key at the
// end go back to the page; from the search's hits, X (or S) and any other
// key at the end go back to the hits.
struct Mode {
    const char* page_prompt;
    const char* end_prompt;
    int stop_key;  // besides S
};
const Mode kModes[] = {
    {"\n<M>ore, <F>ind text, <S>top, <D>ownload",
     "\n    End of Text file.  Press \"D\" to download, or any other key for menu", 'S'},
    {"\n<M>ore, <F>ind text, <D>ownload, <X> Back to the hits",
     "\n    End of Text file.  Press \"D\" to download, or any other key for the hits", 'X'},
};

void file_header() {
    TDClrScr();
    TDSetColor(11, 0);
    TDPrintf("\t\tFilename: ");
    TDSetColor(12, 0);
    TDPrintf("%s\n\n", visible_name(shown));
    TDSetColor(3, 0);
}

bool read_piece() { return read_piece_from(textfile, string, text_utf8) != 0; }

// The search reads the text a block at a time and looks for the words in
// its pieces without cutting them out: a block is searched up to its last
// piece boundary and the rest carried to the next, and a find that runs
// over the end of its piece is no find. After each full block it looks at
// the call (the carrier, the sysop's quit key and the time).
constexpr size_t kPiece = sizeof string - 1;
constexpr size_t kBlock = 64 * 1024;

// The search folds case and accents as the library's search does (é finds
// e and É); the piece found is shown upper-cased (a-z as A-Z alone).
char fold_char(char c) { return char(pc_cp437_folded(static_cast<unsigned char>(c))); }

void fold(char* s) {
    for (; *s; ++s) *s = fold_char(*s);
}

void upper_case(char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        auto u = static_cast<unsigned char>(s[i]);
        s[i] = u == 0 ? ' ' : char(TDUpper(u));
    }
}

struct Span {
    size_t start, end;
};

// Where a search is in the lines of its block: the line that holds the
// place looked at last begins at line, and its line end is at nl (len when
// it has none). Found by the library's scans only when a find passes a
// line end, so a long line costs nothing per find.
struct Lines {
    const char* block;
    size_t len, line, nl;
};

size_t line_end_from(const Lines& l, size_t from) {
    const void* nl = std::memchr(l.block + from, '\n', l.len - from);
    return nl ? size_t(static_cast<const char*>(nl) - l.block) : l.len;
}

// The piece that holds block[at], at no earlier than the place looked at
// last; block[0] begins a piece.
Span piece_of(Lines& l, size_t at) {
    if (at > l.nl) {
        const void* nl = memrchr(l.block + l.nl, '\n', at - l.nl);  // finds l.nl at least
        l.line = size_t(static_cast<const char*>(nl) - l.block) + 1;
        l.nl = line_end_from(l, l.line);
    }
    size_t start = l.line + (at - l.line) / kPiece * kPiece;
    return {start, std::min({start + kPiece, l.nl + 1, l.len})};
}

// Whether block[at, at + n) is text without regard to case (text folded).
bool same_folded(const char* at, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (fold_char(at[i]) != text[i]) return false;
    return true;
}

// Sixteen bytes at a time: the places whose first and last byte may be
// those of the text. A byte with bit 5 set is the same letter in either
// case, and a NUL (which reads as a blank) the same as a blank; where a
// byte from 80h up folds as the text's byte does (an accented letter),
// every such byte is let through too. So the test lets through every
// place that holds the text and a few that do not.
using Bytes = unsigned char __attribute__((vector_size(16)));
constexpr size_t kLanes = sizeof(Bytes);

Bytes load(const char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What a place's first or last byte is looked at for: the text's byte with
// bit 5 set, and whether bytes from 80h up may be it.
struct Probe {
    Bytes byte, high;
};

Probe probe_of(char folded) {
    auto want = static_cast<unsigned char>(folded);
    bool high = false;
    for (int b = 0x80; b < 0x100; ++b) high = high || (pc_cp437_folded(b) == want && (b | 0x20) != (want | 0x20));
    const uint8_t byte = uint8_t(want | 0x20), lanes = high ? uint8_t(0xFF) : uint8_t(0);
    return {Bytes{} + byte, Bytes{} + lanes};
}

Bytes maybe(Bytes v, const Probe& p) {
    const Bytes bit5 = Bytes{} + uint8_t(0x20), top = Bytes{} + uint8_t(0x7F);
    return Bytes((v | bit5) == p.byte) | (Bytes(v > top) & p.high);
}

// The lanes that may begin a find at block[i], one byte each.
Bytes maybe_at(const char* p, size_t n, const Probe& first, const Probe& last) {
    return maybe(load(p), first) & maybe(load(p + n - 1), last);
}

bool any(Bytes v) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
}

// The lane of the first set byte of v, kLanes when none; the lanes before
// from are left out.
size_t first_lane(Bytes v, size_t from) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    for (size_t h = from / 8; h < 2; ++h) {
        uint64_t w = half[h];
        size_t skip = h == from / 8 ? from % 8 : 0;
        if constexpr (std::endian::native == std::endian::little) w &= ~uint64_t(0) << (8 * skip);
        else w &= ~uint64_t(0) >> (8 * skip);
        if (w)
            return h * 8 +
                   size_t(std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w)) / 8;
    }
    return kLanes;
}

// The piece of block[0, len) that holds the first find lying inside one
// piece; an empty span when there is none. any_nl: whether the block holds
// a line end (so that a block without one is not scanned for it).
Span find_in_pieces(const char* block, size_t len, const char* text, bool any_nl) {
    size_t n = std::strlen(text);
    if (len == 0 || n > len) return {0, 0};
    Lines lines{block, len, 0, len};
    if (any_nl) lines.nl = line_end_from(lines, 0);
    if (n == 0) return piece_of(lines, 0);
    auto found = [&](size_t at, Span& piece) {
        piece = piece_of(lines, at);
        return at + n <= piece.end && same_folded(block + at, text, n);
    };
    const Probe first = probe_of(text[0]), last = probe_of(text[n - 1]);
    // Lane j of inside + p: whether a find p + j places into a piece stays
    // in it; so where the place looked at last tells the pieces, the places
    // that would run over a piece end go without a look.
    char inside[kPiece + 2 * kLanes];
    for (size_t j = 0; j < sizeof inside; ++j) inside[j] = j % kPiece + n <= kPiece ? char(0xFF) : 0;
    const size_t places = len - n + 1;
    Span piece{0, 0};
    size_t i = 0;
    for (; i + 2 * kLanes <= places; i += 2 * kLanes) {
        Bytes lo = maybe_at(block + i, n, first, last), hi = maybe_at(block + i + kLanes, n, first, last);
        if (!any(lo | hi)) continue;
        if (i + 2 * kLanes <= lines.nl + 1) {  // all in the line looked at last
            size_t p = (i - lines.line) % kPiece;
            lo &= load(inside + p);
            hi &= load(inside + p + kLanes);
            if (!any(lo | hi)) continue;
        }
        for (size_t k = first_lane(lo, 0); k < kLanes; k = first_lane(lo, k + 1))
            if (found(i + k, piece)) return piece;
        for (size_t k = first_lane(hi, 0); k < kLanes; k = first_lane(hi, k + 1))
            if (found(i + kLanes + k, piece)) return piece;
    }
    for (; i < places; ++i)
        if (found(i, piece)) return piece;
    return {0, 0};
}

// Where a block may be cut: after its last line end, or after the last
// whole piece of the line that runs to its end; any_nl: whether it has a
// line end.
size_t last_piece_boundary(const char* block, size_t len, bool& any_nl) {
    const void* nl = memrchr(block, '\n', len);
    any_nl = nl != nullptr;
    size_t line = nl ? size_t(static_cast<const char*>(nl) - block) + 1 : 0;
    return line + (len - line) / kPiece * kPiece;
}

// A UTF-8 text's search: piece by piece, as the reader shows them.
bool search_pieces(const char* text) {
    char folded[sizeof string];
    for (long i = 1; read_piece(); ++i) {
        std::memcpy(folded, string, sizeof folded);
        fold(folded);
        if (std::strstr(folded, text)) {
            upper_case(string, std::strlen(string));
            return true;
        }
        if (i % 4096 == 0) TDCheckCall();
    }
    return false;
}

// Finds text (folded) from where the reader is. On a find the file is just
// after the piece that holds it and string is that piece, upper-cased.
bool search_text(const char* text) {
    if (text_utf8) return search_pieces(text);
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
        size_t len = carried + got;
        if (len == 0) return false;
        bool any_nl = false;
        size_t cut = last_piece_boundary(block, len, any_nl);
        if (!got) cut = len;
        Span piece = find_in_pieces(block, cut, text, any_nl);
        if (piece.end) {
            std::memcpy(string, block + piece.start, piece.end - piece.start);
            upper_case(string, piece.end - piece.start);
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
    text_utf8 = false;
}

}  // namespace

// The next piece: up to and including a line end, at most 80 characters.
// A last line without a line end is a piece too. A NUL in the text is a
// blank: the rest of its line is kept, shown and searched.
int read_piece_from(PCFile* f, char* piece, bool utf8) {
    if (utf8) return read_utf8_piece(f, piece, int(sizeof string) - 1);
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
    const Mode& mode = kModes[results ? 1 : 0];
    shown = name;
    textfile = open_text(filename, &text_utf8);
    if (!textfile) {
        TDSetColor(12, 0);
        TDPrintf("\n\t\t%s cannot be opened; please tell your sysop.", visible_name(shown));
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
            TDPrintf("%s", mode.end_prompt);
            if (upper(TDGetch()) == 'D') send_file(filename);
            lines = 0;
            break;
        }
        TDPrintf("%s", string);
        if (lines < page_lines()) continue;
        TDSetColor(14, 0);
        TDPrintf("%s", mode.page_prompt);
        int key = upper(TDGetch());
        TDSetColor(3, 0);
        if (key == 'D') {
            send_file(filename);
            lines = 0;
            pc_fseek(textfile, pointer, 0);
            file_header();
        } else if (key == 'F') {
            dosearch();
        } else if (key == 'S' || key == mode.stop_key) {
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
