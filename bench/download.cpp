// The CPU a download costs the door: the real door on a socketpair line,
// the caller's rz receiving the first file of the first directory again
// and again from the reader. The door's own CPU time (its schedstat, in
// nanoseconds: the transfer program's is its own) from the key to the page
// drawn again, the median and the worst; then the whole call's user and
// system time as wait4 reports it for the door (its transfers included).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads until the line has been quiet for quiet_ms; false when it closed.
bool settle(int fd, int quiet_ms, std::string* got = nullptr) {
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, quiet_ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        if (got) got->append(buf, size_t(n));
    }
    return true;
}

// Reads until `text` has come; false when the line closed or 15 s passed.
bool wait_for(int fd, const std::string& text) {
    std::string got;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (got.find(text) == std::string::npos) {
        if (poll(&p, 1, 15000) <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
    }
    return true;
}

long long cpu_ns(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    f >> ns;
    return ns;
}

bool copy(int from, int to) {
    char buf[8192];
    ssize_t n = read(from, buf, sizeof buf);
    for (ssize_t off = 0; n > 0 && off < n;) {
        ssize_t w = write(to, buf + off, size_t(n - off));
        if (w <= 0) return false;
        off += w;
    }
    return n > 0;
}

// rz in dir on the line until it ends; its exit code.
int receive(int line, const char* dir) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(126);
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(sv[0]);
        execlp("rz", "rz", "-b", "-y", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    int st = 0;
    bool rz_open = true;
    while (waitpid(pid, &st, WNOHANG) != pid) {
        pollfd p[2] = {{line, POLLIN, 0}, {rz_open ? sv[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        if (p[0].revents && !copy(line, sv[0])) break;
        if (p[1].revents) rz_open = copy(sv[0], line);
    }
    while (rz_open && copy(sv[0], line)) {
    }
    close(sv[0]);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: download QUIBRA EXAMPLES_COPY INBOX [DOWNLOADS]\n");
        return 2;
    }
    int downloads = argc > 4 ? std::atoi(argv[4]) : 10;
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(argv[2]) != 0) _exit(127);
        dup2(sv[1], 7);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);  // the transfer's progress
        close(sv[0]);
        setenv("PC_COM1", "fd:7,cp437", 1);
        setenv("PC_CONSOLE", "none", 1);
        execl(argv[1], argv[1], "-d", "remote", "door.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    int line = sv[0];
    settle(line, 500);
    // The first directory, its first file in the reader.
    for (const char* key : {"a", "a"})
        if (write(line, key, 1) != 1 || !settle(line, 300)) return 1;
    std::vector<double> ms;
    for (int i = 0; i < downloads; ++i) {
        long long before = cpu_ns(pid);
        if (write(line, "d", 1) != 1 || !wait_for(line,
                                                  "**\x18"
                                                  "B00")) {
            std::printf("no transfer began\n");
            return 1;
        }
        if (receive(line, argv[3]) != 0) {
            std::printf("rz failed\n");
            return 1;
        }
        settle(line, 1000);  // the purge after it, the page again
        ms.push_back(double(cpu_ns(pid) - before) / 1e6);
    }
    for (const char* key : {"s", "x", "x"})
        if (write(line, key, 1) == 1) settle(line, 300);
    close(line);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    std::sort(ms.begin(), ms.end());
    std::printf(
        "the door's CPU for one download (of %d, from the key to the page again): median %.1f ms, worst %.1f ms\n",
        downloads, ms[ms.size() / 2], ms.back());
    std::printf("the whole call (wait4: the door and its transfers): user %.3f s, system %.3f s\n",
                double(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
                double(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6);
}
