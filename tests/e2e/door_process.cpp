/*
 * Starts the door in a child process and gives the test the other end of its terminal, pipes or
 * socket. Each way of starting it forks and ends in exec_door, which builds a fixed environment
 * before the child becomes the program. PtyDoor also feeds what it reads into a screen view, so
 * its waits look at the screen rather than the byte stream. The spawn functions return a process
 * id to be waited for and descriptors the test must close. The remaining helpers write sample node
 * files and supply loopback sockets and pty masters.
 */
#include "door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Runs in the forked child and does not return: any failure ends in _exit(127), which skips the
// exit handlers and buffers copied from the test process. A wrapper comes before the program in
// argv; when it ends in "sh -c script sh", the last "sh" becomes $0 and the door with its
// arguments becomes "$@".
[[noreturn]] void exec_door(const DoorRun& run, const std::vector<std::string>& wrapper = {}) {
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
    clearenv();
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    setenv("HOME", "/tmp", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("TERM", "xterm-256color", 1);
    // Set last and with overwrite, so a run can replace the defaults above.
    for (const auto& [k, v] : run.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : wrapper) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

}  // namespace

PtyDoor::PtyDoor(const DoorRun& run) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) exec_door(run);
    tcgetattr(master_, &start_termios_);
    // Non-blocking, so that pump() can read until nothing is left and send() notices a full
    // terminal instead of hanging in write.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyDoor::~PtyDoor() {
    // A status of 0 or more means wait_exit() has already reaped the child; its number may by then
    // belong to another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyDoor::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
        if (n > 0) off += size_t(n);
        else pump(10);
    }
}

bool PtyDoor::pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, size_t(n));
        view_.feed(buf, size_t(n));
    }
    return true;
}

bool PtyDoor::wait_for(const std::string& text, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (screen().find(text) != std::string::npos) {
            // The rest of that screen is on its way: take it in until the
            // door has been quiet for a moment.
            while (pump(150)) {
            }
            return true;
        }
        pump(20);
    }
    return false;
}

// Pumps while it waits, since a door blocked on a full terminal would not reach its exit. The raw
// status is kept, so a later call returns the same code at once. Exit code 3 gives 3, and an end
// by SIGTERM (15) gives 143; -1 means time ran out, and the door is left running.
int PtyDoor::wait_exit(int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (status_ < 0 && Clock::now() < end) {
        pump(20);
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    if (status_ < 0) return -1;
    pump(50);  // what was written last
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void PtyDoor::terminate() const { kill(pid_, SIGTERM); }

termios PtyDoor::termios_now() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

// Gives -1 for the default colour and -2 for one that is not in the palette. Bold lifts the first
// eight colours to their bright half: bold 3 gives 11, while 11 stays 11.
int cell_fg(const VTermScreenCell& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c.fg)) return c.fg.indexed.idx + ((c.attrs.bold && c.fg.indexed.idx < 8) ? 8 : 0);
    return -2;
}

int cell_bg(const VTermScreenCell& c) {
    if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c.bg)) return c.bg.indexed.idx;
    return -2;
}

PipeResult run_with_pipes(const DoorRun& run, const std::string& input, int timeout_ms) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        exec_door(run);
    }
    close(in[0]);
    // The door must hold the only write end, or the read below would not see the end of output
    // when it exits.
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        throw std::runtime_error("write failed");
    // The door sees the end of its input only once this end is closed.
    close(in[1]);
    PipeResult r{"", -1};
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) {
            // The output so far is still returned, and the code becomes 128 + 9 = 137.
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, left) <= 0) continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
    }
    close(out[0]);
    int st;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

pid_t spawn_door(const DoorRun& run, const std::vector<std::pair<int, int>>& fds) { return spawn_door(run, fds, {}); }

pid_t spawn_door(const DoorRun& run, const std::vector<std::pair<int, int>>& fds,
                 const std::vector<std::string>& wrapper) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDWR);
    // Standard input and output go to /dev/null, while standard error stays the test's own unless
    // fds maps something onto 2.
    dup2(null, 0);
    dup2(null, 1);
    place_descriptors(fds);
    exec_door(run, wrapper);
}

void place_descriptors(const std::vector<std::pair<int, int>>& fds) {
    // Move the sources out of the way first, so that no mapping overwrites another's source.
    std::vector<std::pair<int, int>> moved;
    // With {7, 8} and {8, 7}, a direct dup2 onto 8 would lose the second source. Copies from 100
    // up avoid that, and the loop below closes them again along with whatever else the test had
    // open, such as its own end of the line.
    for (auto [from, to] : fds) moved.push_back({fcntl(from, F_DUPFD, 100), to});
    for (auto [from, to] : moved) dup2(from, to);
    for (int fd = 3; fd < 1024; ++fd) {
        bool keep = false;
        for (auto [from, to] : fds) keep = keep || fd == to;
        if (!keep) close(fd);
    }
}

// Reaps the door, so call it once for each process id. It reads none of the door's output. A door
// still running at the deadline is killed and reported as -1, apart from any real exit code.
int wait_door(pid_t pid, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int st;
    while (Clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

std::string remote_door_sys(const std::string& name, int port, long rate) {
    // clang-format off
    const std::vector<std::string> lines = {
        "COM" + std::to_string(port) + ":", std::to_string(rate), "8", "1", std::to_string(rate), "Y", "N", "Y", "Y",
        name, "Leeds", "1", "2", "", "20", "1", "01/01/26", "3600", "60", "GR", "23", "Y", "1", "1", "01/01/99", "1",
        "Z", "0", "0", "0", "0", "01/01/01", "C:\\", "C:\\", "Sysop", "caller"};
    // clang-format on
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

void write_sample_node(const TempDir& dir, const std::string& caller, long rate) {
    // The tree is copied first, so that the two files written next replace any of the same name
    // from the examples.
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n0\n");
    dir.write("node1/DOOR.SYS", remote_door_sys(caller, 1, rate));
}

RemoteDoor spawn_remote(const TempDir& dir, const std::vector<std::string>& args,
                        std::map<std::string, std::string> env, std::vector<std::pair<int, int>> fds) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair failed");
    // emplace leaves an existing entry alone, so a test can pass its own console or port setting.
    // Descriptor 7 here has to match the mapping below.
    env.emplace("PC_CONSOLE", "none");
    env.emplace("PC_COM1", "fd:7");
    fds.insert(fds.begin(), {sv[1], 7});
    pid_t pid = spawn_door(DoorRun{args, env, dir.path()}, fds);
    // Only the door keeps this end, so the test reads an end of line when the door is gone.
    close(sv[1]);
    return {pid, sv[0]};
}

// Adds a second channel to spawn_remote: bytes written to the returned key descriptor reach the
// door on descriptor 8, and SHELL names the script written here, which needs its execute bit. Both
// settings override those in env.
SysopDoor spawn_with_sysop(const TempDir& dir, const std::string& shell, std::map<std::string, std::string> env) {
    dir.write("shell.sh", shell);
    chmod(dir.file("shell.sh").c_str(), 0755);
    int keys[2];
    if (pipe(keys) != 0) throw std::runtime_error("pipe failed");
    env["PC_KEYS"] = "fd:8";
    env["SHELL"] = dir.file("shell.sh");
    RemoteDoor door = spawn_remote(dir, {"door.cfg"}, env, {{keys[0], 8}});
    close(keys[0]);
    return {door.pid, door.line, keys[1]};
}

int free_tcp_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one and getsockname tells
    // which. It is only free until someone binds it, as the socket is closed again here.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Returns a listening socket the test must close, and its system-chosen port through the
// reference. The address length differs by family, so it is set beside each address.
int loopback_listener(int& port, int family, int backlog) {
    int l = socket(family, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a4;
    }
    bind(l, reinterpret_cast<sockaddr*>(&a), len);
    listen(l, backlog);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return l;
}

void tcp_pair(int fds[2]) {
    int port = 0;
    int l = loopback_listener(port);
    // Connecting before accepting works in one thread, because the system completes the connection
    // in the listener's backlog.
    fds[0] = connect_tcp(port);
    fds[1] = accept(l, nullptr, nullptr);
    close(l);
}

int new_pty_master() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return -1;
    // The slave side can't be opened until both of these have succeeded.
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    return master;
}

int connect_tcp(int port) {
    // The server may still be starting, so it tries 250 times with 20 ms between, about 5 seconds,
    // with a new socket each time; then it returns -1.
    for (int i = 0; i < 250; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(20000);
    }
    return -1;
}
