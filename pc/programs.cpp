// Running programs: found in the current directory (without regard to case)
// or on the search path, run with an argument list and never through a
// shell. A batch file, or a file without the execute bit, runs with
// /bin/sh. While a caller is on line the program's standard input and
// output are the caller's line, relayed through the line (and so through
// its telnet layer); its standard error is the sysop's console.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ascii.h"
#include "dos.h"
#include "line.h"
#include "machine.h"
#include "pc.h"

namespace pc {

namespace {

enum class RunEnd { Done, CallLost, TimeLimit };

bool is_file(const std::string& p, bool* executable) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *executable = ::access(p.c_str(), X_OK) == 0;
    return true;
}

// The host path of the program, or empty.
std::string find_program(const Machine& m, const std::string& name, bool* executable) {
    std::string here = resolve_dos_path(m, name);
    if (is_file(here, executable)) return here;
    if (name.find_first_of("/\\") != std::string::npos) return {};
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        std::string dir = dirs.substr(i, j - i);
        i = j + 1;
        if (dir.empty()) continue;
        std::string candidate = resolve_dos_path(m, dir.append("/").append(name));
        if (is_file(candidate, executable)) return candidate;
    }
    return {};
}

bool is_batch(const std::string& path) {
    return path.size() > 4 && ascii_iequal(std::string_view(path).substr(path.size() - 4), ".bat");
}

// In a child before exec: nothing of the door's but standard input, output
// and error, and the default signal actions.
void leave_only_stdio(int keep = -1) {
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep) ::close(fd);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGTTOU}) ::signal(sig, SIG_DFL);
}

void wait_for(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

constexpr int kGraceMs = 2000;      // from SIGHUP to SIGKILL
constexpr int kStragglerMs = 2000;  // the line held after the script has ended
constexpr size_t kRelayBuffer = 65536;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A process of the group that still runs (one that has ended and waits to
// be reaped by another parent does not count).
bool group_runs(pid_t group) {
    if (::kill(-group, 0) != 0) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return true;
    bool runs = false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + e->d_name + "/stat";
        char buf[512];
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (close && std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z') {
            runs = true;
            break;
        }
    }
    ::closedir(proc);
    return runs;
}

// Ends every process of the group still there: SIGHUP, a grace, SIGKILL;
// the leader is reaped if it has not been.
void end_group(pid_t group, bool* leader_reaped, int* status) {
    if (!*leader_reaped && ::waitpid(group, status, WNOHANG) == group) *leader_reaped = true;
    if (group_runs(group)) {
        ::kill(-group, SIGHUP);
        ::kill(-group, SIGCONT);  // a stopped one hears it too
        int64_t until = now_ms() + kGraceMs;
        while (now_ms() < until) {
            if (!*leader_reaped && ::waitpid(group, status, WNOHANG) == group) *leader_reaped = true;
            if (!group_runs(group)) break;
            ::usleep(20000);
        }
        ::kill(-group, SIGKILL);
    }
    if (!*leader_reaped) wait_for(group, status);
    *leader_reaped = true;
}

// Moves bytes both ways between the child's end of a socket pair and the
// line, each direction buffered so that neither waits for the other (a
// caller who floods the line cannot stall the program's output), until the
// program has ended and its end is closed. The call's end (carrier lost,
// SIGHUP or SIGTERM), the deadline, or the line still held by what the
// script left behind end the program's whole process group.
// What the program wrote, to the line as far as it takes it.
void drain(std::string& from_child, Line& line) {
    size_t sent = 0;
    while (sent < from_child.size() && line.can_output()) line.output(uint8_t(from_child[sent++]));
    from_child.erase(0, sent);
}

RunEnd relay(Machine& m, Line& line, int child_end, pid_t group, int* status, int64_t deadline_ms) {
    std::string to_child, from_child;
    bool child_open = true, reaped = false;
    int64_t ended_at = 0;
    RunEnd end = RunEnd::Done;
    for (;;) {
        if (!reaped && ::waitpid(group, status, WNOHANG) == group) {
            reaped = true;
            ended_at = now_ms();
        }
        if (reaped && !child_open && from_child.empty()) break;
        m.take_signals();
        if (!line.modem().dcd) {
            end = RunEnd::CallLost;
            break;
        }
        if (deadline_ms && m.clock.now_ms() >= deadline_ms) {
            end = RunEnd::TimeLimit;
            break;
        }
        if (reaped && now_ms() - ended_at > kStragglerMs) break;  // what is left goes with the group

        while (to_child.size() < kRelayBuffer && line.has_input()) to_child += char(line.take_input());
        drain(from_child, line);
        std::vector<pollfd> fds;
        short want = 0;
        if (child_open && from_child.empty() && line.can_output()) want |= POLLIN;
        if (child_open && !to_child.empty()) want |= POLLOUT;
        fds.push_back({child_open ? child_end : -1, want, 0});
        std::vector<Watch*> watches = line.watches();
        for (Watch* w : watches) fds.push_back({w->fd(), w->events(), 0});
        int n = ::poll(fds.data(), fds.size(), 100);
        if (n < 0 && errno != EINTR) break;
        if (child_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t r = ::read(child_end, buf, sizeof buf);
            if (r > 0) from_child.append(buf, size_t(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR)) child_open = false;
        }
        if (child_open && (fds[0].revents & POLLOUT) && !to_child.empty()) {
            ssize_t w = ::write(child_end, to_child.data(), to_child.size());
            if (w > 0) to_child.erase(0, size_t(w));
            else if (w < 0 && errno != EAGAIN && errno != EINTR) child_open = false;
        }
        for (size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents) watches[k - 1]->ready(fds[k].revents);
        drain(from_child, line);
        line.flush();
        if (!child_open) from_child.clear();
    }
    end_group(group, &reaped, status);
    line.flush();
    return end;
}

}  // namespace

}  // namespace pc

int pc_spawn(const char* program, const char* const* args, long seconds) {
    using namespace pc;
    Machine& m = machine();
    bool executable = false;
    std::string path = find_program(m, program, &executable);
    if (path.empty()) return -1;
    std::vector<std::string> argv;
    if (is_batch(path) || !executable) argv.push_back("/bin/sh");
    argv.push_back(path);
    for (const char* const* a = args; a && *a; ++a) argv.push_back(*a);

    m.flush();
    Line* line = m.caller_line();
    int sv[2] = {-1, -1};
    if (line && ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) line = nullptr;
    // Told by the child when its exec fails: the program cannot be run.
    int failed[2] = {-1, -1};
    if (::pipe2(failed, O_CLOEXEC) != 0) failed[0] = failed[1] = -1;
    if (!line) m.console->suspend();
    int err = m.console->child_stderr_fd();
    int tty = m.console->child_terminal_fd();

    pid_t pid = ::fork();
    if (pid == 0) {
        if (line) {
            // On the caller's line the program and all it starts are one
            // process group, ended together with the call.
            ::setpgid(0, 0);
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
        } else if (tty >= 0) {
            ::dup2(tty, 0);
            ::dup2(tty, 1);
        }
        if (err >= 0) ::dup2(err, 2);
        int keep = failed[1];
        pc::leave_only_stdio(keep);
        std::vector<char*> cargv;
        cargv.reserve(argv.size() + 1);
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        int e = errno;
        if (keep >= 0) {
            ssize_t ignored = ::write(keep, &e, sizeof e);
            (void)ignored;
        }
        ::_exit(127);
    }
    if (failed[1] >= 0) ::close(failed[1]);
    int status = 0;
    RunEnd end = RunEnd::Done;
    bool started = pid > 0;
    if (pid > 0) {
        if (line) ::setpgid(pid, pid);
        int e = 0;
        if (failed[0] >= 0 && ::read(failed[0], &e, sizeof e) == ssize_t(sizeof e)) started = false;
        if (line) {
            ::close(sv[1]);
            sv[1] = -1;
            fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
            int64_t deadline = seconds > 0 ? m.clock.now_ms() + int64_t(seconds) * 1000 : 0;
            // A transfer is the same byte for byte on every line.
            line->set_transparent(true);
            end = relay(m, *line, sv[0], pid, &status, deadline);
            line->set_transparent(false);
        } else {
            pc::wait_for(pid, &status);
        }
    }
    if (failed[0] >= 0) ::close(failed[0]);
    if (sv[0] >= 0) ::close(sv[0]);
    if (sv[1] >= 0) ::close(sv[1]);
    if (!line) m.console->resume();
    else m.console->redraw();  // what it wrote on standard error is gone again
    m.note_screen_change();
    m.note_progress();
    m.note_pump_due();
    if (!started) return -1;
    if (end == RunEnd::TimeLimit) return PC_SPAWN_TIME_LIMIT;
    if (end == RunEnd::CallLost) return PC_SPAWN_CALL_LOST;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int pc_host_path(const char* dospath, char* buf, size_t size) {
    pc::Machine& m = pc::machine();
    std::string host = pc::resolve_dos_path(m, dospath);
    if (host.empty() || host[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return -1;
        std::string base = cwd;
        if (host == ".") host = base;
        else host = base + (base == "/" ? "" : "/") + (host.rfind("./", 0) == 0 ? host.substr(2) : host);
    }
    if (host.size() + 1 > size) return -1;
    std::copy(host.begin(), host.end(), buf);
    buf[host.size()] = 0;
    return 0;
}

int pc_shell(void) {
    pc::Machine& m = pc::machine();
    m.flush();
    m.console->suspend();
    const char* shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";
    int tty = m.console->child_terminal_fd();
    int term = tty >= 0 ? tty : 0;
    // The shell and what it starts are a process group of their own, in
    // the foreground of the sysop's terminal while it runs.
    bool job = ::isatty(term) && ::tcgetpgrp(term) == ::getpgrp();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (job) {
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(term, ::getpid());
        }
        if (tty >= 0) {
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(tty, 2);
        }
        pc::leave_only_stdio();
        ::execl(shell, shell, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) {
        ::setpgid(pid, pid);
        bool reaped = false;
        while (!reaped) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                break;
            }
            if (pc::Machine::signal_pending()) {
                // The call is ending: the sysop is told, and the shell goes.
                static const char kNotice[] = "\r\nThe call has ended: the shell is closed.\r\n";
                ssize_t ignored = ::write(term, kNotice, sizeof kNotice - 1);
                (void)ignored;
                pc::end_group(pid, &reaped, &status);
                break;
            }
            ::usleep(20000);
        }
        pc::end_group(pid, &reaped, &status);  // nothing of it stays
    }
    if (job) {
        void (*old)(int) = ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(term, ::getpgrp());
        ::signal(SIGTTOU, old);
    }
    m.console->resume();
    m.note_screen_change();
    m.note_progress();
    m.take_signals();
    m.check_sources_now();  // a caller who hung up meanwhile shows now
    if (pid < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
