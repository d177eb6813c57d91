// The library's search from the menu: the caller's words, pages of hits
// like a file list (letter, file, directory, the line of the best find), and
// the reader opened on the page of a find.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "fulltext.h"
#include "quibra.h"

namespace quibra {

namespace {

constexpr int kQueryLen = 40;
constexpr int kLineWidth = 41;  // what is left of a row of 79

// A hit's row: " A> ", the name's column, the title's, the line of the find.
// A longer name takes the title's columns as far as kMinTitle of them are
// left, and rows of its own above the rest beyond that.
constexpr int kNameWidth = kShownName;
constexpr int kTitleWidth = 19;
constexpr int kMinTitle = 8;
constexpr int kNameAndTitle = kNameWidth + 1 + kTitleWidth;
constexpr int kOwnRow = 75;    // of a name on rows of its own, after " A> "
constexpr int kPageRows = 13;  // under the heading, above the prompt

char query_text[kQueryLen + 1];
LibraryHit hits[kHitsPerPage];
int found;  // hits on this page
int first;  // hits before it
int total;  // hits offered in all
char shown_line[kHitsPerPage][kLineWidth + 1];
std::vector<LibraryDir> dirs;  // those searched, hits' dir their places

// ---- What the search offers ------------------------------------------------

// The names a directory's list gives now, read once a search, and only when
// the list changed after the index was made (an older list is the one the
// index was made from).
struct Listed {
    bool read;
    bool as_indexed;
    std::unordered_set<std::string> names;
};
std::vector<Listed> listed;

void forget_lists() { std::vector<Listed>().swap(listed); }

void read_list(int dir, Listed& l) {
    l.read = true;
    l.as_indexed = false;
    char listname[kPathLen + 5];
    PCFile* f = open_list_of(dirs[size_t(dir)].path.c_str(), listname, sizeof listname);
    if (!f) return;  // no list: nothing of the directory is offered
    long long size = 0, time = 0;
    if (pc_file_stamp(listname, &size, &time) == 0 && time < library_time()) {
        l.as_indexed = true;
    } else {
        LibraryFile in{f, 1};
        ListEntry e;
        while (read_list_entry(in, e)) l.names.insert(e.name);
    }
    pc_fclose(f);
}

// A hit is a file its directory's list names now, by a name the door offers.
bool offered(int dir, const char* name) {
    if (refused_name(name)) return false;
    Listed& l = listed[size_t(dir)];
    if (!l.read) read_list(dir, l);
    return l.as_indexed || l.names.count(name) > 0;
}

// ---- A find placed again in a text changed since it was indexed --------------

bool word_char(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

struct Word {
    std::string folded;
    int at;
};

std::vector<Word> words_of(const char* text, int n) {
    std::vector<Word> out;
    for (int i = 0; i < n;) {
        if (!word_char(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        Word w{"", i};
        for (; i < n && word_char(static_cast<unsigned char>(text[i])); ++i)
            w.folded += char(pc_cp437_folded(static_cast<unsigned char>(text[i])));
        out.push_back(w);
    }
    return out;
}

// The caller's phrases (each its words), split as the query is.
std::vector<std::vector<Word>> phrases_of(const char* text) {
    std::vector<std::vector<Word>> out;
    for (const char* p = text; *p;) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        const char* start = p;
        if (*p == '"') {
            for (start = ++p; *p && *p != '"'; ++p) {
            }
        } else {
            for (; *p && *p != ' ' && *p != '\t'; ++p) {
            }
        }
        std::vector<Word> words = words_of(start, int(p - start));
        if (*p == '"') ++p;
        if (!words.empty()) out.push_back(words);
    }
    return out;
}

// Where a phrase begins among a piece's words; -1 when it is not there.
int phrase_at(const std::vector<Word>& words, const std::vector<Word>& phrase) {
    for (size_t i = 0; i + phrase.size() <= words.size(); ++i) {
        size_t k = 0;
        while (k < phrase.size() && words[i + k].folded == phrase[k].folded) ++k;
        if (k == phrase.size()) return words[i].at;
    }
    return -1;
}

// The first piece that holds the most of the caller's phrases, as the index
// places a find; the text's top when none is there any more. A text that
// grew past kFindAgain bytes is looked at that far (the call looked at as it
// goes).
constexpr long kFindAgain = 16L << 20;
constexpr long kPiecesPerLook = 4096;

void find_again(LibraryHit& h) {
    h.piece = h.column = 0;
    char dospath[sizeof filename];
    std::snprintf(dospath, sizeof dospath, "%s\\%s", dirs[size_t(h.dir)].path.c_str(), h.name);
    bool utf8 = false;
    PCFile* f = open_text(dospath, &utf8);
    if (!f) return;
    std::vector<std::vector<Word>> phrases = phrases_of(query_text);
    char piece[sizeof string];
    size_t best = 0;
    for (long i = 0; best < phrases.size() && pc_ftell(f) < kFindAgain && read_piece_from(f, piece, utf8); ++i) {
        if (i % kPiecesPerLook == kPiecesPerLook - 1) TDCheckCall();
        std::vector<Word> words = words_of(piece, int(std::strlen(piece)));
        size_t here = 0;
        int column = -1;
        for (const auto& phrase : phrases)
            if (int at = phrase_at(words, phrase); at >= 0) {
                ++here;
                if (column < 0 || at < column) column = at;
            }
        if (here > best) {
            best = here;
            h.piece = i;
            h.column = column;
        }
    }
    pc_fclose(f);
}

// A hit whose text is no longer what the index holds is placed again.
void place_hit(LibraryHit& h) {
    char dospath[sizeof filename];
    std::snprintf(dospath, sizeof dospath, "%s\\%s", dirs[size_t(h.dir)].path.c_str(), h.name);
    long long size = 0, time = 0;
    if (pc_file_stamp(dospath, &size, &time) != 0 || size != h.size || time != h.mtime) find_again(h);
}

// ---- The pages --------------------------------------------------------------

const char* plain_title(int dir) {
    const char* t = dirs[size_t(dir)].title.c_str();
    while (*t == ' ') ++t;
    return t;
}

// The piece of the find as one row's worth: control bytes and ANSI
// sequences left out, the line end dropped, the find in sight.
void find_line(const LibraryHit& h, char* out) {
    out[0] = 0;
    char dospath[sizeof filename];
    std::snprintf(dospath, sizeof dospath, "%s\\%s", dirs[size_t(h.dir)].path.c_str(), h.name);
    bool utf8 = false;
    PCFile* f = open_text(dospath, &utf8);
    if (!f) return;
    char piece[sizeof string];
    bool got = false;
    for (long i = 0; i <= h.piece && (got = read_piece_from(f, piece, utf8)); ++i) {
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
    // From the start of a word a little before the find, as much of the row
    // filled as the text allows; a word cut at the row's start is left out
    // (the find itself starts a word).
    int start = column - 10;
    while (start > 0 && start > column - 20 && text[start - 1] != ' ') --start;
    if (start > n - kLineWidth) start = n - kLineWidth;
    if (start < 0) start = 0;
    if (start > 0 && text[start - 1] != ' ')
        while (start < column && text[start] != ' ') ++start;
    while (start < column && text[start] == ' ') ++start;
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

// The rows of its own a name needs: none when it fits beside the title.
int own_rows(const char* visible) {
    int len = int(std::strlen(visible));
    return len <= kNameAndTitle - 1 - kMinTitle ? 0 : (len + kOwnRow - 1) / kOwnRow;
}

int hit_rows(const LibraryHit& h) { return 1 + own_rows(visible_name(h.name)); }

// As many of the hits as the page's rows hold (one at least).
int page_holds(int n) {
    int fit = 0;
    for (int rows = 0; fit < n && (fit == 0 || rows + hit_rows(hits[fit]) <= kPageRows); ++fit)
        rows += hit_rows(hits[fit]);
    return fit;
}

void show_hit(int n) {
    const char* name = visible_name(hits[n].name);
    int len = int(std::strlen(name)), own = own_rows(name), title_width = kTitleWidth;
    TDSetColor(4, 0);
    TDPrintf(" %c>", 'A' + n);
    TDSetColor(3, 0);
    if (own) {
        for (int r = 0; r < own; ++r) TDPrintf("%s%.*s\n", r ? "    " : " ", kOwnRow, name + r * kOwnRow);
        TDPrintf("%*s", 3 + 1 + kNameWidth + 1, "");
    } else if (len > kNameWidth) {
        TDPrintf(" %s ", name);
        title_width = kNameAndTitle - len - 1;
    } else {
        TDPrintf(" %-*s ", kNameWidth, name);
    }
    TDSetColor(14, 0);
    TDPrintf("%-*.*s ", title_width, title_width, plain_title(hits[n].dir));
    TDSetColor(11, 0);
    TDPrintf("%s\n", shown_line[n]);
}

void show_page() {
    header();
    heading_block();
    for (int n = 0; n < found; ++n) show_hit(n);
}

void read_hit(int n) {
    const LibraryHit& h = hits[n];
    std::snprintf(filename, sizeof filename, "%s\\%s", dirs[size_t(h.dir)].path.c_str(), h.name);
    read_file(h.name, h.piece, 1);
}

void say(const char* text) {
    TDClrScr();
    TDPrintf("%s", text);
    pc_sleep(1);
}

enum class Go { next, back, menu };

// The prompt under a page, with where the page is among the hits: the
// next page (Space or Enter; after the last, the menu), the one before (P,
// from the second on), a hit read, or the menu.
Go page_prompt() {
    bool last = first + found >= total, back = first > 0;
    for (;;) {
        TDSetColor(3, 0);
        if (found == 1) TDPrintf("\n\t\tHit %d of %d\n", first + 1, total);
        else TDPrintf("\n\t\tHits %d-%d of %d\n", first + 1, first + found, total);
        TDPrintf(
            "\t\tTo Read, Enter the letter preceding the file name.\n"
            "\t\t<SPACE> Next Page%s, <X> Main Menu\n\n",
            back ? ", <P> Previous Page" : "");
        int key;
        do key = upper(TDGetch());
        while (key >= 'A' + found && key != 'X' && (key != 'P' || !back));
        if (key == 'X') {
            TDClrScr();
            return Go::menu;
        }
        if (key == 'P') return Go::back;
        if (key < 'A') return last ? Go::menu : Go::next;
        read_hit(key - 'A');
        show_page();
    }
}

// The search as the caller goes through it; the index stays open until the
// caller leaves it.
void search_pages(const char* words) {
    TDSetColor(3, 0);
    TDPrintf("\n\n\tSearch the library for: ");
    if (words) {
        std::snprintf(query_text, sizeof query_text, "%s", words);
        TDPrintf("%s\n", query_text);
    } else {
        TDGets(query_text, sizeof query_text);
    }
    std::string query = library_query(query_text);
    if (query.empty()) {
        say("Nothing to search for.");
        return;
    }
    TDLog("searches the library for %s", TDLogField(query_text));
    dirs = search_dirs();
    listed.assign(dirs.size(), Listed{});
    std::vector<const char*> paths;
    paths.reserve(dirs.size());
    for (const LibraryDir& d : dirs) paths.push_back(d.path.c_str());
    std::vector<int> before;  // where each page before this one began
    for (int from = 0;;) {
        int n = library_search(query, paths.data(), int(paths.size()), from, hits, kHitsPerPage, offered, &total);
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
        found = page_holds(n);
        first = from;
        for (int i = 0; i < found; ++i) {
            place_hit(hits[i]);
            find_line(hits[i], shown_line[i]);
        }
        show_page();
        switch (page_prompt()) {
            case Go::next:
                before.push_back(from);
                from += found;
                break;
            case Go::back:
                from = before.back();
                before.pop_back();
                break;
            case Go::menu: return;
        }
    }
}

}  // namespace

// An idle door holds no index: one replaced while the caller is elsewhere
// is let go of at once.
void search_library(const char* words) {
    search_pages(words);
    forget_lists();
    std::vector<LibraryDir>().swap(dirs);
    library_close();
}

}  // namespace quibra
