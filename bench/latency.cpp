// From a caller's key to the door's first response byte: the real door on
// a socketpair line, a key that opens a directory and one that leaves it,
// timed many times; median and 99th percentile, beside a plain echo process
// on the same kind of socketpair.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads until the line has been quiet for quiet_ms; false when it closed.
bool settle(int fd, int quiet_ms) {
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, quiet_ms) > 0)
        if (read(fd, buf, sizeof buf) <= 0) return false;
    return true;
}

double first_byte_us(int fd, char key) {
    auto start = Clock::now();
    if (write(fd, &key, 1) != 1) return -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figures {
    double median = 0, p99 = 0;
    size_t keys = 0;
};

Figures figures(std::vector<double> us) {
    Figures f;
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    f.keys = us.size();
    f.median = us[us.size() / 2];
    f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return f;
}

std::vector<double> time_keys(int fd, int rounds) {
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i)
        for (char key : {'a', ' '}) {
            double t = first_byte_us(fd, key);
            if (t < 0) return us;
            us.push_back(t);
            settle(fd, 20);
        }
    return us;
}

// The least a program can do: each byte back as it comes.
pid_t start_echo(int fd, int caller_end) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(caller_end);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0 || write(fd, buf, size_t(n)) != n) _exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: latency QUIBRA EXAMPLES_COPY [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(argv[2]) != 0) _exit(127);
        dup2(sv[1], 7);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close(sv[0]);
        setenv("PC_COM1", "fd:7,cp437", 1);  // a terminal of the BBS kind: no probe to wait for
        setenv("PC_CONSOLE", "none", 1);
        execl(argv[1], argv[1], "-d", "remote", "door.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    settle(sv[0], 500);
    Figures door = figures(time_keys(sv[0], rounds));
    close(sv[0]);
    waitpid(pid, nullptr, 0);

    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t echo = start_echo(sv[1], sv[0]);
    close(sv[1]);
    Figures plain = figures(time_keys(sv[0], rounds));
    close(sv[0]);
    waitpid(echo, nullptr, 0);

    if (!door.keys) {
        std::printf("no response from the door\n");
        return 1;
    }
    std::printf("key to first response byte, %zu keys each:\n", door.keys);
    std::printf("  door   median %5.0f us, 99th percentile %5.0f us\n", door.median, door.p99);
    std::printf("  echo   median %5.0f us, 99th percentile %5.0f us\n", plain.median, plain.p99);
    std::printf("  ratio door / echo at the 99th percentile: %.2f\n", plain.p99 > 0 ? door.p99 / plain.p99 : 0);
}
