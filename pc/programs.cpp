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
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ascii.h"
#include "attach.h"
#include "dos.h"
#include "line.h"
#include "machine.h"
#include "pc.h"

namespace pc {

namespace {

enum class RunEnd { Done, CallLost, TimeLimit, Stopped };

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

// The host's processes as /proc shows them.
struct Process {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = 0;  // 'Z': ended, waiting to be reaped by its parent
};

// A process as /proc/PID/stat shows it; false when it has gone.
bool read_process(pid_t pid, Process* p) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    char buf[512];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char* close = std::strrchr(buf, ')');
    p->pid = pid;
    return close && std::sscanf(close + 1, " %c %d %d", &p->state, &p->ppid, &p->pgrp) == 3;
}

std::vector<Process> processes() {
    std::vector<Process> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        Process p;
        if (read_process(pid_t(std::atoi(e->d_name)), &p)) all.push_back(p);
    }
    ::closedir(proc);
    return all;
}

// The children of a process, as the kernel lists them for each of its
// threads; false where it does not (then only a look at every process
// tells).
bool children_of(pid_t pid, std::vector<pid_t>* out) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(dir.c_str());
    if (!tasks) return false;
    bool listed = false;
    while (dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        int fd = ::open((dir + "/" + e->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        listed = true;
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        ::close(fd);
        for (const char* c = text.c_str(); *c;) {
            char* end = nullptr;
            long child = std::strtol(c, &end, 10);
            if (end == c) break;
            out->push_back(pid_t(child));
            c = end;
        }
    }
    ::closedir(tasks);
    return listed;
}

// A process of the group that still runs (one that has ended and waits to
// be reaped by another parent does not count).
bool group_runs(pid_t group) {
    if (::kill(-group, 0) != 0) return false;
    for (const Process& p : processes())
        if (p.pgrp == group && p.state != 'Z') return true;
    return false;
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

// The processes descended from the door, by their parents in /proc: those
// that run, and the children of its own that have ended and wait to be
// reaped (a transfer's orphans come to the door, its subreaper).
struct Descendants {
    std::vector<pid_t> running, ended_children;
};

// Each process's children as the kernel lists them: the door's own few
// processes looked at, not every process of the host (a look at all of them
// after every transfer cost more than the transfer). Without those lists,
// every process by its parent.
Descendants descendants() {
    Descendants d;
    std::vector<pid_t> parents{::getpid()};
    std::vector<Process> all;
    bool listed = true;
    for (size_t i = 0; i < parents.size(); ++i) {
        std::vector<pid_t> children;
        if (listed && !children_of(parents[i], &children) && i == 0) listed = false;
        if (!listed && all.empty()) all = processes();
        std::vector<Process> found;
        if (listed) {
            for (pid_t c : children)
                if (Process p; read_process(c, &p) && p.ppid == parents[i]) found.push_back(p);
        } else {
            for (const Process& p : all)
                if (p.ppid == parents[i]) found.push_back(p);
        }
        for (const Process& p : found) {
            if (p.state != 'Z') {
                d.running.push_back(p.pid);
                parents.push_back(p.pid);
            } else if (i == 0) {
                d.ended_children.push_back(p.pid);
            }
        }
    }
    return d;
}

// Ends what a program on the caller's line leaves: its process group and
// every process descended from the door (one that left the group with
// setsid too), SIGHUP, a grace, SIGKILL; every one reaped. Once the door is
// ending on a signal (SIGHUP, SIGTERM) there is no grace: what is left after
// SIGHUP is killed at once, and a signal during the grace ends it.
void end_everything(pid_t group, bool* leader_reaped, int* status) {
    auto reap = [&] {
        if (!*leader_reaped && ::waitpid(group, status, WNOHANG) == group) *leader_reaped = true;
        for (pid_t pid : descendants().ended_children)
            if (pid != group) ::waitpid(pid, nullptr, WNOHANG);
    };
    // The door is the subreaper meanwhile: every process of the group is
    // one of its descendants.
    auto left = [&] { return !descendants().running.empty(); };
    auto signal_all = [&](int sig) {
        ::kill(-group, sig);
        for (pid_t pid : descendants().running) ::kill(pid, sig);
    };
    reap();
    bool killing = false;
    if (left()) {
        signal_all(SIGHUP);
        signal_all(SIGCONT);  // a stopped one hears it too
        for (int64_t until = now_ms() + kGraceMs; now_ms() < until && left() && !Machine::hangup_signalled();
             ::usleep(20000))
            reap();
        killing = left();
        if (killing) signal_all(SIGKILL);
    }
    if (!*leader_reaped) wait_for(group, status);
    *leader_reaped = true;
    for (int i = 0; i < 100; ++i) {
        reap();
        Descendants d = descendants();
        if (d.running.empty() && d.ended_children.empty()) break;
        // One orphaned while the group died came to the door after the
        // kill: it goes the same way.
        if (killing)
            for (pid_t pid : d.running) ::kill(pid, SIGKILL);
        ::usleep(10000);
    }
}

constexpr int kPurgeMs = 500;  // a caller's program's late frames, after the transfer

// A descriptor of a program's run as a watch of the machine's wait: what it
// waits for set before each wait, what came read after it.
class RunWatch : public Watch {
   public:
    int fd_ = -1;
    short want = 0, revents = 0;
    int fd() const override { return fd_; }
    short events() const override { return fd_ >= 0 ? want : 0; }
    void ready(short r) override { revents = r; }
};

// The program's end, which no descriptor tells, looked at every so often;
// the moment after it when what it left behind goes; and the end of the
// purge after it: all on the host's clock (the program is a real one, and
// its work is the door's: the virtual clock stands still meanwhile). The
// end and those moments end the wait when they come.
class ProgramEnd : public Watch {
   public:
    ProgramEnd(pid_t pid, int* status) : pid_(pid), status_(status) {}
    bool ended = false, reaped = false;
    int64_t purge_until = 0;  // host ms, 0 before the purge
    int fd() const override { return -1; }
    short events() const override { return 0; }
    void ready(short) override {}
    int due_in_ms() const override {
        int64_t at = purge_until ? purge_until : reaped ? -1 : ended ? ended_at_ + kStragglerMs + 1 : next_;
        if (at < 0) return -1;
        int64_t left = at - now_ms();
        return left > 0 ? int(left) : 0;
    }
    bool due() override {
        if (purge_until) return purge_over();
        if (ended) return stragglers_go();
        next_ = now_ms() + kLookMs;
        if (::waitpid(pid_, status_, WNOHANG) == pid_) {
            ended = true;
            ended_at_ = now_ms();
        }
        return ended;
    }
    // What the script left behind has held the line long enough.
    bool stragglers_go() const { return ended && !reaped && now_ms() - ended_at_ > kStragglerMs; }
    bool purge_over() const { return purge_until && now_ms() >= purge_until; }

   private:
    static constexpr int kLookMs = 100;
    pid_t pid_;
    int* status_;
    int64_t next_ = 0, ended_at_ = 0;
};

// A program on the caller's line: bytes moved both ways between the child's
// end of a socket pair and the line, each direction buffered so that
// neither waits for the other (a caller who floods the line cannot stall
// the program's output), until the program has ended and its end is
// closed. The call's end (carrier lost, SIGHUP or SIGTERM), the deadline,
// the sysop's stop key, or the line still held by what the script left
// behind end it and all it started. Its descriptors and the program's end
// are watches of the machine's wait, in which the sysop's keys and the
// attach point go on, and an attached sysop sees the program's status
// line (the last line it wrote on standard error).
class LineRun {
   public:
    LineRun(Machine& m, Line& line, pid_t group, int child_end, int status_fd, int err_fd, int* status)
        : m_(m), line_(line), group_(group), status_fd_(status_fd), err_fd_(err_fd), end_(group, status) {
        child_.fd_ = child_end;
        status_watch_.fd_ = status_fd;
        status_watch_.want = POLLIN;
        for (Watch* w : watches()) m_.add_watch(w);
    }
    ~LineRun() {
        for (Watch* w : watches()) m_.remove_watch(w);
    }
    LineRun(const LineRun&) = delete;
    LineRun& operator=(const LineRun&) = delete;

    RunEnd run(int* status, int64_t deadline_ms, BiosKey stop_key);
    // What the caller sent during the program and sends for a moment after
    // it: a late frame of the caller's transfer program, never keys.
    void purge();

   private:
    RunEnd why_not_go_on(int64_t deadline_ms, BiosKey stop_key);
    void move_bytes(int64_t until_ms);
    void take_status();
    std::vector<Watch*> watches() { return {&child_, &status_watch_, &end_}; }
    // What the program wrote, to the line as far as it takes it.
    void drain() {
        size_t sent = 0;
        while (sent < from_child_.size() && line_.can_output()) line_.output(uint8_t(from_child_[sent++]));
        from_child_.erase(0, sent);
    }

    Machine& m_;
    Line& line_;
    pid_t group_;
    int status_fd_, err_fd_;
    RunWatch child_, status_watch_;
    ProgramEnd end_;
    std::string to_child_, from_child_, status_line_, status_shown_;
    bool child_open_ = true;
};

RunEnd LineRun::why_not_go_on(int64_t deadline_ms, BiosKey stop_key) {
    m_.take_signals();
    if (!line_.modem().dcd) return RunEnd::CallLost;
    if (deadline_ms && m_.clock.now_ms() >= deadline_ms) return RunEnd::TimeLimit;
    if (stop_key && m_.take_key(stop_key)) return RunEnd::Stopped;
    return RunEnd::Done;
}

RunEnd LineRun::run(int* status, int64_t deadline_ms, BiosKey stop_key) {
    RunEnd end = RunEnd::Done;
    // The time limit is the wait's deadline on the real clock; on the
    // virtual one the program's run is work, and the clock stands still.
    int64_t until = deadline_ms && !m_.clock.is_virtual() ? deadline_ms : kNoDeadline;
    for (;;) {
        if (!end_.ended) end_.due();
        if (end_.ended && !child_open_ && from_child_.empty()) break;
        end = why_not_go_on(deadline_ms, stop_key);
        if (end != RunEnd::Done) break;
        if (end_.stragglers_go()) break;  // what is left goes with the group
        move_bytes(until);
    }
    end_everything(group_, &end_.ended, status);
    end_.reaped = true;  // never looked for again
    line_.flush();
    return end;
}

void LineRun::move_bytes(int64_t until_ms) {
    while (to_child_.size() < kRelayBuffer && line_.has_input()) to_child_ += char(line_.take_input());
    drain();
    child_.want = 0;
    if (child_open_ && from_child_.empty() && line_.can_output()) child_.want |= POLLIN;
    if (child_open_ && !to_child_.empty()) child_.want |= POLLOUT;
    if (!child_open_) child_.fd_ = -1;
    child_.revents = status_watch_.revents = 0;
    status_watch_.fd_ = status_fd_;
    m_.idle_wait(until_ms, "a program on the caller's line");
    int child_end = child_.fd_;
    if (child_open_ && (child_.revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t r = ::read(child_end, buf, sizeof buf);
        if (r > 0) from_child_.append(buf, size_t(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR)) child_open_ = false;
    }
    if (child_open_ && (child_.revents & POLLOUT) && !to_child_.empty()) {
        ssize_t w = ::write(child_end, to_child_.data(), to_child_.size());
        if (w > 0) to_child_.erase(0, size_t(w));
        else if (w < 0 && errno != EAGAIN && errno != EINTR) child_open_ = false;
    }
    if (status_watch_.revents) take_status();
    drain();
    line_.flush();
    if (!child_open_) from_child_.clear();
}

void LineRun::take_status() {
    char buf[PIPE_BUF];
    ssize_t n = ::read(status_fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) status_fd_ = -1;
        return;
    }
    // Where it went before (the sysop's console, the BBS's log), unless
    // that takes nothing now: the door never waits on it.
    pollfd out{err_fd_, POLLOUT, 0};
    if (err_fd_ >= 0 && ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT)) {
        ssize_t ignored = ::write(err_fd_, buf, size_t(n));
        (void)ignored;
    }
    for (ssize_t i = 0; i < n; ++i) {
        char c = buf[i];
        if (c == '\r' || c == '\n') {
            if (!status_line_.empty()) status_shown_ = status_line_;
            status_line_.clear();
        } else if (c >= 32 && c < 127 && status_line_.size() < 80) {
            status_line_ += c;  // printable ASCII only: nothing of it acts on the sysop's terminal
        }
    }
    const std::string& now = status_line_.empty() ? status_shown_ : status_line_;
    if (AttachPoint* a = m_.attach_point(); a && !now.empty()) a->program_status(now);
}

void LineRun::purge() {
    // The program has ended: its end of the relay and its standard error,
    // closed, would be ready at every wait. Only the line is watched now.
    child_.fd_ = status_watch_.fd_ = -1;
    end_.purge_until = now_ms() + kPurgeMs;
    for (;;) {
        while (line_.has_input()) line_.take_input();
        m_.take_signals();
        if (end_.purge_over() || !line_.modem().dcd) break;
        m_.idle_wait(kNoDeadline, "a program's late frames");
    }
}

}  // namespace

}  // namespace pc

namespace pc {

namespace {

// The child's side of pc_spawn: its descriptors, then the program. The
// exec's failure is told on `failed`.
struct ChildSetup {
    int line_end = -1;  // the caller's line, or -1
    int tty = -1;       // the local terminal when there is no line
    int err = -1;       // standard error
    int failed = -1;
};

[[noreturn]] void exec_child(const ChildSetup& c, std::vector<std::string>& argv) {
    if (c.line_end >= 0) {
        // On the caller's line the program and all it starts are one
        // process group, ended together with the call.
        ::setpgid(0, 0);
        ::dup2(c.line_end, 0);
        ::dup2(c.line_end, 1);
    } else if (c.tty >= 0) {
        ::dup2(c.tty, 0);
        ::dup2(c.tty, 1);
    }
    if (c.err >= 0) ::dup2(c.err, 2);
    leave_only_stdio(c.failed);
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    int e = errno;
    if (c.failed >= 0) {
        ssize_t ignored = ::write(c.failed, &e, sizeof e);
        (void)ignored;
    }
    ::_exit(127);
}

}  // namespace

}  // namespace pc

int pc_spawn(const char* program, const char* const* args, long seconds, unsigned stop_key) {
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
    // Its standard error read by the door for an attached sysop's view.
    int status_pipe[2] = {-1, -1};
    if (line && m.attach_point() && ::pipe2(status_pipe, O_CLOEXEC) != 0) status_pipe[0] = status_pipe[1] = -1;
    if (!line) m.console->suspend();
    int err = m.console->child_stderr_fd();
    // What a transfer leaves when its parent goes comes to the door, which
    // ends it with the transfer.
    if (line) ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    pid_t pid = ::fork();
    if (pid == 0)
        exec_child({sv[1], m.console->child_terminal_fd(), status_pipe[1] >= 0 ? status_pipe[1] : err, failed[1]},
                   argv);
    for (int* fd : {&failed[1], &status_pipe[1], &sv[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    int status = 0;
    RunEnd end = RunEnd::Done;
    bool started = pid > 0;
    if (pid > 0) {
        if (line) ::setpgid(pid, pid);
        int e = 0;
        if (failed[0] >= 0 && ::read(failed[0], &e, sizeof e) == ssize_t(sizeof e)) started = false;
        if (line) {
            fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
            if (status_pipe[0] >= 0) fcntl(status_pipe[0], F_SETFL, fcntl(status_pipe[0], F_GETFL) | O_NONBLOCK);
            if (AttachPoint* a = m.attach_point())
                a->program_status(std::string(program) + " runs on the caller's line");
            int64_t deadline = seconds > 0 ? m.clock.now_ms() + int64_t(seconds) * 1000 : 0;
            // A transfer is the same byte for byte on every line.
            line->set_transparent(true);
            m.set_program_on_line(true);
            {
                LineRun run(m, *line, pid, sv[0], status_pipe[0], err, &status);
                end = run.run(&status, deadline, BiosKey(stop_key));
                if (end == RunEnd::Done && started) run.purge();
            }
            m.set_program_on_line(false);
            line->set_transparent(false);
        } else {
            pc::wait_for(pid, &status);
        }
    }
    if (line) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (int fd : {failed[0], status_pipe[0], sv[0]})
        if (fd >= 0) ::close(fd);
    m.console->child_done(path.substr(path.rfind('/') + 1));
    if (!line) m.console->resume();
    else m.console->redraw();  // what it wrote on standard error is gone again
    m.note_screen_change();
    m.note_progress();
    m.note_pump_due();
    if (!started) return -1;
    if (end == RunEnd::TimeLimit) return PC_SPAWN_TIME_LIMIT;
    if (end == RunEnd::CallLost) return PC_SPAWN_CALL_LOST;
    if (end == RunEnd::Stopped) return PC_SPAWN_STOPPED;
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
