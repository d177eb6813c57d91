// The reader's search beside grep -i -F -m1 on the same files, for a table of
// words: each row runs the two in turn, several times, and gives the median
// of each and their ratio. The words first occur at the end of a 50 MB log
// with CR LF line ends (or not at all); the last two rows search a 50 MB file
// without line ends in which one word lies only across the ends of the
// reader's 80-character pieces, so the reader finds it nowhere (grep finds it
// at once): that row is measured against an absent word in the same file.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "idle_hook.h"
#include "machine.h"
#include "quibra.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string temp_path(const char* what) {
    return "/tmp/quibra-search-" + std::to_string(getpid()) + "-" + what + ".txt";
}

// A weather log of CR LF lines; the words of the table come in its last lines.
std::string make_log(size_t megabytes) {
    std::string path = temp_path("log");
    FILE* f = std::fopen(path.c_str(), "wb");
    size_t written = 0;
    for (size_t i = 0; written < (megabytes << 20); ++i) {
        char line[96];
        int n = std::snprintf(line, sizeof line, "%6zu Jan 1985: wind north-east force %zu, low cloud. GULL in.\r\n", i,
                              i % 9);
        std::fwrite(line, 1, size_t(n), f);
        written += size_t(n);
    }
    std::fprintf(f, "The day the kittiwake came back to the harbour, force 10.\r\n");
    std::fprintf(f, "An auk, uncharacteristically far south.\r\nEnd.\r\n");
    std::fclose(f);
    return path;
}

// One line without an end: every 80-character piece ends in "ful" and the
// next begins with "mar".
std::string make_unbroken(size_t megabytes) {
    std::string path = temp_path("unbroken");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string piece = "mar";
    while (piece.size() < 77) piece += "spray over the stack ";
    piece.resize(77);
    piece += "ful";
    for (size_t written = 0; written < (megabytes << 20); written += piece.size())
        std::fwrite(piece.data(), 1, piece.size(), f);
    std::fclose(f);
    return path;
}

// The seconds dosearch takes for text from the start of the file; found is
// whether it found it.
double door_search(const std::string& path, const char* text, bool& found) {
    quibra::textfile = pc_fopen(path.c_str(), "rt");
    quibra::pointer = 0;
    quibra::string[0] = 0;
    // The keys one at a time as the door waits for them (more than the
    // keyboard's buffer holds would be lost).
    std::string keys = std::string(text) + "\r";
    size_t next = 0;
    std::optional<IdleHook> keys_as_waited(std::in_place, [&] {
        if (next < keys.size() && pc::machine().keyboard.empty())
            pc::machine().keyboard.push(pc::key_for_char(uint8_t(keys[next++])));
    });
    auto start = Clock::now();
    quibra::dosearch();  // on the virtual clock its second of "not found" takes none
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    keys_as_waited.reset();
    found = pc_ftell(quibra::textfile) != 0;
    pc_fclose(quibra::textfile);
    return secs;
}

double grep_search(const std::string& path, const char* text) {
    std::fflush(stdout);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execlp("grep", "grep", "-i", "-F", "-m1", text, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 50;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    pc::Settings s;
    s.console = pc::ConsoleKind::None;
    s.virtual_clock = true;
    pc::boot_machine(s);
    UIInitialize();
    TDMinutesLeft = 2000;  // more than a day: the search's look at the call finds time left
    std::strcpy(quibra::fname[0], "BIG.TXT");
    const std::string log = make_log(mb), unbroken = make_unbroken(mb);
    struct Row {
        const char* what;
        const std::string& file;
        const char* text;
        bool found;  // what the reader must find
    } rows[] = {
        {"short", log, "auk", true},
        {"long (20)", log, "uncharacteristically", true},
        {"rare", log, "Kittiwake", true},
        {"common (every line)", log, "force 10", true},
        {"absent", log, "puffin", false},
        {"phrase with a blank", log, "came back", true},
        {"absent, no line ends", unbroken, "puffin", false},
        {"across piece ends", unbroken, "fulmar", false},
    };
    std::printf("%zu MB files, %d runs each, door and grep in turn; medians\n", mb, runs);
    std::printf("%-22s %-22s %10s %10s %7s\n", "row", "text", "dosearch", "grep", "ratio");
    // Every run goes through the whole table, so that the rows share the
    // machine's slow and fast moments.
    const size_t n = std::size(rows);
    std::vector<std::vector<double>> door(n), grep(n);
    std::vector<bool> right(n, true);
    for (int i = 0; i < runs; ++i)
        for (size_t r = 0; r < n; ++r) {
            bool found = false;
            door[r].push_back(door_search(rows[r].file, rows[r].text, found));
            right[r] = right[r] && found == rows[r].found;
            grep[r].push_back(grep_search(rows[r].file, rows[r].text));
        }
    for (size_t r = 0; r < n; ++r) {
        double d = median(door[r]), g = median(grep[r]);
        std::printf("%-22s %-22s %8.1f ms %7.1f ms %7.2f%s\n", rows[r].what,
                    (std::string("\"") + rows[r].text + "\"").c_str(), d * 1e3, g * 1e3, d / g,
                    right[r] ? "" : "  (the reader's find is wrong)");
    }
    // The two rows of one run come one after the other: the median of their
    // ratios, run by run.
    std::vector<double> across;
    for (int i = 0; i < runs; ++i) across.push_back(door[n - 1][size_t(i)] / door[n - 2][size_t(i)]);
    std::sort(across.begin(), across.end());
    std::printf("across piece ends / absent, the same file, run by run: median %.2f (%.2f-%.2f)\n", median(across),
                across.front(), across.back());
    std::remove(log.c_str());
    std::remove(unbroken.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
