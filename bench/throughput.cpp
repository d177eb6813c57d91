// Door output through TDPutch to a socketpair line, beside cat of the same
// bytes into a socketpair: runs of the two in turn, and the medians. The
// door's CPU is the process's less the thread that drains the line.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kit_state.h"
#include "tdoor.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string sample_text(size_t bytes) {
    static const char* words[] = {"harbour", "light", "north", "wind", "force", "clear", "squalls", "fog", "in", "out"};
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) {
        s += words[(i * 7) % 10];
        s += (i % 11 == 10) ? '\n' : ' ';
    }
    s.resize(bytes);
    return s;
}

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads from fd until `want` bytes have come; returns when done, with the
// CPU the reading thread took in cpu.
std::thread drain(int fd, size_t want, std::atomic<size_t>& got, double& cpu) {
    return std::thread([fd, want, &got, &cpu] {
        double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        char buf[65536];
        while (got < want) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got += size_t(n);
        }
        cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    });
}

double port_read_ns = 0;
int line_status_reads = 5'000'000;
volatile uint8_t port_sink;

// Named apart, so that callgrind counts what each costs (bench/instructions).
__attribute__((noinline)) void put_text(const std::string& text) {
    for (unsigned char c : text) TDPutch(c);
}
__attribute__((noinline)) void read_line_status(int n) {
    for (int i = 0; i < n; ++i) port_sink = pc_inportb(0x3FD);
}

struct Run {
    double rate;          // bytes a second, as the reader gets them
    double cpu_per_byte;  // seconds
};

Run door_run(const std::string& text) {
    pc::Settings s;
    s.console = pc::ConsoleKind::None;
    pc::boot_machine(s);  // first: the machine before it closes its line's descriptor
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    reset_kit();
    attach_fd_line(1, sv[0]);
    UIInitialize();
    open_call(38400);
    size_t wire = text.size();
    for (char c : text) wire += c == '\n';  // each LF goes out as LF CR
    std::atomic<size_t> got{0};
    double drain_cpu = 0;
    auto start = Clock::now();
    double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread reader = drain(sv[1], wire, got, drain_cpu);
    put_text(text);
    pc::machine().flush();
    while (got < wire) pc_delay(1);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu - drain_cpu;
    // The floor under the per-byte sequence: one read of the line status.
    auto reads = Clock::now();
    read_line_status(line_status_reads);
    port_read_ns = std::chrono::duration<double, std::nano>(Clock::now() - reads).count() / line_status_reads;
    TDCommClose();
    close(sv[1]);  // sv[0] is the line's
    return {double(wire) / secs, cpu / double(text.size())};
}

Run cat_run(const std::string& path, size_t bytes) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::atomic<size_t> got{0};
    double drain_cpu = 0;
    auto start = Clock::now();
    std::thread reader = drain(sv[1], bytes, got, drain_cpu);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[0], 1);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[0]);
    reader.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    rusage use{};
    wait4(pid, nullptr, 0, &use);
    close(sv[1]);
    double cpu =
        double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    return {double(bytes) / secs, cpu / double(bytes)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--once") {
        // One door run of 1 MB and 100,000 reads of the line status, for
        // callgrind (bench/instructions).
        line_status_reads = 100'000;
        door_run(sample_text(1 << 20));
        std::_Exit(0);
    }
    size_t mb = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 32;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string text = sample_text(mb << 20);
    char path[] = "/tmp/quibra-bench-XXXXXX";
    int fd = mkstemp(path);
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return 1;
    close(fd);
    std::vector<double> door_rate, door_cpu, cat_rate, cat_cpu, reads;
    for (int i = 0; i < runs; ++i) {  // cat and the door in turn
        Run c = cat_run(path, text.size());
        cat_rate.push_back(c.rate);
        cat_cpu.push_back(c.cpu_per_byte);
        Run d = door_run(text);
        door_rate.push_back(d.rate);
        door_cpu.push_back(d.cpu_per_byte);
        reads.push_back(port_read_ns);
    }
    unlink(path);
    auto range = [](const std::vector<double>& v, double scale) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        char s[64];
        std::snprintf(s, sizeof s, "(%.2f-%.2f)", *lo * scale, *hi * scale);
        return std::string(s);
    };
    std::printf("%zu MB, %d runs of each in turn: medians (range)\n", mb, runs);
    std::printf("door output (TDPutch to a socketpair line): %8.1f MB/s %s\n", median(door_rate) / 1e6,
                range(door_rate, 1e-6).c_str());
    std::printf("cat of the same bytes into a socketpair:    %8.1f MB/s %s\n", median(cat_rate) / 1e6,
                range(cat_rate, 1e-6).c_str());
    std::printf("ratio door / median cat:                    %8.4f\n", median(door_rate) / median(cat_rate));
    std::printf("door CPU per byte:                          %8.1f ns %s\n", median(door_cpu) * 1e9,
                range(door_cpu, 1e9).c_str());
    std::printf("cat CPU per byte:                           %8.2f ns %s\n", median(cat_cpu) * 1e9,
                range(cat_cpu, 1e9).c_str());
    std::printf("one port read (LSR) on its own:             %8.1f ns %s\n", median(reads), range(reads, 1).c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
