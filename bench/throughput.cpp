// Bytes per second of door output through TDPutch to a socketpair line,
// beside cat of the same bytes into a socketpair, in one run.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

// Reads from fd until `want` bytes have come; returns when done.
std::thread drain(int fd, size_t want, std::atomic<size_t>& got) {
    return std::thread([fd, want, &got] {
        char buf[65536];
        while (got < want) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got += size_t(n);
        }
    });
}

double port_read_ns = 0;
volatile uint8_t port_sink;

double door_rate(const std::string& text) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pc::Settings s;
    s.console = pc::ConsoleKind::None;
    pc::boot_machine(s);
    reset_kit();
    attach_fd_line(1, sv[0]);
    UIInitialize();
    open_call(38400);
    size_t wire = text.size();
    for (char c : text) wire += c == '\n';  // each LF goes out as LF CR
    std::atomic<size_t> got{0};
    auto start = Clock::now();
    std::thread reader = drain(sv[1], wire, got);
    for (unsigned char c : text) TDPutch(c);
    pc::machine().flush();
    while (got < wire) pc_delay(1);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    // The floor under the per-byte sequence: one read of the line status.
    constexpr int kReads = 5'000'000;
    auto reads = Clock::now();
    for (int i = 0; i < kReads; ++i) port_sink = pc_inportb(0x3FD);
    port_read_ns = std::chrono::duration<double, std::nano>(Clock::now() - reads).count() / kReads;
    TDCommClose();
    return double(wire) / secs;
}

double cat_rate(const std::string& text) {
    char path[] = "/tmp/quibra-bench-XXXXXX";
    int fd = mkstemp(path);
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return 0;
    close(fd);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::atomic<size_t> got{0};
    auto start = Clock::now();
    std::thread reader = drain(sv[1], text.size(), got);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[0], 1);
        execlp("cat", "cat", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[0]);
    reader.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    waitpid(pid, nullptr, 0);
    unlink(path);
    return double(text.size()) / secs;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 8;
    std::string text = sample_text(mb << 20);
    double door = door_rate(text);
    double cat = cat_rate(text);
    std::printf("door output (TDPutch to a socketpair line): %8.1f MB/s\n", door / 1e6);
    std::printf("cat of the same bytes into a socketpair:    %8.1f MB/s\n", cat / 1e6);
    std::printf("ratio door / cat:                           %8.3f\n", door / cat);
    std::printf("door time per byte:                         %8.1f ns\n", 1e9 / door);
    std::printf("one port read (LSR) on its own:             %8.1f ns\n", port_read_ns);
    std::fflush(stdout);
    std::_Exit(0);
}
