// The door's search through quibra.db: the caller's text quoted into a
// query, the query run with bound parameters only, and the best find of each
// hit placed in the reader's pieces (an FTS5 function of the door's own).
//
// SQLite opens the index by the host path the PC gives for it; the door
// never writes it. quibra-library index replaces the file whole (a new file
// renamed over the old), so the door's open index stays whole, and a search
// after the replacement opens the new one.
#include "fulltext.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pc.h"

namespace quibra {

namespace {

sqlite3* db;
long long db_time;  // the modification time of the index open
long long db_size;  // and its size

// ---- What the ranking reads besides the terms --------------------------------

// The ranking row, as it is held: 32-bit words, little-endian: the number
// of files n, then n rows (ascending), n directory ids, n lengths in
// tokens, n ends of names, then the names, each ended by a NUL. The door
// reads it into one buffer and uses it as it is.
std::vector<uint32_t> held;
uint32_t nfiles;
const uint32_t *file_rows, *file_dirs, *file_lengths, *name_ends;
const char* file_names;
size_t names_size;

const char* name_of(size_t doc) { return file_names + (doc ? name_ends[doc - 1] : 0); }

void put(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// A varint as SQLite writes it (FTS5's document sizes); -1 when cut short.
long long varint(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n && i < 9; ++i) {
        if (i == 8) return (long long)((v << 8) | p[i]);
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) return (long long)v;
    }
    return -1;
}

void drop_ranking() {
    std::vector<uint32_t>().swap(held);
    nfiles = 0;
}

// held, read as bytes, checked and taken as the arrays.
bool take_ranking(size_t bytes) {
    if constexpr (std::endian::native == std::endian::big)
        for (uint32_t& w : held) w = __builtin_bswap32(w);
    size_t words = bytes / 4;
    uint64_t n = words ? held[0] : 0;
    if (words == 0 || 1 + 4 * n > words) return false;
    nfiles = uint32_t(n);
    file_rows = held.data() + 1;
    file_dirs = file_rows + n;
    file_lengths = file_dirs + n;
    name_ends = file_lengths + n;
    file_names = reinterpret_cast<const char*>(name_ends + n);
    names_size = bytes - 4 * (1 + 4 * n);
    if constexpr (std::endian::native == std::endian::big)  // the names as they were
        for (size_t i = 1 + 4 * n; i < words; ++i) held[i] = __builtin_bswap32(held[i]);
    for (uint32_t i = 0; i < nfiles; ++i)
        if ((i && (file_rows[i] <= file_rows[i - 1] || name_ends[i] <= name_ends[i - 1])) ||
            name_ends[i] > names_size || name_ends[i] == 0 || file_names[name_ends[i] - 1] != '\0')
            return false;
    return true;
}

// The ranking of index d: its ranking row, or (an index made without one)
// the same made from its files and FTS5's document sizes.
bool load_ranking(sqlite3* d) {
    drop_ranking();
    sqlite3_blob* blob = nullptr;
    size_t bytes = 0;
    bool ok = false;
    if (sqlite3_blob_open(d, "main", "ranking", "data", 1, 0, &blob) == SQLITE_OK) {
        bytes = size_t(sqlite3_blob_bytes(blob));
        held.resize((bytes + 3) / 4);
        ok = sqlite3_blob_read(blob, held.data(), int(bytes), 0) == SQLITE_OK;
    } else {
        std::string data;
        ok = library_ranking(d, data);
        bytes = data.size();
        held.resize((bytes + 3) / 4);
        if (ok) std::memcpy(held.data(), data.data(), bytes);
    }
    sqlite3_blob_close(blob);
    ok = ok && take_ranking(bytes);
    if (!ok) drop_ranking();
    return ok;
}

// ---- bm25 as FTS5 ranks, with the lengths in memory -------------------------

// One search's rows as ranked: rank is bm25 exactly as FTS5's own computes
// it (the same operations in the same order), so the order is ORDER BY rank's.
struct Ranked {
    double rank;
    int doc;   // in the ranking row
    int slot;  // the directory's among those given
};

struct Ranking {
    std::vector<int> slot_of;  // by the index's directory id, -1 for one not searched
    bool ready = false;        // the query's inverse document frequencies known
    double avgdl = 0;
    std::vector<double> idf, freq;
    std::vector<Ranked> rows;
} ranking;

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

bool ready_ranking(const Fts5ExtensionApi* api, Fts5Context* fts) {
    int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0, tokens = 0;
    if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK || rows <= 0)
        return false;
    ranking.avgdl = (double)tokens / (double)rows;
    ranking.idf.assign(size_t(phrases), 0);
    ranking.freq.assign(size_t(phrases), 0);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        if (api->xQueryPhrase(fts, i, &hits, count_row) != SQLITE_OK) return false;
        double idf = log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        ranking.idf[size_t(i)] = idf;
    }
    return ranking.ready = true;
}

// quibra_rank(texts): the row ranked into ranking.rows, when it is a file of
// a directory searched (the others are not ranked at all).
void quibra_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_int64 row = api->xRowid(fts);
    const uint32_t* at = std::lower_bound(file_rows, file_rows + nfiles, row,
                                          [](uint32_t r, sqlite3_int64 want) { return sqlite3_int64(r) < want; });
    if (at == file_rows + nfiles || *at != row) return;  // no file of the lists
    size_t doc = size_t(at - file_rows), dir = file_dirs[doc];
    int slot = dir < ranking.slot_of.size() ? ranking.slot_of[dir] : -1;
    if (slot < 0) return;
    if (!ranking.ready && !ready_ranking(api, fts)) {
        sqlite3_result_error(ctx, "cannot rank", -1);
        return;
    }
    constexpr double k1 = 1.2, b = 0.75;
    std::fill(ranking.freq.begin(), ranking.freq.end(), 0.0);
    int ninst = 0;
    if (api->xInstCount(fts, &ninst) != SQLITE_OK) {
        sqlite3_result_error(ctx, "cannot rank", -1);
        return;
    }
    for (int i = 0; i < ninst; ++i) {
        int phrase, col, off;
        if (api->xInst(fts, i, &phrase, &col, &off) == SQLITE_OK) ranking.freq[size_t(phrase)] += 1.0;
    }
    double D = (double)file_lengths[doc], score = 0;
    for (size_t i = 0; i < ranking.idf.size(); ++i)
        score += ranking.idf[i] *
                 ((ranking.freq[i] * (k1 + 1.0)) / (ranking.freq[i] + k1 * (1 - b + b * D / ranking.avgdl)));
    ranking.rows.push_back({-1.0 * score, int(doc), slot});
}

// Best first; rows ranked alike in the order ORDER BY rank gives them.
bool before(const Ranked& a, const Ranked& b) { return a.rank < b.rank || (a.rank == b.rank && a.doc < b.doc); }

bool blank(char c) { return c == ' ' || c == '\t'; }

void add_term(std::string& query, const std::string& term) {
    if (term.empty()) return;
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : term) {
        if (c == '"') query += '"';
        query += c;
    }
    query += '"';
}

// ---- Where the best find is -----------------------------------------------

struct Find {
    int token;   // the token's number in the text
    int phrase;  // which of the query's phrases starts there
    int start;   // its byte in the text, once tokenized
};

struct Tokens {
    std::vector<Find>* finds;  // sorted by token
    size_t next = 0;
    int count = 0;
};

int on_token(void* ctx, int, const char*, int, int start, int) {
    auto* t = static_cast<Tokens*>(ctx);
    while (t->next < t->finds->size() && (*t->finds)[t->next].token == t->count) (*t->finds)[t->next++].start = start;
    ++t->count;
    return t->next < t->finds->size() ? SQLITE_OK : SQLITE_DONE;
}

// The reader's piece and column of each find (finds sorted by byte): the
// text is walked once, a character at a time, as read_piece cuts it.
struct Place {
    long piece;
    int column;
};

std::vector<Place> places(const char* text, int n, const std::vector<Find>& finds) {
    std::vector<Place> out;
    long piece = 0;
    int column = 0;
    int at = 0;
    for (const Find& f : finds) {
        for (; at < f.start && at < n; ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
            if (column == kReaderPiece) {
                ++piece;
                column = 0;
            }
            if (text[at] == '\n') {
                ++piece;
                column = 0;
            } else {
                ++column;
            }
        }
        if (column == kReaderPiece) out.push_back({piece + 1, 0});
        else out.push_back({piece, column});
    }
    return out;
}

// quibra_find(texts): piece * 256 + column of the piece that holds the most
// of the query's phrases (the first such piece), -1 when there is no find.
void quibra_find(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
    int ninst = 0;
    if (api->xInstCount(fts, &ninst) != SQLITE_OK || ninst == 0) {
        sqlite3_result_int64(ctx, -1);
        return;
    }
    std::vector<Find> finds;
    for (int i = 0; i < ninst; ++i) {
        int phrase, col, off;
        if (api->xInst(fts, i, &phrase, &col, &off) == SQLITE_OK) finds.push_back({off, phrase, -1});
    }
    std::sort(finds.begin(), finds.end(), [](const Find& a, const Find& b) { return a.token < b.token; });
    const char* text = nullptr;
    int n = 0;
    api->xColumnText(fts, 0, &text, &n);
    Tokens tokens{&finds};
    if (text) api->xTokenize(fts, text, n, &tokens, on_token);
    std::erase_if(finds, [](const Find& f) { return f.start < 0; });
    std::vector<Place> at = text ? places(text, n, finds) : std::vector<Place>{};
    long best = -1, best_column = 0;
    int best_count = 0;
    for (size_t i = 0; i < at.size();) {
        size_t j = i;
        uint64_t phrases = 0;
        for (; j < at.size() && at[j].piece == at[i].piece; ++j) phrases |= uint64_t(1) << (finds[j].phrase & 63);
        int count = __builtin_popcountll(phrases);
        if (count > best_count) {
            best_count = count;
            best = at[i].piece;
            best_column = at[i].column;
        }
        i = j;
    }
    sqlite3_result_int64(ctx, best < 0 ? -1 : best * 256 + best_column);
}

fts5_api* fts5_of(sqlite3* d) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

// The index's schema version (an older one kept case twins as one directory).
int schema_version(sqlite3* d) {
    sqlite3_stmt* st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(d, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
}

// The index at the door's quibra.db, read-only and never changed in place;
// null when it is missing or not an index. Its time in *time.
sqlite3* open_index(long long* time) {
    long long size = 0;
    if (pc_file_stamp(kIndexFile, &size, time) != 0) return nullptr;
    char host[4096];
    if (pc_host_path(kIndexFile, host, sizeof host) != 0) return nullptr;
    char* uri = sqlite3_mprintf("file:%s?immutable=1", host);
    sqlite3* d = nullptr;
    int rc = sqlite3_open_v2(uri, &d, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_free(uri);
    fts5_api* api = rc == SQLITE_OK ? fts5_of(d) : nullptr;
    // A small page cache: an idle node keeps little, and the host's file
    // cache has the pages anyway.
    if (api && api->xCreateFunction(api, "quibra_find", nullptr, quibra_find, nullptr) == SQLITE_OK &&
        api->xCreateFunction(api, "quibra_rank", nullptr, quibra_rank, nullptr) == SQLITE_OK &&
        sqlite3_exec(d, "SELECT 1 FROM dirs, files, texts LIMIT 0", nullptr, nullptr, nullptr) == SQLITE_OK &&
        schema_version(d) == kIndexVersion) {
        sqlite3_db_release_memory(d);
        return d;
    }
    sqlite3_close(d);
    return nullptr;
}

// A new index renamed over the one open: the new one, when it opens. One
// changed in place (not by quibra-library index) is opened afresh too, so
// that the ranking read with it is the index's.
void follow_replacement() {
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return;
    long long size = 0, time = 0;
    if (!moved && (pc_file_stamp(kIndexFile, &size, &time) != 0 || (size == db_size && time == db_time))) return;
    sqlite3* fresh = open_index(&time);
    if (fresh && load_ranking(fresh)) {
        sqlite3_close(db);
        db = fresh;
        db_time = time;
        pc_file_stamp(kIndexFile, &db_size, &time);
    } else if (fresh) {
        sqlite3_close(fresh);
        if (!load_ranking(db)) library_close();  // the one open, as it was
    }
}

// The size and time the index holds of a hit's file.
void stamp_of(sqlite3_int64 row, LibraryHit& h) {
    sqlite3_stmt* st = nullptr;
    h.size = h.mtime = -1;
    if (sqlite3_prepare_v2(db, "SELECT size, mtime FROM files WHERE id = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, row);
        if (sqlite3_step(st) == SQLITE_ROW) {
            h.size = sqlite3_column_int64(st, 0);
            h.mtime = sqlite3_column_int64(st, 1);
        }
    }
    sqlite3_finalize(st);
}

// Where the best find of a hit is: piece * 256 + column, or -1.
sqlite3_int64 find_of(const std::string& query, sqlite3_int64 row) {
    sqlite3_stmt* st = nullptr;
    sqlite3_int64 where = -1;
    if (sqlite3_prepare_v2(db, "SELECT quibra_find(texts) FROM texts WHERE texts MATCH ?1 AND rowid = ?2", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, row);
        if (sqlite3_step(st) == SQLITE_ROW) where = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return where;
}

// The index's id of each directory given, by its exact path (0 when it has
// none); false when the index cannot say.
bool dir_ids(const char* const* dirs, int ndirs, std::vector<sqlite3_int64>& ids) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id FROM dirs WHERE path = ?1 COLLATE BINARY", -1, &st, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < ndirs; ++i) {
        sqlite3_bind_text(st, 1, dirs[i], -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        ids.push_back(rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0);  // ids start at 1
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return ok;
}

// Every row of query in the directories of ranking.slot_of ranked into
// ranking.rows (in the order of their rows); false when the index cannot
// answer.
bool rank_rows(sqlite3* d, const std::string& query) {
    ranking.ready = false;
    ranking.rows.clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d, "SELECT quibra_rank(texts) FROM texts WHERE texts MATCH ?1", -1, &st, nullptr) !=
        SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// ranking.rows: the first `want` rows offered, best first, and with total
// the number of all the rows offered.
bool rank_all(sqlite3* d, const std::string& query, const LibraryFilter& offered, size_t want, int* total) {
    if (!rank_rows(d, query)) return false;
    std::vector<Ranked>& rows = ranking.rows;
    auto lets_through = [&](const Ranked& r) { return !offered || offered(r.slot, name_of(size_t(r.doc))); };
    if (total) {  // every row offered counted; the page among them
        std::erase_if(rows, [&](const Ranked& r) { return !lets_through(r); });
        *total = int(rows.size());
        size_t top = std::min(want, rows.size());
        std::partial_sort(rows.begin(), rows.begin() + long(top), rows.end(), before);
    } else {
        std::sort(rows.begin(), rows.end(), before);
        std::vector<Ranked> page;
        for (const Ranked& r : rows) {
            if (page.size() == want) break;
            if (lets_through(r)) page.push_back(r);
        }
        rows.swap(page);
    }
    return true;
}

// The one word of a query (library_query's form) as the index holds it,
// when it is letters and digits of ASCII only (one token, its case folded);
// empty otherwise.
std::string kept_term(const std::string& query) {
    if (query.size() < 3 || query.front() != '"' || query.back() != '"') return "";
    std::string term;
    for (size_t i = 1; i + 1 < query.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(query[i]);
        if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) return "";
        term += char(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    }
    return term;
}

size_t doc_of(uint32_t row) {
    const uint32_t* at = std::lower_bound(file_rows, file_rows + nfiles, row);
    return at != file_rows + nfiles && *at == row ? size_t(at - file_rows) : SIZE_MAX;
}

int slot_of_doc(size_t doc) {
    size_t dir = file_dirs[doc];
    return dir < ranking.slot_of.size() ? ranking.slot_of[dir] : -1;
}

std::vector<uint32_t> words_of(const void* p, int n) {
    std::vector<uint32_t> out(size_t(n > 0 ? n : 0) / 4);
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                 uint32_t(b[4 * i + 3]) << 24;
    return out;
}

// Whether the file of a row holds the query.
bool holds(const std::string& query, uint32_t row) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM texts WHERE texts MATCH ?1 AND rowid = ?2", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, row);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

// A common word's page from the first rows the index keeps for it, ranked
// over the whole library: those of the caller's directories, offered, in
// their order. The total from the word's files in each directory, less the
// files of the caller's directories held back that hold it. False (the
// rows ranked afresh) when the word is not kept, or the kept rows run out
// before the page is whole, or too many files are held back to look at.
bool rank_kept(const std::string& query, const LibraryFilter& offered, size_t want, int* total) {
    std::string term = kept_term(query);
    if (term.empty()) return false;
    sqlite3_stmt* st = nullptr;
    std::vector<uint32_t> kept, counts;
    if (sqlite3_prepare_v2(db, "SELECT rows, counts FROM kept WHERE term = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, term.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            kept = words_of(sqlite3_column_blob(st, 0), sqlite3_column_bytes(st, 0));
            counts = words_of(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1));
        }
    }
    sqlite3_finalize(st);
    if (kept.empty()) return false;
    long long all = 0, in_dirs = 0;
    for (size_t i = 0; i + 1 < counts.size(); i += 2) {
        all += counts[i + 1];
        if (counts[i] < ranking.slot_of.size() && ranking.slot_of[counts[i]] >= 0) in_dirs += counts[i + 1];
    }
    std::vector<Ranked>& rows = ranking.rows;
    rows.clear();
    for (uint32_t row : kept) {
        size_t doc = doc_of(row);
        if (doc == SIZE_MAX) return false;
        int slot = slot_of_doc(doc);
        if (slot < 0 || (offered && !offered(slot, name_of(doc)))) continue;
        if (rows.size() == want) break;
        rows.push_back({0, int(doc), slot});
    }
    if (rows.size() < want && (long long)kept.size() < all) return false;
    if (!total) return true;
    std::vector<uint32_t> held_back;
    for (size_t doc = 0; offered && doc < nfiles; ++doc) {
        int slot = slot_of_doc(doc);
        if (slot >= 0 && !offered(slot, name_of(doc))) held_back.push_back(file_rows[doc]);
        if (held_back.size() > 256) return false;
    }
    for (uint32_t row : held_back) in_dirs -= holds(query, row);
    *total = int(in_dirs);
    return true;
}

// The hits ranked first, then the best find of each on the page alone. The
// caller's directories are kept by their ids, never by their paths' text.
// Each row of those directories is ranked as FTS5's bm25 ranks it, with the
// lengths of the ranking row, the others not at all, and the rows the
// filter holds back take no place: the page and the ones skipped are
// counted in rows offered, and so is the total, when asked for. No text is
// read but the page's.
int run_search(const std::string& query, const char* const* dirs, int ndirs, int from, LibraryHit* hits, int max,
               const LibraryFilter& offered, int* total) {
    std::vector<sqlite3_int64> ids;
    if (!dir_ids(dirs, ndirs, ids)) return -1;
    ranking.slot_of.clear();
    for (int i = ndirs - 1; i >= 0; --i) {
        size_t id = size_t(ids[size_t(i)]);
        if (id == 0) continue;
        if (ranking.slot_of.size() <= id) ranking.slot_of.resize(id + 1, -1);
        ranking.slot_of[id] = i;
    }
    size_t want = size_t(from) + size_t(max);
    std::vector<Ranked>& rows = ranking.rows;
    bool ok = rank_kept(query, offered, want, total) || rank_all(db, query, offered, want, total);
    int n = 0;
    for (size_t i = size_t(from); ok && i < rows.size() && n < max; ++i, ++n) {
        size_t doc = size_t(rows[i].doc);
        LibraryHit& h = hits[n];
        h.dir = rows[i].slot;
        std::snprintf(h.name, sizeof h.name, "%s", name_of(doc));
        stamp_of(file_rows[doc], h);
        sqlite3_int64 where = find_of(query, file_rows[doc]);
        h.piece = where < 0 ? 0 : long(where / 256);
        h.column = where < 0 ? 0 : int(where % 256);
    }
    std::vector<Ranked>().swap(rows);
    sqlite3_db_release_memory(db);
    pc_release_memory();
    return ok ? n : -1;
}

}  // namespace

std::string library_query(const char* text) {
    char utf8[1024];
    pc_cp437_to_utf8(text, utf8, sizeof utf8);
    std::string query;
    for (const char* p = utf8; *p;) {
        if (blank(*p)) {
            ++p;
            continue;
        }
        std::string term;
        if (*p == '"') {
            for (++p; *p && *p != '"'; ++p) term += *p;
            if (*p) ++p;
        } else {
            for (; *p && !blank(*p); ++p) term += *p;
        }
        add_term(query, term);
    }
    return query;
}

int library_open(void) {
    // No memory statistics (one lock fewer a malloc); before SQLite starts,
    // or too late and ignored.
    static const int quiet = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)quiet;
    library_close();
    db = open_index(&db_time);
    if (db && !load_ranking(db)) library_close();
    long long time = 0;
    if (db) pc_file_stamp(kIndexFile, &db_size, &time);
    pc_release_memory();
    return db ? 1 : 0;
}

int library_searchable(void) { return pc_file_exists(kIndexFile) && !pc_dir_exists(kIndexFile); }

int library_search(const std::string& query, const char* const* dirs, int ndirs, int from, LibraryHit* hits, int max,
                   const LibraryFilter& offered, int* total) {
    if (total) *total = 0;
    if (!db && !library_open()) return -1;
    if (ndirs == 0 || max <= 0) return 0;
    follow_replacement();
    if (!db && !library_open()) return -1;  // neither the new one nor the old one's ranking read
    int n = run_search(query, dirs, ndirs, from, hits, max, offered, total);
    if (n < 0 && library_open()) n = run_search(query, dirs, ndirs, from, hits, max, offered, total);  // afresh
    return n;
}

long long library_time(void) { return db ? db_time : 0; }

void library_close(void) {
    if (db) sqlite3_close(db);
    db = nullptr;
    db_time = 0;
    drop_ranking();
    pc_release_memory();
}

// The words in more files than this, or than a quarter of the files,
// have their first rows kept; as many rows as this each.
constexpr long long kKeptFrom = 5000;
constexpr size_t kKeptRows = 100;

bool library_write_ranking(sqlite3* d) {
    std::string data;
    sqlite3_stmt* st = nullptr;
    bool ok = library_ranking(d, data) &&
              sqlite3_exec(d, "DELETE FROM ranking; DELETE FROM kept", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok && sqlite3_prepare_v2(d, "INSERT INTO ranking(id, data) VALUES(1, ?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_blob64(st, 1, data.data(), data.size(), SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
    } else {
        ok = false;
    }
    sqlite3_finalize(st);
    fts5_api* api = ok ? fts5_of(d) : nullptr;
    ok = api && api->xCreateFunction(api, "quibra_rank", nullptr, quibra_rank, nullptr) == SQLITE_OK &&
         load_ranking(d) &&
         sqlite3_exec(d, "CREATE VIRTUAL TABLE temp.quibra_vocab USING fts5vocab(main, texts, row)", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
    std::vector<std::string> terms;
    if (ok &&
        sqlite3_prepare_v2(d, "SELECT term FROM temp.quibra_vocab WHERE doc > ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, std::min<long long>(kKeptFrom, nfiles / 4));
        while (sqlite3_step(st) == SQLITE_ROW)
            if (const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                t && kept_term('"' + std::string(t) + '"') == t)
                terms.emplace_back(t);
    }
    sqlite3_finalize(st);
    st = nullptr;
    ok = ok && sqlite3_prepare_v2(d, "INSERT INTO kept(term, rows, counts) VALUES(?1, ?2, ?3)", -1, &st, nullptr) ==
                   SQLITE_OK;
    ranking.slot_of.clear();
    for (size_t i = 0; i < nfiles; ++i) {
        if (ranking.slot_of.size() <= file_dirs[i]) ranking.slot_of.resize(file_dirs[i] + 1, -1);
        ranking.slot_of[file_dirs[i]] = 0;
    }
    for (size_t t = 0; ok && t < terms.size(); ++t) {
        ok = rank_rows(d, '"' + terms[t] + '"');
        std::vector<Ranked>& rows = ranking.rows;
        size_t top = std::min(kKeptRows, rows.size());
        std::partial_sort(rows.begin(), rows.begin() + long(top), rows.end(), before);
        std::string kept, counts;
        for (size_t i = 0; i < top; ++i) put(kept, file_rows[rows[i].doc]);
        std::vector<uint32_t> per_dir(ranking.slot_of.size());
        for (const Ranked& r : rows) ++per_dir[file_dirs[r.doc]];
        for (size_t dir = 0; dir < per_dir.size(); ++dir)
            if (per_dir[dir]) put(counts, uint32_t(dir)), put(counts, per_dir[dir]);
        ok = ok && sqlite3_bind_text(st, 1, terms[t].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_blob64(st, 2, kept.data(), kept.size(), SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_blob64(st, 3, counts.data(), counts.size(), SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    sqlite3_finalize(st);
    sqlite3_exec(d, "DROP TABLE IF EXISTS temp.quibra_vocab", nullptr, nullptr, nullptr);
    std::vector<Ranked>().swap(ranking.rows);
    drop_ranking();
    return ok;
}

bool library_ranking(sqlite3* d, std::string& data) {
    sqlite3_stmt* st = nullptr;
    data.clear();
    if (sqlite3_prepare_v2(d,
                           "SELECT f.id, f.dir, s.sz, f.name FROM files f"
                           " JOIN texts_docsize s ON s.id = f.id ORDER BY f.id",
                           -1, &st, nullptr) != SQLITE_OK)
        return false;
    std::vector<uint32_t> rows, dirs, lengths, ends;
    std::string names;
    int rc;
    bool ok = true;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        sqlite3_int64 row = sqlite3_column_int64(st, 0), dir = sqlite3_column_int64(st, 1);
        long long length =
            varint(static_cast<const unsigned char*>(sqlite3_column_blob(st, 2)), sqlite3_column_bytes(st, 2));
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        ok =
            row > 0 && row <= UINT32_MAX && dir > 0 && dir <= UINT32_MAX && length >= 0 && length <= UINT32_MAX && name;
        if (!ok) break;
        rows.push_back(uint32_t(row));
        dirs.push_back(uint32_t(dir));
        lengths.push_back(uint32_t(length));
        names.append(name).push_back('\0');
        ok = names.size() <= UINT32_MAX;
        ends.push_back(uint32_t(names.size()));
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
    if (!ok) return false;
    put(data, uint32_t(rows.size()));
    for (const auto* a : {&rows, &dirs, &lengths, &ends})
        for (uint32_t v : *a) put(data, v);
    data += names;
    return true;
}

// The pages the header of an SQLite file says it has, times their size; -1
// when it is no SQLite file.
long long header_size() {
    PCFile* f = pc_fopen(kIndexFile, "rb");
    if (!f) return -1;
    unsigned char h[100] = {};
    size_t n = pc_fread(h, 1, sizeof h, f);
    pc_fclose(f);
    if (n < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0) return -1;
    long long page = (h[16] << 8) | h[17];
    if (page == 1) page = 65536;
    long long pages = (long long)h[28] << 24 | h[29] << 16 | h[30] << 8 | h[31];
    return page * pages;
}

// SQLite's report as one line of a finding: "*** in database main ***" and
// the line ends left out.
std::string one_line(const char* report) {
    std::string out = report;
    const std::string banner = "*** in database main ***";
    if (size_t at = out.find(banner); at != std::string::npos) out.erase(at, banner.size());
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    size_t start = out.find_first_not_of(' ');
    return start == std::string::npos ? "?" : out.substr(start);
}

std::string library_fault(bool thorough) {
    long long size = 0, time = 0;
    if (pc_file_stamp(kIndexFile, &size, &time) != 0) return "is no regular file";
    if (long long whole = header_size(); whole > size)
        return "is truncated (" + std::to_string(size) + " bytes of " + std::to_string(whole) + ")";
    sqlite3* d = open_index(&time);
    if (!d) return "cannot be read as an index (damaged, or not made by quibra-library index)";
    std::string fault;
    if (thorough) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(d, "PRAGMA quick_check(1)", -1, &st, nullptr) != SQLITE_OK ||
            sqlite3_step(st) != SQLITE_ROW)
            fault = std::string("is damaged: ") + sqlite3_errmsg(d);
        else if (const char* r = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                 !r || std::strcmp(r, "ok") != 0)
            fault = "is damaged: " + one_line(r ? r : "?");
        sqlite3_finalize(st);
    }
    sqlite3_close(d);
    pc_release_memory();
    return fault;
}

int library_each_changed(const std::function<void(const char* dir, const char* name)>& fn) {
    long long time = 0;
    sqlite3* d = open_index(&time);
    if (!d) return 0;
    sqlite3_stmt* st = nullptr;
    int changed = 0;
    if (sqlite3_prepare_v2(d, "SELECT d.path, f.name, f.size, f.mtime FROM files f JOIN dirs d ON d.id = f.dir", -1,
                           &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char* dir = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (!dir || !name) continue;
            std::string dospath = std::string(dir) + "\\" + name;
            long long size = 0, mtime = 0;
            if (pc_file_stamp(dospath.c_str(), &size, &mtime) == 0 && size == sqlite3_column_int64(st, 2) &&
                mtime == sqlite3_column_int64(st, 3))
                continue;
            ++changed;
            fn(dir, name);
        }
    sqlite3_finalize(st);
    sqlite3_close(d);
    pc_release_memory();
    return changed;
}

}  // namespace quibra
