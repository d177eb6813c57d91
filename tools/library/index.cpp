// quibra-library index: the full-text index quibra.db over every file the
// lists name, as the reader shows it. A file whose size and modification
// time are what the index holds is kept as it is; when nothing changed the
// index is left alone. Otherwise the index is written to a new file and
// renamed over the old one, so a door that has the old one open keeps a
// whole index.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fulltext.h"
#include "library.h"
#include "quibra.h"

namespace {

namespace fs = std::filesystem;

struct Wanted {
    std::string dir;   // the directory's path as quibra.idx has it
    std::string name;  // the file's name as its list has it
    std::string host;  // where it is
    long long size, mtime;
};

struct Held {
    long long id, size, mtime;
};

std::string key_of(const std::string& dir, const std::string& name) {
    std::string k;
    for (char c : dir) k += char(TDUpper(static_cast<unsigned char>(c)));
    return k + '\n' + name;
}

// The directories of quibra.idx, in order, read as the door reads them.
std::vector<std::string> index_dirs(PCFile* idx) {
    std::vector<std::string> dirs;
    quibra::LibraryFile in{idx, 1};
    quibra::IndexRecord r;
    for (int got; (got = quibra::read_index_record(in, r)) != quibra::kRecordEnd;)
        if (got == quibra::kRecord) dirs.emplace_back(r.path);
    return dirs;
}

// Every file the lists name that is there; a note for each that is not (the
// door's own checks say more: quibra-library check).
std::vector<Wanted> wanted_files(const std::vector<std::string>& dirs, int& missing) {
    std::vector<Wanted> out;
    std::unordered_map<std::string, bool> seen;
    for (const std::string& dir : dirs) {
        char list[300];
        PCFile* f = quibra::open_list_of(dir.c_str(), list, sizeof list);
        if (!f) {
            std::fprintf(stderr, "quibra-library index: %s has no file list; skipped\n", dir.c_str());
            continue;
        }
        quibra::LibraryFile in{f, 1};
        quibra::ListEntry e;
        while (quibra::read_list_entry(in, e)) {
            if (!seen.emplace(key_of(dir, e.name), true).second) continue;
            std::string dospath = dir + "\\" + e.name;
            char host[4096];
            struct stat st {};
            if (pc_host_path(dospath.c_str(), host, sizeof host) != 0 || ::stat(host, &st) != 0 ||
                !S_ISREG(st.st_mode)) {
                std::fprintf(stderr, "quibra-library index: %s:%d: %s is not there; skipped\n", list, e.line,
                             dospath.c_str());
                ++missing;
                continue;
            }
            long long mtime = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            out.push_back({dir, e.name, host, (long long)st.st_size, mtime});
        }
        pc_fclose(f);
    }
    return out;
}

// ---- The text as the reader shows it ----------------------------------------

struct Glyphs {
    std::string utf8[256];
    Glyphs() {
        for (int b = 0; b < 256; ++b) {
            bool control = b < 32 || b == 127;
            if (b == '\n' || b == '\t') utf8[b] = std::string(1, char(b));
            else if (control) utf8[b].assign(1, ' ');
            else {
                const char one[2] = {char(b), 0};
                char glyph[8];
                utf8[b].assign(glyph, pc_cp437_to_utf8(one, glyph, sizeof glyph));
            }
        }
    }
};

// One character for each byte the reader reads: CRs dropped, a byte 26 ends
// the text, an ANSI sequence and every control byte but the line end and the
// tab a blank.
void reader_text(const std::string& bytes, std::string& out) {
    static const Glyphs glyphs;
    out.resize(bytes.size() * 3);  // no glyph is longer
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c < 0x80 && c >= 32 && c != 127) {
            *o++ = char(c);
            continue;
        }
        if (c == '\r') continue;
        if (c == 26) break;
        if (c == 27 && i + 1 < n && p[i + 1] == '[') {
            size_t j = i + 2;
            while (j < n && p[j] >= 0x20 && p[j] < 0x40) ++j;
            if (j < n && p[j] >= 0x40 && p[j] <= 0x7E) {
                o = std::fill_n(o, j - i + 1, ' ');
                i = j;
                continue;
            }
        }
        const std::string& g = glyphs.utf8[c];
        o = std::copy(g.begin(), g.end(), o);
    }
    out.resize(size_t(o - out.data()));
}

bool read_whole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    bytes.resize(size_t(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return true;
}

// ---- Progress ------------------------------------------------------------------

class Progress {
   public:
    explicit Progress(size_t total) : total_(total), bar_(::isatty(1) == 1) {}
    void step(size_t done, double megabytes) {
        if (bar_) {
            auto now = std::chrono::steady_clock::now();
            if (done != total_ && now - shown_ < std::chrono::milliseconds(100)) return;
            shown_ = now;
            int filled = total_ ? int(40 * done / total_) : 40;
            std::printf("\r[%s%s] %zu of %zu files, %.1f MB", std::string(size_t(filled), '#').c_str(),
                        std::string(size_t(40 - filled), '.').c_str(), done, total_, megabytes);
            if (done == total_) std::printf("\n");
            std::fflush(stdout);
        } else if (done % 1000 == 0) {
            std::printf("%zu of %zu files indexed, %.1f MB\n", done, total_, megabytes);
            std::fflush(stdout);
        }
    }

   private:
    size_t total_;
    bool bar_;
    std::chrono::steady_clock::time_point shown_{};
};

// ---- The database ----------------------------------------------------------------

class Db {
   public:
    Db(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            error_ = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }
    bool exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        error_ = msg ? msg : "error";
        sqlite3_free(msg);
        return false;
    }
    const std::string& error() const { return error_; }

   private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

class Stmt {
   public:
    Stmt(Db& db, const char* sql) { sqlite3_prepare_v2(db.get(), sql, -1, &st_, nullptr); }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt* get() const { return st_; }
    int step() { return sqlite3_step(st_); }
    void reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    void text(int i, const std::string& s) { sqlite3_bind_text(st_, i, s.data(), int(s.size()), SQLITE_STATIC); }
    void integer(int i, long long v) { sqlite3_bind_int64(st_, i, v); }

   private:
    sqlite3_stmt* st_ = nullptr;
};

// What an index holds: the key of each file, with its row, size and time.
bool held_files(const std::string& path, std::unordered_map<std::string, Held>& held) {
    Db db(path, SQLITE_OPEN_READONLY);
    if (!db) return false;
    Stmt st(db, "SELECT d.path, f.name, f.id, f.size, f.mtime FROM files f JOIN dirs d ON d.id = f.dir");
    if (!st) return false;
    while (st.step() == SQLITE_ROW) {
        auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i))); };
        held[key_of(col(0), col(1))] = {sqlite3_column_int64(st.get(), 2), sqlite3_column_int64(st.get(), 3),
                                        sqlite3_column_int64(st.get(), 4)};
    }
    return true;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "quibra-library index: %s\n", what.c_str());
    return 1;
}

struct Counts {
    size_t added = 0, kept = 0, removed = 0;
    double megabytes = 0;
};

// Writes the changes into the index at path (a copy of the old one, or new).
bool write_changes(Db& db, const std::vector<const Wanted*>& todo, const std::vector<long long>& drop, Counts& counts) {
    if (!db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                 "PRAGMA cache_size=-262144; PRAGMA temp_store=MEMORY; BEGIN"))
        return false;
    Stmt del_body(db, "DELETE FROM texts WHERE rowid = ?1"), del_file(db, "DELETE FROM files WHERE id = ?1");
    Stmt add_dir(db, "INSERT OR IGNORE INTO dirs(path) VALUES(?1)"), dir_id(db, "SELECT id FROM dirs WHERE path = ?1");
    Stmt add_file(db, "INSERT INTO files(dir, name, size, mtime) VALUES(?1, ?2, ?3, ?4)");
    Stmt add_body(db, "INSERT INTO texts(rowid, body) VALUES(?1, ?2)");
    if (!del_body || !del_file || !add_dir || !dir_id || !add_file || !add_body) return false;
    for (long long id : drop) {
        for (Stmt* s : {&del_body, &del_file}) {
            s->integer(1, id);
            if (s->step() != SQLITE_DONE) return false;
            s->reset();
        }
    }
    Progress progress(todo.size());
    std::unordered_map<std::string, long long> dirs;
    std::string bytes, text;
    size_t done = 0;
    for (const Wanted* w : todo) {
        auto [it, fresh] = dirs.try_emplace(w->dir, 0);
        if (fresh) {
            add_dir.text(1, w->dir);
            add_dir.step();
            add_dir.reset();
            dir_id.text(1, w->dir);
            if (dir_id.step() != SQLITE_ROW) return false;
            it->second = sqlite3_column_int64(dir_id.get(), 0);
            dir_id.reset();
        }
        if (!read_whole(w->host, bytes)) bytes.clear();
        reader_text(bytes, text);
        add_file.integer(1, it->second);
        add_file.text(2, w->name);
        add_file.integer(3, w->size);
        add_file.integer(4, w->mtime);
        if (add_file.step() != SQLITE_DONE) return false;
        add_file.reset();
        add_body.integer(1, sqlite3_last_insert_rowid(db.get()));
        add_body.text(2, text);
        if (add_body.step() != SQLITE_DONE) return false;
        add_body.reset();
        counts.megabytes += double(bytes.size()) / 1e6;
        progress.step(++done, counts.megabytes);
    }
    return db.exec("COMMIT");
}

// Large pages: a file's text is a row of its own, most of them a few
// kilobytes, and the index's leaves as large; fewer, larger merges.
bool create_tables(Db& db) {
    return db.exec("PRAGMA page_size=65536") && db.exec(quibra::kIndexSchema) &&
           db.exec(
               "INSERT INTO texts(texts, rank) VALUES('pgsz', 64000);"
               "INSERT INTO texts(texts, rank) VALUES('automerge', 16)");
}

bool synced(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = ::fsync(fileno(f)) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace

int library_index(int argc, char** argv) {
    if (argc > 1) return fail("unknown argument '" + std::string(argv[1]) + "' (it takes none)");
    PCFile* idx = pc_fopen("quibra.idx", "rt");
    if (!idx) return fail("quibra.idx cannot be opened (run it in the door's working directory)");
    int missing = 0;
    std::vector<Wanted> wanted = wanted_files(index_dirs(idx), missing);
    pc_fclose(idx);

    const std::string path = quibra::kIndexFile;
    std::unordered_map<std::string, Held> held;
    bool old = fs::exists(path) && held_files(path, held);
    Counts counts;
    std::vector<const Wanted*> todo;
    std::vector<long long> drop;
    std::unordered_map<std::string, bool> still;
    for (const Wanted& w : wanted) {
        std::string k = key_of(w.dir, w.name);
        still[k] = true;
        auto it = held.find(k);
        if (it != held.end() && it->second.size == w.size && it->second.mtime == w.mtime) {
            ++counts.kept;
            continue;
        }
        if (it != held.end()) drop.push_back(it->second.id);
        todo.push_back(&w);
    }
    for (const auto& [k, h] : held)
        if (!still.count(k)) {
            drop.push_back(h.id);
            ++counts.removed;
        }
    if (old && todo.empty() && drop.empty()) {
        std::printf("quibra.db is up to date: %zu files\n", counts.kept);
        return 0;
    }

    const std::string temp = path + ".new-" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove(temp, ec);
    if (old && !fs::copy_file(path, temp, ec)) return fail("cannot copy quibra.db: " + ec.message());
    {
        Db db(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        bool ok = db && (old || create_tables(db)) && write_changes(db, todo, drop, counts);
        if (!ok) {
            std::string why = db ? db.error() : "cannot be created";
            fs::remove(temp, ec);
            return fail(temp + ": " + (why.empty() ? std::string(sqlite3_errmsg(db.get())) : why));
        }
    }
    if (!synced(temp) || std::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        fs::remove(temp, ec);
        return fail("cannot put the new index in place: " + std::string(std::strerror(err)));
    }
    counts.added = todo.size();
    std::printf("quibra.db: %zu files (%zu indexed, %.1f MB; %zu unchanged; %zu removed; %d missing)\n",
                counts.kept + counts.added, counts.added, counts.megabytes, counts.kept, counts.removed, missing);
    return 0;
}
