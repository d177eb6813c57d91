// Running programs: found in the current directory (without regard to case)
// or on the search path, run with an argument list and never through a
// shell. A batch file, or a file without the execute bit, runs with
// /bin/sh. While a caller is on line the program's standard input and
// output are the caller's line, relayed through the line (and so through
// its telnet layer); its standard error is the sysop's console.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos.h"
#include "line.h"
#include "ascii.h"
#include "machine.h"
#include "pc.h"

namespace pc {

namespace {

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
        std::string candidate = resolve_dos_path(m, dir + "/" + name);
        if (is_file(candidate, executable)) return candidate;
    }
    return {};
}

bool is_batch(const std::string& path) {
    return path.size() > 4 && ascii_iequal(std::string_view(path).substr(path.size() - 4), ".bat");
}

// In a child before exec: nothing of the door's but standard input, output
// and error, and the default signal actions.
void leave_only_stdio() {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
}

void wait_for(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Moves bytes between the child's end of a socket pair and the line until
// the child has ended and closed its end.
void relay(Machine& m, Line& line, int child_end, pid_t pid, int* status) {
    bool child_open = true, exited = false;
    while (child_open || !exited) {
        if (!exited && ::waitpid(pid, status, WNOHANG) == pid) exited = true;
        std::vector<pollfd> fds;
        if (child_open) fds.push_back({child_end, short(line.can_output() ? POLLIN : 0), 0});
        std::vector<Watch*> watches = line.watches();
        for (Watch* w : watches) fds.push_back({w->fd(), w->events(), 0});
        int n = ::poll(fds.data(), fds.size(), 20);
        if (n < 0 && errno != EINTR) break;
        size_t k = 0;
        if (child_open) {
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                ssize_t r = ::read(child_end, buf, sizeof buf);
                if (r > 0) {
                    for (ssize_t i = 0; i < r; ++i) line.output(uint8_t(buf[i]));
                } else if (r == 0 || errno != EAGAIN) {
                    child_open = false;
                }
            }
            k = 1;
        }
        for (Watch* w : watches) {
            if (fds[k].revents) w->ready(fds[k].revents);
            ++k;
        }
        std::string to_child;
        while (line.has_input()) to_child += char(line.take_input());
        if (child_open && !to_child.empty()) {
            size_t off = 0;
            while (off < to_child.size()) {
                ssize_t w = ::write(child_end, to_child.data() + off, to_child.size() - off);
                if (w > 0) off += size_t(w);
                else if (errno != EINTR && errno != EAGAIN) break;
            }
        }
        line.flush();
        m.take_signals();
        if (!line.modem().dcd && child_open) {
            // The caller has gone: the transfer cannot go on.
            ::kill(pid, SIGHUP);
        }
        if (exited && child_open && n == 0) child_open = false;  // it ended; nothing more came
    }
    line.flush();
}

}  // namespace

}  // namespace pc

int pc_spawn(const char* program, const char* const* args) {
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
    Line* line = m.caller_line;
    int sv[2] = {-1, -1};
    if (line && ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) line = nullptr;
    if (!line) m.console->suspend();
    int err = m.console->child_stderr_fd();
    int tty = m.console->child_terminal_fd();

    pid_t pid = ::fork();
    if (pid == 0) {
        if (line) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
        } else if (tty >= 0) {
            ::dup2(tty, 0);
            ::dup2(tty, 1);
        }
        if (err >= 0) ::dup2(err, 2);
        pc::leave_only_stdio();
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) {
        if (line) {
            ::close(sv[1]);
            fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
            // A transfer is the same byte for byte on every line.
            line->set_transparent(true);
            relay(m, *line, sv[0], pid, &status);
            line->set_transparent(false);
        } else {
            pc::wait_for(pid, &status);
        }
    }
    if (sv[0] >= 0) ::close(sv[0]);
    if (!line) m.console->resume();
    else m.console->redraw();  // what it wrote on standard error is gone again
    m.note_screen_change();
    m.note_progress();
    if (pid < 0) return -1;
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
    pid_t pid = ::fork();
    if (pid == 0) {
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
    if (pid > 0)
        pc::wait_for(pid, &status);
    m.console->resume();
    m.note_screen_change();
    m.note_progress();
    if (pid < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
