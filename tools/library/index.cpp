// quibra-library index: the full-text index quibra.db over every file the
// lists name, as the reader shows it. A file whose size and modification
// time are what the index holds is kept as it is; when nothing changed the
// index is left alone. Otherwise the index is written to a new file and
// renamed over the old one, so a door that has the old one open keeps a
// whole index.
//
// One run at a time: a run holds an flock on quibra.db.lock, so a
// quibra.db.new-PID it finds is one a run that did not finish left, and is
// removed. The new file is created exclusively (never through a link),
// written with every SQLite call checked, checked whole and synced before
// the rename; a failure removes it, keeps the old index and names the cause.
// A listed text is opened only when it is a regular file, and one over
// kMaxText bytes is left out with a line that says so.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fulltext.h"
#include "library.h"
#include "quibra.h"

namespace {

// The largest text the index takes, in bytes (its reader's text is at most
// three times as long, well under SQLite's 10^9 for a value).
constexpr long long kMaxText = quibra::kMaxIndexedText;
constexpr char kLockFile[] = "quibra.db.lock";
constexpr char kTempPrefix[] = "quibra.db.new-";

void note(const std::string& line) { std::fprintf(stderr, "quibra-library index: %s\n", line.c_str()); }

std::string errno_text(int err) { return std::strerror(err); }

struct Wanted {
    std::string dir;      // the directory's path as quibra.idx has it
    std::string name;     // the file's name as its list has it
    std::string host;     // where it is
    std::string dospath;  // for the sysop
    long long size, mtime;
};

// The id is the row in files and also the rowid of the text in texts, so one number is enough to
// delete both.
struct Held {
    long long id, size, mtime;
};

// A file's key: its directory's path and its name, both exactly as written
// (texts\pub and texts\PUB are two directories, on the host as here).
std::string key_of(const std::string& dir, const std::string& name) { return dir + '\n' + name; }

// The directories of quibra.idx, in order, read as the door reads them;
// a shelf's where it stands, each shelf file once.
void index_dirs(PCFile* idx, std::vector<std::string>& dirs, std::set<std::string>& shelves) {
    quibra::LibraryFile in{idx, 1};
    quibra::IndexRecord r;
    for (int got; (got = quibra::read_index_record(in, r)) != quibra::kRecordEnd;) {
        if (got != quibra::kRecord) continue;
        char name[quibra::kPathLen + 5];
        if (PCFile* shelf = quibra::open_shelf_of(r.path, name, sizeof name)) {
            if (shelves.insert(name).second) index_dirs(shelf, dirs, shelves);
            pc_fclose(shelf);
        } else {
            dirs.emplace_back(r.path);
        }
    }
}

std::vector<std::string> index_dirs(PCFile* idx) {
    std::vector<std::string> dirs;
    std::set<std::string> shelves;
    index_dirs(idx, dirs, shelves);
    return dirs;
}

// Every file the lists name that is there; a note for each that is not, or
// is no regular file, or is too large (the door's own checks say more:
// quibra-library check).
std::vector<Wanted> wanted_files(const std::vector<std::string>& dirs, int& missing, int& left_out) {
    std::vector<Wanted> out;
    std::unordered_map<std::string, bool> seen;
    for (const std::string& dir : dirs) {
        char list[300];
        PCFile* f = quibra::open_list_of(dir.c_str(), list, sizeof list);
        if (!f) {
            note(dir + " has no file list; skipped");
            continue;
        }
        quibra::LibraryFile in{f, 1};
        quibra::ListEntry e;
        while (quibra::read_list_entry(in, e)) {
            if (!seen.emplace(key_of(dir, e.name), true).second) continue;
            std::string dospath = dir + "\\" + e.name;
            std::string where = std::string(list) + ":" + std::to_string(e.line) + ": " + dospath;
            char host[4096];
            struct stat st {};
            long long size = 0, mtime = 0;
            if (pc_host_path(dospath.c_str(), host, sizeof host) == 0 && ::stat(host, &st) != 0 &&
                !pc_dir_exists(dospath.c_str()) && pc_file_stamp(dospath.c_str(), &size, &mtime) == 0) {
                out.push_back({dir, e.name, host, dospath, size, mtime});  // an archive's member
                continue;
            }
            if (pc_host_path(dospath.c_str(), host, sizeof host) != 0 || ::stat(host, &st) != 0) {
                note(where + " is not there; skipped");
                ++missing;
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                note(where + " is not a regular file; left out");
                ++left_out;
                continue;
            }
            if (st.st_size > kMaxText) {
                note(where + " is " + std::to_string(st.st_size) + " bytes, over the index's " +
                     std::to_string(kMaxText) + "; left out");
                ++left_out;
                continue;
            }
            mtime = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            out.push_back({dir, e.name, host, dospath, (long long)st.st_size, mtime});
        }
        pc_fclose(f);
    }
    return out;
}

// A listed text's bytes, when it is still a regular file of at most
// kMaxText bytes: opened without waiting (a FIFO put in its place is no
// hang), looked at, read to its end; read as the door reads it, so that a
// compressed file gives the bytes it holds and an archive's member its own.
// Empty with why set otherwise.
bool read_text(const std::string& path, const std::string& dospath, std::string& bytes, std::string& why) {
    if (PCFile* f = pc_fopen(dospath.c_str(), "rb")) {
        bytes.clear();
        char buf[1 << 16];
        for (size_t got; (got = pc_fread(buf, 1, sizeof buf, f)) > 0 && (long long)bytes.size() <= kMaxText;)
            bytes.append(buf, got);
        pc_fclose(f);
        if ((long long)bytes.size() <= kMaxText) return true;
        why = "over " + std::to_string(kMaxText) + " bytes";
        bytes.clear();
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno_text(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) why = errno_text(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else ok = true;
    bytes.clear();
    while (ok) {
        size_t at = bytes.size();
        bytes.resize(at + (1 << 20));
        ssize_t got = ::read(fd, bytes.data() + at, 1 << 20);
        bytes.resize(at + size_t(std::max<ssize_t>(got, 0)));
        if (got == 0) break;
        if (got < 0 && errno != EINTR) {
            why = errno_text(errno);
            ok = false;
        } else if ((long long)bytes.size() > kMaxText) {
            why = "over " + std::to_string(kMaxText) + " bytes";
            ok = false;
        }
    }
    ::close(fd);
    if (ok) why = "damaged, or over the " + std::to_string(PC_MEMBER_CAP >> 20) + " MiB read of a compressed file";
    bytes.clear();
    return false;  // the door cannot read what is there
}

// ---- Progress ------------------------------------------------------------------

class Progress {
   public:
    explicit Progress(size_t total) : total_(total), bar_(::isatty(1) == 1) {}
    void step(size_t done, double megabytes) {
        if (bar_) {
            auto now = std::chrono::steady_clock::now();
            // The bar is redrawn at most every 100 ms, since a small file takes far less. The last
            // step is exempt, so the bar reaches its end and the newline is printed.
            if (done != total_ && now - shown_ < std::chrono::milliseconds(100)) return;
            shown_ = now;
            // The bar is 40 places wide: 250 of 1000 files gives 10 '#' and 30 '.'. A total of
            // zero counts as full and avoids the division.
            int filled = total_ ? int(40 * done / total_) : 40;
            std::printf("\r[%s%s] %zu of %zu files, %.1f MB", std::string(size_t(filled), '#').c_str(),
                        std::string(size_t(40 - filled), '.').c_str(), done, total_, megabytes);
            if (done == total_) std::printf("\n");
            std::fflush(stdout);
        } else if (done % 1000 == 0) {
            // Output that is not a terminal gets a plain line per thousand files, with no carriage
            // returns.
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

// What went wrong in db, with the host's own word for it when there is one
// ("database or disk is full: No space left on device").
std::string error_of(sqlite3* db) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    int err = db ? sqlite3_system_errno(db) : 0;
    // SQLite's own file layer says SQLITE_FULL for a write the disk had no
    // room for (ENOSPC), keeping no errno (the index sets no page limit).
    if (!err && db && sqlite3_errcode(db) == SQLITE_FULL) err = ENOSPC;
    if (err) why += ": " + errno_text(err);
    return why;
}

class Db {
   public:
    Db(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            error_ = error_of(db_);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Db() { close(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }
    bool exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        return failed();
    }
    // An integer the statement's first row holds (a PRAGMA's answer), -1 when none.
    long long integer(const char* sql) {
        sqlite3_stmt* st = nullptr;
        long long v = -1;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    // Every statement finalized first; false (and why) when the last writes fail.
    bool close() {
        if (!db_) return error_.empty();
        int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK && error_.empty()) error_ = error_of(db_);
        if (rc == SQLITE_OK) db_ = nullptr;
        return rc == SQLITE_OK && error_.empty();
    }
    bool failed() {
        if (error_.empty()) error_ = error_of(db_);
        return false;
    }
    bool failed(const std::string& why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    const std::string& error() const { return error_; }

   private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

// A statement whose every call is checked: each returns false (the Db told
// why) when SQLite says no.
class Stmt {
   public:
    Stmt(Db& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db.get(), sql, -1, &st_, nullptr) != SQLITE_OK) db.failed();
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt* get() const { return st_; }
    // SQLITE_ROW or SQLITE_DONE; anything else is a failure, told.
    int step() {
        int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_.failed();
        return rc;
    }
    bool done() { return step() == SQLITE_DONE && reset(); }
    bool reset() {
        return (sqlite3_reset(st_) == SQLITE_OK && sqlite3_clear_bindings(st_) == SQLITE_OK) || db_.failed();
    }
    bool text(int i, const std::string& s) {
        return sqlite3_bind_text(st_, i, s.data(), int(s.size()), SQLITE_STATIC) == SQLITE_OK || db_.failed();
    }
    bool integer(int i, long long v) { return sqlite3_bind_int64(st_, i, v) == SQLITE_OK || db_.failed(); }

   private:
    Db& db_;
    sqlite3_stmt* st_ = nullptr;
};

// What an index holds: the key of each file, with its row, size and time.
// False (and why) when it is no index of this version.
bool held_files(const std::string& path, std::unordered_map<std::string, Held>& held, std::string& why) {
    Db db(path, SQLITE_OPEN_READONLY);
    if (!db) {
        why = db.error();
        return false;
    }
    long long version = db.integer("PRAGMA user_version");
    long long tables = version < 0 ? -1 : db.integer("SELECT count(*) FROM sqlite_schema");
    if (version != quibra::kIndexVersion) {
        if (tables < 0) why = error_of(db.get());
        else if (tables == 0) why = "holds no index";
        else
            why = "made by another quibra-library (version " + std::to_string(version) + ", this one makes " +
                  std::to_string(quibra::kIndexVersion) + ")";
        return false;
    }
    Stmt st(db, "SELECT d.path, f.name, f.id, f.size, f.mtime FROM files f JOIN dirs d ON d.id = f.dir");
    int rc = SQLITE_DONE;
    while (st && (rc = st.step()) == SQLITE_ROW) {
        auto col = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st.get(), i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        held[key_of(col(0), col(1))] = {sqlite3_column_int64(st.get(), 2), sqlite3_column_int64(st.get(), 3),
                                        sqlite3_column_int64(st.get(), 4)};
    }
    if (!st || rc != SQLITE_DONE) {
        why = db.error();
        held.clear();
        return false;
    }
    return true;
}

int fail(const std::string& what) {
    note(what);
    return 1;
}

struct Counts {
    size_t added = 0, kept = 0, removed = 0;
    int left_out = 0;
    double megabytes = 0;
};

// The ranking row and the kept rows, last, from the files and texts as they
// are now: the door reads them instead of a length per row it ranks.
bool write_ranking(Db& db) { return quibra::library_write_ranking(db.get()) || db.failed(); }

// Writes the changes into the index db (a copy of the old one, or new); a
// text that cannot be read now, or whose reader's text SQLite cannot hold,
// is a note and left out.
bool write_changes(Db& db, const std::vector<const Wanted*>& todo, const std::vector<long long>& drop, Counts& counts) {
    if (!db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                 "PRAGMA cache_size=-262144; PRAGMA temp_store=MEMORY; BEGIN"))
        return false;
    Stmt del_body(db, "DELETE FROM texts WHERE rowid = ?1"), del_file(db, "DELETE FROM files WHERE id = ?1");
    Stmt add_dir(db, "INSERT OR IGNORE INTO dirs(path) VALUES(?1)"), dir_id(db, "SELECT id FROM dirs WHERE path = ?1");
    Stmt add_file(db, "INSERT INTO files(dir, name, size, mtime) VALUES(?1, ?2, ?3, ?4)");
    Stmt add_body(db, "INSERT INTO texts(rowid, body) VALUES(?1, ?2)");
    if (!del_body || !del_file || !add_dir || !dir_id || !add_file || !add_body) return false;
    for (long long id : drop)
        for (Stmt* s : {&del_body, &del_file})
            if (!s->integer(1, id) || !s->done()) return false;
    const long long longest = sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, -1);
    Progress progress(todo.size());
    std::unordered_map<std::string, long long> dirs;
    std::unordered_map<std::string, int> charsets;  // each directory's .quibra-charset, read once
    std::string bytes, text, why;
    size_t done = 0;
    // One file: false when the index cannot be written; a file that is not
    // to be had now is a note.
    auto add = [&](const Wanted& w) {
        if (!read_text(w.host, w.dospath, bytes, why)) {
            note(w.dospath + ": " + why + "; left out");
            ++counts.left_out;
            return true;
        }
        auto [said, unread] = charsets.try_emplace(w.dir, 0);
        if (unread) said->second = quibra::folder_charset(w.dospath.c_str(), nullptr);
        library_reader_text(bytes, text, quibra::utf8_text_said(said->second, bytes));
        if ((long long)text.size() >= longest) {
            note(w.dospath + ": its text is longer than SQLite takes; left out");
            ++counts.left_out;
            return true;
        }
        auto [it, fresh] = dirs.try_emplace(w.dir, 0);
        if (fresh) {
            if (!add_dir.text(1, w.dir) || !add_dir.done() || !dir_id.text(1, w.dir)) return false;
            if (dir_id.step() != SQLITE_ROW) return db.failed("directory " + w.dir + " not stored");
            it->second = sqlite3_column_int64(dir_id.get(), 0);
            if (!dir_id.reset()) return false;
        }
        if (!add_file.integer(1, it->second) || !add_file.text(2, w.name) || !add_file.integer(3, w.size) ||
            !add_file.integer(4, w.mtime) || !add_file.done())
            return false;
        if (!add_body.integer(1, sqlite3_last_insert_rowid(db.get())) || !add_body.text(2, text) || !add_body.done())
            return false;
        ++counts.added;
        counts.megabytes += double(bytes.size()) / 1e6;
        return true;
    };
    for (const Wanted* w : todo) {
        if (!add(*w)) return false;
        progress.step(++done, counts.megabytes);
    }
    return write_ranking(db) && db.exec("COMMIT");
}

// Large pages: a file's text is a row of its own, most of them a few
// kilobytes, and the index's leaves as large; fewer, larger merges.
bool create_tables(Db& db) {
    // The page size can be chosen only while the database is empty, so it comes before the schema.
    // The two inserts into texts are FTS5 settings, not rows.
    return db.exec("PRAGMA page_size=65536") && db.exec(quibra::kIndexSchema) &&
           db.exec(
               "INSERT INTO texts(texts, rank) VALUES('pgsz', 64000);"
               "INSERT INTO texts(texts, rank) VALUES('automerge', 16)");
}

// The new index read back whole before it is put in place.
bool check_whole(const std::string& path, std::string& why) {
    Db db(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
    sqlite3_stmt* st = nullptr;
    std::string answer;
    if (db && sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        answer = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (answer == "ok" && db.integer("PRAGMA user_version") == quibra::kIndexVersion) return true;
    why = !db ? db.error() : answer.empty() ? error_of(db.get()) : "it does not read back whole (" + answer + ")";
    return false;
}

// ---- One run at a time ------------------------------------------------------------

// The lock of this directory's index runs, held until the tool ends: -1
// and why when another run holds it or it cannot be taken.
int take_lock(std::string& why) {
    int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::string(kLockFile) + ": " + errno_text(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    ::close(fd);
    why = err == EWOULDBLOCK ? "another quibra-library index is running here (it holds quibra.db.lock)"
                             : std::string(kLockFile) + ": " + errno_text(err);
    return -1;
}

// What runs that did not finish left (with the lock held, no other run is
// writing one; one with this run's number too, or a link planted there),
// each removed with a note.
void remove_stale() {
    DIR* d = ::opendir(".");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(kTempPrefix, 0) != 0) continue;
        std::string pid = name.substr(sizeof kTempPrefix - 1);
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) stale.push_back(name);
    }
    ::closedir(d);
    std::sort(stale.begin(), stale.end());
    for (const std::string& name : stale) {
        if (::unlink(name.c_str()) == 0) note("removed " + name + ", left by a run that did not finish");
        else note("cannot remove " + name + ": " + errno_text(errno));
    }
}

// ---- The new file ---------------------------------------------------------------------

// The old index's bytes into the new file fd; why when they are not all there.
bool copy_into(int fd, const std::string& from, std::string& why) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "cannot read " + from + ": " + errno_text(errno);
        return false;
    }
    std::vector<char> buf(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "cannot read " + from + ": " + errno_text(errno);
            ok = false;
        } else if (got > 0 && !library_write_all(fd, buf.data(), size_t(got))) {
            why = "cannot copy " + from + ": " + errno_text(errno);
            ok = false;
        }
        if (got <= 0) break;
        if (!ok) break;
    }
    ::close(in);
    return ok;
}

// The new index, made at temp (created here, exclusively) from the old
// one's copy or from nothing, synced and checked: "" when it is ready for
// the rename, why otherwise (damaged when what it started from was).
std::string make_new(const std::string& temp, bool old, const std::vector<const Wanted*>& todo,
                     const std::vector<long long>& drop, Counts& counts, bool& damaged) {
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + temp + ": " + errno_text(errno);
    std::string why;
    bool ok = !old || copy_into(fd, quibra::kIndexFile, why);
    if (ok) {
        Db db(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        ok = db && (old || create_tables(db)) && write_changes(db, todo, drop, counts) && db.close();
        if (!ok) why = db.error();
        if (!ok && db.get())
            damaged = sqlite3_errcode(db.get()) == SQLITE_CORRUPT || sqlite3_errcode(db.get()) == SQLITE_NOTADB;
    }
    if (ok && !check_whole(temp, why)) ok = false, damaged = true;
    if (ok && ::fsync(fd) != 0) {
        why = "cannot sync " + temp + ": " + errno_text(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        why = "cannot write " + temp + ": " + errno_text(errno);
        ok = false;
    }
    return ok ? "" : why.empty() ? "cannot write " + temp : why;
}

}  // namespace

int library_index(int argc, char** argv) {
    if (argc > 1) return fail("unknown argument '" + std::string(argv[1]) + "' (it takes none)");
    PCFile* idx = pc_fopen("quibra.idx", "rt");
    if (!idx) return fail("quibra.idx cannot be opened (run it in the door's working directory)");
    std::string why;
    if (take_lock(why) < 0) {  // held until the tool ends
        pc_fclose(idx);
        return fail(why);
    }
    const std::string path = quibra::kIndexFile;
    const std::string temp = kTempPrefix + std::to_string(::getpid());
    remove_stale();
    int missing = 0;
    Counts counts;
    std::vector<Wanted> wanted = wanted_files(index_dirs(idx), missing, counts.left_out);
    pc_fclose(idx);

    std::unordered_map<std::string, Held> held;
    struct stat st {};
    bool old = ::stat(path.c_str(), &st) == 0;
    if (old && !held_files(path, held, why)) {
        note("quibra.db: " + why + "; made anew");
        old = false;
    }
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

    library_writing(temp.c_str());  // a signal from here on removes it
    bool damaged = false;
    const int listed_out = counts.left_out;
    why = make_new(temp, old, todo, drop, counts, damaged);
    if (damaged && old) {
        // The old index was damaged where only the changes or the check
        // read it: all anew.
        note("quibra.db: " + why + "; made anew");
        ::unlink(temp.c_str());
        counts = Counts{0, 0, 0, listed_out, 0};
        todo.clear();
        for (const Wanted& w : wanted) todo.push_back(&w);
        why = make_new(temp, false, todo, {}, counts, damaged);
    }
    if (why.empty() && std::rename(temp.c_str(), path.c_str()) != 0)
        why = "cannot put the new index in place: " + errno_text(errno);
    if (!why.empty()) {
        ::unlink(temp.c_str());
        library_written(temp.c_str());
        return fail(why + "; quibra.db is as it was");
    }
    library_written(temp.c_str());
    if (int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);  // the rename on the disk too; the index is in place either way
        ::close(dir);
    }
    std::printf("quibra.db: %zu files (%zu indexed, %.1f MB; %zu unchanged; %zu removed; %d missing",
                counts.kept + counts.added, counts.added, counts.megabytes, counts.kept, counts.removed, missing);
    if (counts.left_out) std::printf("; %d left out", counts.left_out);
    std::printf(")\n");
    return 0;
}
