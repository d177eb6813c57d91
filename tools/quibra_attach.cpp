// quibra-attach PATH: watches a node through its attach point (PC_ATTACH)
// and types at its local keyboard. The terminal is raw while attached;
// Ctrl-] detaches and leaves the door running, as does closing the
// terminal. It attaches only to a socket that its own user (or root) made
// and serves, and says so when the door refuses it (exit code 1).
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kDetach = 0x1D;  // Ctrl-]

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool trusted(uid_t owner) { return owner == ::getuid() || owner == ::geteuid() || owner == 0; }

const char kUsage[] = "usage: quibra-attach PATH   (the node's PC_ATTACH socket; Ctrl-] detaches)\n";

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
        if (c == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (c == 'V') {
            std::printf("quibra-attach %s\n", QUIBRA_VERSION);
            return 0;
        }
        std::fprintf(stderr, "quibra-attach: unknown option '%s' (see --help)\n", argv[optind - 1]);
        return 1;
    }
    if (argc - optind != 1) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    argv += optind - 1;  // argv[1] the path
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof a.sun_path) {
        std::fprintf(stderr, "quibra-attach: the path is too long: %s\n", argv[1]);
        return 1;
    }
    std::strcpy(a.sun_path, argv[1]);
    // The node's socket is made by the BBS's user, or root: one of anybody
    // else would take the sysop's keys and write to the sysop's terminal.
    struct stat st {};
    if (::lstat(argv[1], &st) == 0 && !trusted(st.st_uid)) {
        std::fprintf(stderr, "quibra-attach: %s belongs to user %u, not to you or root: refused\n", argv[1],
                     unsigned(st.st_uid));
        return 1;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "quibra-attach: cannot attach at %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !trusted(peer.uid)) {
        std::fprintf(stderr, "quibra-attach: %s is served by user %u, not by you or root: refused\n", argv[1],
                     unsigned(peer.uid));
        ::close(s);
        return 1;
    }
    // The door's first word: its screen (ESC first), or a refusal (one line
    // of text before it closes: another user, a sysop already attached).
    std::string first;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(s, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) first.append(buf, size_t(n));
        if (n > 0 && first[0] == '\x1b') break;
        if (n <= 0 || first.size() > 512) {
            std::string said;
            for (char c : first)
                if (c >= 32 && c < 127) said += c;
            if (said.empty()) said = "the node closed the attach point";
            std::fprintf(stderr, "quibra-attach: %s: %s\n", argv[1], said.c_str());
            ::close(s);
            return 1;
        }
    }
    termios saved{};
    bool raw = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
    if (raw) {
        termios t = saved;
        cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
    }
    std::string hello = std::string("Attached to ") + argv[1] + ": Ctrl-] detaches.\r\n";
    write_all(1, hello.data(), hello.size());
    const char* why = "Detached: the door goes on.";
    bool shown = write_all(1, first.data(), first.size());
    while (shown) {
        pollfd fds[2] = {{0, POLLIN, 0}, {s, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0) {
                why = "The node has closed the attach point.";
                break;
            }
            if (!write_all(1, buf, size_t(n))) break;
        }
        if (fds[0].revents) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;  // the terminal has gone
            char* stop = static_cast<char*>(std::memchr(buf, kDetach, size_t(n)));
            size_t keys = stop ? size_t(stop - buf) : size_t(n);
            if (keys && !write_all(s, buf, keys)) break;
            if (stop) break;
        }
    }
    ::close(s);
    if (raw) ::tcsetattr(0, TCSANOW, &saved);
    std::printf("\x1b[0m\r\n%s\n", why);
    return 0;
}
