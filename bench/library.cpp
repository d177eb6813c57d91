// The library's search, side by side in one run: quibra-library index from
// nothing and again with nothing changed; for each word, the first page of
// hits on the caller's line (from the Enter that ends the word to the last
// byte of the page), beside the same FTS5 query through the sqlite3 shell, the
// same query in this process (SQLite's own cost: open, run, close) and
// grep -r -i -F -l over the same tree, the runs interleaved; and the memory
// of an idle node with the index open and without it.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proc_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Run {
    double wall, cpu;  // seconds
    int code;
};

// A program to its end, its output to /dev/null; wall and CPU time.
Run run(const std::vector<std::string>& args, const std::string& cwd) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    double cpu =
        double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return {seconds_since(start), cpu, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

struct Door {
    pid_t pid;
    int line;
    std::string seen;
};

Door start_door(const std::string& quibra, const std::string& dir) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(sv[1], 7);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        for (int fd = 3; fd < 1024; ++fd)  // no other door's line
            if (fd != 7) close(fd);
        setenv("PC_COM1", "fd:7,cp437", 1);
        setenv("PC_CONSOLE", "none", 1);
        execl(quibra.c_str(), quibra.c_str(), "-d", "remote", "door.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    return {pid, sv[0], {}};
}

// Reads until the line has brought text (kept from the last send on).
bool wait_for(Door& d, const std::string& text, int timeout_ms = 60000) {
    char buf[65536];
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (d.seen.find(text) == std::string::npos) {
        pollfd p{d.line, POLLIN, 0};
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        ssize_t n = read(d.line, buf, sizeof buf);
        if (n <= 0) return false;
        d.seen.append(buf, size_t(n));
    }
    return true;
}

void send(Door& d, const std::string& keys) {
    d.seen.clear();
    if (write(d.line, keys.data(), keys.size()) != ssize_t(keys.size())) std::perror("write");
}

// The page's last bytes: its prompt and the blank line after it.
const char kPageEnd[] = "<X> Main Menu\n\r\n\r";

double door_query(Door& d, const std::string& word) {
    send(d, "s");
    if (!wait_for(d, "Search the library for: ")) return -1;
    send(d, word);
    if (!wait_for(d, word)) return -1;  // echoed
    auto start = Clock::now();
    send(d, "\r");
    if (!wait_for(d, kPageEnd)) return -1;
    double t = seconds_since(start);
    send(d, "x");
    if (!wait_for(d, "Exit from Quibra")) return -1;
    return t;
}

struct Stats {
    double median, p99;
};

Stats stats(std::vector<double> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// The caller's words as the door queries them: each a string in double quotes.
std::string fts_query(const std::string& words) {
    std::string q, w;
    for (size_t i = 0; i <= words.size(); ++i) {
        if (i < words.size() && words[i] != ' ') {
            w += words[i];
            continue;
        }
        if (!w.empty()) q += (q.empty() ? "\"" : " \"") + w + "\"";
        w.clear();
    }
    return q;
}

std::string shell_query(const std::string& words, int ndirs) {
    std::string sql =
        "SELECT d.path, f.name FROM texts CROSS JOIN files f ON f.id = texts.rowid CROSS JOIN dirs d ON d.id = f.dir"
        " WHERE texts MATCH '" +
        fts_query(words) + "' AND d.path IN (";
    for (int i = 1; i <= ndirs; ++i) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "%s'texts\\d%02d'", i > 1 ? ", " : "", i);
        sql += dir;
    }
    return sql + ") ORDER BY rank LIMIT 11";
}

// The shell's query in this process, on the index opened as the door opens
// it; its wall time, -1 when it fails.
double in_process(const std::string& dir, const std::string& sql) {
    auto start = Clock::now();
    sqlite3* db = nullptr;
    std::string uri = "file:" + dir + "/quibra.db?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* st = nullptr;
    int rows = 0, rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rc == SQLITE_OK && rows > 0 ? seconds_since(start) : -1;
}

// How many files hold the words, as the index has it.
int count_of(const std::string& dir, const std::string& words) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2((dir + "/quibra.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM texts WHERE texts MATCH ?1", -1, &st, nullptr) == SQLITE_OK) {
            std::string q = fts_query(words);
            sqlite3_bind_text(st, 1, q.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: library QUIBRA QUIBRA_LIBRARY LIBRARY_DIR ROUNDS WORD...\n");
        return 2;
    }
    std::string quibra = argv[1], tool = argv[2], dir = argv[3];
    int rounds = std::atoi(argv[4]);
    std::vector<std::string> words(argv + 5, argv + argc);

    double megabytes = 0;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/texts"))
        if (e.is_regular_file()) {
            megabytes += double(e.file_size()) / 1e6;
            ++files;
        }
    std::printf("the library: %zu files, %.1f MB of text, in 16 directories\n", files, megabytes);

    fs::remove(dir + "/quibra.db");
    Run first = run({tool, "index"}, dir);
    Run again = run({tool, "index"}, dir);
    if (first.code != 0 || again.code != 0) {
        std::printf("quibra-library index failed\n");
        return 1;
    }
    std::printf(
        "quibra-library index from nothing: %.1f s, %.1f MB/s (CPU %.1f s, %.1f MB/s of CPU time); index %.0f MB\n",
        first.wall, megabytes / first.wall, first.cpu, megabytes / first.cpu,
        double(fs::file_size(dir + "/quibra.db")) / 1e6);
    std::printf("quibra-library index again, nothing changed: %.2f s\n", again.wall);

    // Memory first, before any search has touched the index: one node of
    // each kind, then eight of each (what they share is shared out).
    double pss_without[2], pss_with[2];
    const int kGroups[] = {1, 8};
    for (int g = 0; g < 2; ++g) {
        std::vector<Door> plain, indexed;
        fs::rename(dir + "/quibra.db", dir + "/quibra.db.away");
        bool up = true;
        for (int i = 0; i < kGroups[g]; ++i) {
            plain.push_back(start_door(quibra, dir));
            up = wait_for(plain.back(), "Exit from Quibra") && up;
        }
        fs::rename(dir + "/quibra.db.away", dir + "/quibra.db");
        for (int i = 0; i < kGroups[g]; ++i) {
            indexed.push_back(start_door(quibra, dir));
            up = wait_for(indexed.back(), "Search the library") && up;
        }
        if (!up) {
            std::printf("no menu from the door\n");
            return 1;
        }
        sleep(1);
        pss_without[g] = pss_with[g] = 0;
        for (Door& d : plain) pss_without[g] += pss_kb(d.pid) / kGroups[g];
        for (Door& d : indexed) pss_with[g] += pss_kb(d.pid) / kGroups[g];
        for (auto* group : {&plain, &indexed})
            for (Door& d : *group) {
                close(d.line);
                waitpid(d.pid, nullptr, 0);
            }
    }
    Door door = start_door(quibra, dir);
    if (!wait_for(door, "Search the library")) return 1;

    std::printf("first page of hits, %d runs each, interleaved (grep one run in five):\n", rounds);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // as the door
    std::printf("  %-12s %7s %22s %22s %22s %22s %10s %10s %10s\n", "word", "files", "door median / p99 ms",
                "sqlite3 median / p99", "in-process median/p99", "grep median / p99", "p99/grep", "p99/sqlite3",
                "p99/in-pr.");
    for (const std::string& w : words) {
        std::vector<double> d, s, g, in;
        door_query(door, w);  // warm
        std::string sql = shell_query(w, 16);
        for (int i = 0; i < rounds; ++i) {
            double t = door_query(door, w);
            if (t < 0) {
                std::printf("the door did not answer for %s\n", w.c_str());
                return 1;
            }
            d.push_back(t * 1000);
            s.push_back(run({"sqlite3", "quibra.db", sql}, dir).wall * 1000);
            double p = in_process(dir, sql);
            if (p < 0) {
                std::printf("the query in this process failed for %s\n", w.c_str());
                return 1;
            }
            in.push_back(p * 1000);
            if (i % 5 == 0) g.push_back(run({"grep", "-r", "-i", "-F", "-l", w, "texts"}, dir).wall * 1000);
        }
        int matches = count_of(dir, w);
        Stats ds = stats(d), ss = stats(s), is = stats(in), gs = stats(g);
        std::printf("  %-12s %7d %10.2f / %8.2f %10.2f / %8.2f %10.2f / %8.2f %10.1f / %8.1f %10.4f %10.2f %10.2f\n",
                    w.c_str(), matches, ds.median, ds.p99, ss.median, ss.p99, is.median, is.p99, gs.median, gs.p99,
                    ds.p99 / gs.median, ds.p99 / ss.median, ds.p99 / is.median);
    }
    double pss_after = pss_kb(door.pid);
    for (int g = 0; g < 2; ++g)
        std::printf(
            "memory of an idle node (PSS), %d node(s) of each kind: %.0f kB without an index, %.0f kB with it "
            "open (%+.0f kB)\n",
            kGroups[g], pss_without[g], pss_with[g], pss_with[g] - pss_without[g]);
    std::printf("the node that searched, idle at the menu afterwards: %.0f kB\n", pss_after);
    close(door.line);
    waitpid(door.pid, nullptr, 0);
    return 0;
}
