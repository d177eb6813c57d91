// Time for the reader's search to find a line near the end of a 50 MB text
// file, beside grep -i -F -m1 on the same file, in one run.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine.h"
#include "quibra.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kNeedle = "Kittiwake";

std::string make_file(size_t megabytes) {
    std::string path = "/tmp/quibra-search-" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    size_t written = 0;
    for (size_t i = 0; written < (megabytes << 20); ++i) {
        char line[96];
        int n = std::snprintf(line, sizeof line, "%6zu Jan 1985: wind north-east force %zu, low cloud. GULL in.\r\n", i,
                              i % 9);
        std::fwrite(line, 1, size_t(n), f);
        written += size_t(n);
    }
    std::fprintf(f, "The day the kittiwake came back to the harbour.\r\nEnd.\r\n");
    std::fclose(f);
    return path;
}

double door_search(const std::string& path) {
    pc::Settings s;
    s.console = pc::ConsoleKind::None;
    pc::boot_machine(s);
    UIInitialize();
    TDMinutesLeft = 2000;  // more than a day: the search's look at the call finds time left
    quibra::textfile = pc_fopen(path.c_str(), "rt");
    quibra::pointer = 0;
    std::strcpy(quibra::fname[0], "BIG.TXT");
    for (const char* p = kNeedle; *p; ++p) pc::machine().keyboard.push(pc::key_for_char(uint8_t(*p)));
    pc::machine().keyboard.push(pc::key_for_char(13));
    auto start = Clock::now();
    quibra::dosearch();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!std::strstr(quibra::string, "KITTIWAKE")) std::printf("the search did not find the line\n");
    pc_fclose(quibra::textfile);
    return secs;
}

double grep_search(const std::string& path) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execlp("grep", "grep", "-i", "-F", "-m1", kNeedle, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 50;
    std::string path = make_file(mb);
    double door = door_search(path);
    double grep = grep_search(path);
    std::printf("search of a %zu MB file, match near the end\n", mb);
    std::printf("dosearch:            %8.3f s\n", door);
    std::printf("grep -i -F -m1:      %8.3f s\n", grep);
    std::printf("ratio dosearch/grep: %8.1f\n", door / grep);
    std::remove(path.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
