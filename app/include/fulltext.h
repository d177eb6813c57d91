// The library's full-text index, quibra.db (SQLite FTS5): its tables, which
// quibra-library index writes and the door reads, the caller's text as a
// query, and the door's search.
//
// The indexed text of a file is the text as the reader shows it, one
// character for every byte the reader reads (code page 437 as UTF-8, CRs
// dropped, the file ended at a byte 26, control bytes and ANSI sequences as
// blanks; a UTF-8 text as the code page 437 the reader shows of it), so
// that a find is placed in the reader's pieces of 80.
#pragma once

#include <functional>
#include <string>

struct sqlite3;

namespace quibra {

// The schema's version, its PRAGMA user_version: an index of another is
// not searched, and quibra-library index makes it anew. A directory is its
// path exactly as quibra.idx has it (texts\pub and texts\PUB are two).
// ranking holds in one row what the door ranks by besides the terms: each
// file's row, directory, name and length in tokens (library_ranking's
// form), read whole when the door opens the index. kept holds, for each
// word (of ASCII letters and digits) in many files, the first rows ranked
// over the whole library and the number of its files in each directory.
inline constexpr int kIndexVersion = 3;
// clang-format off
inline constexpr char kIndexSchema[] =
    "PRAGMA user_version=3;"
    "CREATE TABLE dirs(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE files(id INTEGER PRIMARY KEY, dir INTEGER NOT NULL, name TEXT NOT NULL,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, UNIQUE(dir, name));"
    "CREATE VIRTUAL TABLE texts USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
    "CREATE TABLE ranking(id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE kept(term TEXT PRIMARY KEY, rows BLOB NOT NULL, counts BLOB NOT NULL) WITHOUT ROWID;";
// clang-format on
constexpr bool schema_says_version(const char* s, int version) {
    constexpr char key[] = "user_version=";
    for (; *s; ++s) {
        int i = 0;
        while (key[i] && s[i] == key[i]) ++i;
        if (key[i]) continue;
        int v = 0;
        for (s += i; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0');
        return v == version;
    }
    return false;
}
static_assert(schema_says_version(kIndexSchema, kIndexVersion));
inline constexpr char kIndexFile[] = "quibra.db";
inline constexpr int kReaderPiece = 80;  // the reader's pieces, in characters
// The largest text the index takes, in bytes (and so the most of a text the
// door reads to tell whether it is UTF-8).
inline constexpr long long kMaxIndexedText = 64LL << 20;

// The caller's text (code page 437) as an FTS5 query: every word and every
// quoted phrase (a quote left open runs to the end) a string of its own in
// double quotes, a quote inside doubled, so that nothing the caller types is
// read as query syntax; all of them required. Empty when nothing is left to
// look for.
std::string library_query(const char* text);

enum { kHitsPerPage = 10 };
struct LibraryHit {
    int dir;                // slot of the directory among those given
    char name[256];         // the file's name as its list has it
    long piece;             // the reader's piece that holds the best find, from 0
    int column;             // where the find begins in that piece
    long long size, mtime;  // the file's as the index holds it (mtime in ns)
};

// Opens quibra.db when it is there: 1 when the door can search. The search
// opens it itself when it is closed; a door closes it when the caller
// leaves the search, so that an index replaced meanwhile is let go of.
int library_open(void);
// Whether quibra.db is there, whole or not: the menu offers the search.
int library_searchable(void);
// Whether the door may offer a hit: the file of the directory in slot dir,
// by its name in the index.
using LibraryFilter = std::function<bool(int dir, const char* name)>;
// Up to max hits for query (library_query's form), best first, skipping the
// first `from`, from the directories whose paths are given (compared
// exactly, as quibra.idx has them), of those the filter lets through; with
// total, the number of all the hits the filter lets through there too. A
// replaced index is opened afresh first. Returns the number of hits, -1 when
// the index cannot answer.
int library_search(const std::string& query, const char* const* dirs, int ndirs, int from, LibraryHit* hits, int max,
                   const LibraryFilter& offered = nullptr, int* total = nullptr);
// The ranking row of the index db (its files and texts as they are now);
// false when db cannot say.
bool library_ranking(sqlite3* db, std::string& data);
// The ranking row and the kept rows of db written anew from its files and
// texts as they are now, as quibra-library index does last; false when they
// cannot be.
bool library_write_ranking(sqlite3* db);
// The modification time (ns) of the index open, 0 when none is.
long long library_time(void);
void library_close(void);

// What is wrong with quibra.db as a file, empty when nothing: it cannot be
// opened as an index, its pages run past its end (truncated) or, when
// thorough, a page does not read whole (SQLite's quick_check).
std::string library_fault(bool thorough);
// Each file the index holds whose size or time is no longer what the index
// holds (or that is gone), by its directory's path and its name; the number.
int library_each_changed(const std::function<void(const char* dir, const char* name)>& fn);

}  // namespace quibra
