// Many idle nodes on one machine: N real doors, each on its own socketpair
// line with no local console, left at the directory menu. Prints their total
// CPU, wake-ups and the time between two wake-ups of a node (from
// /proc/PID/task/*/schedstat), the memory of one node
// (PSS), and the worst time for every node to answer a key afterwards; then
// hangs up on every node and waits for it to end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>

#include <vector>
#include "proc_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Node {
    pid_t pid = -1;
    int fd = -1;
};

struct Usage {
    double cpu_ns = 0;
    double slices = 0;  // times the node ran: each one a wake-up
};

Usage usage_of(pid_t pid) {
    Usage u;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "schedstat");
        double on_cpu = 0, waiting = 0, slices = 0;
        if (f >> on_cpu >> waiting >> slices) {
            u.cpu_ns += on_cpu;
            u.slices += slices;
        }
    }
    return u;
}

Usage total_usage(const std::vector<Node>& nodes) {
    Usage t;
    for (const Node& n : nodes) {
        Usage u = usage_of(n.pid);
        t.cpu_ns += u.cpu_ns;
        t.slices += u.slices;
    }
    return t;
}

// Reads what every node sends until all have been quiet for quiet_ms.
void settle(std::vector<Node>& nodes, int quiet_ms) {
    std::vector<pollfd> fds;
    for (const Node& n : nodes) fds.push_back({n.fd, POLLIN, 0});
    char buf[65536];
    while (poll(fds.data(), fds.size(), quiet_ms) > 0)
        for (pollfd& p : fds)
            if (p.revents) {
                if (read(p.fd, buf, sizeof buf) <= 0) p.fd = -1;
                p.revents = 0;
            }
}

pid_t start_node(const std::string& door, const std::string& dir, int number, int line_fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (line_fd == 7) fcntl(7, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
    else dup2(line_fd, 7);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::string err = "node" + std::to_string(number) + ".err";
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err_fd, 2);
    for (int fd = 8; fd < 1024 * 64 && fd < sysconf(_SC_OPEN_MAX); ++fd) close(fd);
    setenv("PC_COM1", "fd:7,cp437", 1);
    setenv("PC_CONSOLE", "none", 1);
    std::string n = std::to_string(number);
    execl(door.c_str(), door.c_str(), "-n", n.c_str(), "-d", "remote", "door.cfg", static_cast<char*>(nullptr));
    _exit(127);
}

// What one wake-up of a process that does nothing but poll() costs on this
// machine: the floor under the door's own figure.
double bare_wake_us() {
    pid_t pid = fork();
    if (pid == 0) {
        pollfd p{-1, 0, 0};
        for (int i = 0; i < 400; ++i) poll(&p, 1, 5);
        pause();
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Usage u = usage_of(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return u.slices > 0 ? u.cpu_ns / 1e3 / u.slices : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: nodes QUIBRA EXAMPLES_COPY [NODES] [SECONDS]\n");
        return 2;
    }
    const std::string door = argv[1], dir = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 500;
    // An idle node wakes once a minute, the first time a minute after its
    // menu: the window holds two of those.
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 125;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);

    std::vector<Node> nodes;
    for (int i = 0; i < count; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            std::perror("socketpair");
            break;
        }
        Node n;
        n.pid = start_node(door, dir, i + 1, sv[1]);
        close(sv[1]);
        n.fd = sv[0];
        if (n.pid < 0) {
            std::perror("fork");
            close(sv[0]);
            break;
        }
        nodes.push_back(n);
    }
    std::printf("%zu nodes started; waiting for their menus\n", nodes.size());
    std::fflush(stdout);
    settle(nodes, 2000);

    // The window, looking at every node's count of runs five times a second:
    // each rise is a wake-up, and the time between two of one node's is its
    // period.
    Usage before = total_usage(nodes);
    auto t0 = Clock::now();
    std::vector<double> last_slices(nodes.size()), last_wake(nodes.size(), -1), periods;
    for (size_t i = 0; i < nodes.size(); ++i) last_slices[i] = usage_of(nodes[i].pid).slices;
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double now = std::chrono::duration<double>(Clock::now() - t0).count();
        for (size_t i = 0; i < nodes.size(); ++i) {
            double slices = usage_of(nodes[i].pid).slices;
            if (slices == last_slices[i]) continue;
            last_slices[i] = slices;
            if (last_wake[i] >= 0) periods.push_back(now - last_wake[i]);
            last_wake[i] = now;
        }
    }
    Usage after = total_usage(nodes);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(periods.begin(), periods.end());
    double cpu_share = (after.cpu_ns - before.cpu_ns) / 1e9 / elapsed;
    std::vector<double> pss;
    for (const Node& n : nodes) pss.push_back(pss_kb(n.pid));
    std::sort(pss.begin(), pss.end());

    // Every node answers a key: the time from sending it to the node's first
    // byte back, the worst of all.
    double worst_ms = 0;
    int answered = 0;
    for (Node& n : nodes) {
        char key = 'a';
        auto sent = Clock::now();
        if (write(n.fd, &key, 1) != 1) {
            int number = int(&n - nodes.data()) + 1;
            std::ifstream err(dir + "/node" + std::to_string(number) + ".err");
            std::string why;
            std::getline(err, why);
            std::printf("  node %d has hung up: %s\n", number, why.c_str());
            continue;
        }
        pollfd p{n.fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            std::printf("  node %d did not answer\n", int(&n - nodes.data()) + 1);
            continue;
        }
        worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        ++answered;
    }
    settle(nodes, 200);

    std::printf("%zu idle nodes for %.1f s at the menu:\n", nodes.size(), elapsed);
    std::printf("  total CPU            %.3f %% of one core (%.3f %% of 2 cores)\n", cpu_share * 100, cpu_share * 50);
    std::printf("  wake-ups             %.4f per second per node\n",
                (after.slices - before.slices) / elapsed / double(std::max<size_t>(nodes.size(), 1)));
    if (periods.empty()) std::printf("  wake-up period       (no node woke twice in the window: run longer)\n");
    else
        std::printf("  wake-up period       %.1f s (median of %zu; %.1f-%.1f s)\n", periods[periods.size() / 2],
                    periods.size(), periods.front(), periods.back());
    double slices = after.slices - before.slices;
    if (slices > 0)
        std::printf("  CPU per wake-up      %.1f us (a bare poll() wake-up here: %.1f us)\n",
                    (after.cpu_ns - before.cpu_ns) / 1e3 / slices, bare_wake_us());
    else std::printf("  CPU per wake-up      (no wake-up in the window: run longer)\n");
    std::printf("  memory (PSS)         %.2f MB per node (median; %.2f MB the largest)\n",
                pss.empty() ? 0 : pss[pss.size() / 2] / 1024, pss.empty() ? 0 : pss.back() / 1024);
    std::printf("  key to first byte    %.1f ms, the worst of %d nodes answering one after another\n", worst_ms,
                answered);

    for (Node& n : nodes) close(n.fd);  // the callers hang up
    auto deadline = Clock::now() + std::chrono::seconds(10);
    size_t ended = 0;
    for (Node& n : nodes) {
        while (waitpid(n.pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(n.pid, SIGKILL);
                waitpid(n.pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ++ended;
    }
    std::printf("%zu nodes ended\n", ended);
    return answered == int(nodes.size()) ? 0 : 1;
}
