// A TCP connection the door makes to a BBS that listens for its door (the
// connect-back hand-off): made at start, so that a BBS that is not there is
// a setting error, not a silent local call.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "line_stream.h"

namespace pc {

namespace {

constexpr int kConnectTimeoutMs = 10000;

// Connects fd to the address within the time-out; 0 or an errno value,
// EINTR when SIGHUP or SIGTERM came meanwhile.
int connect_within(int fd, const addrinfo* a) {
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        if (Machine::signal_pending()) return EINTR;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd p[2] = {{fd, POLLOUT, 0}, {signal_wake_fd(), POLLIN, 0}};
        int n = ::poll(p, 2, int(left.count()));
        if (n < 0 && errno != EINTR) return errno;
        if (n <= 0) continue;
        if (p[1].revents) drain_signal_wake();
        if (!p[0].revents) continue;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        return err;
    }
}

}  // namespace

std::unique_ptr<Line> open_connect_line(const std::string& variable, const std::string& host, int port, bool telnet,
                                        Charset charset) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res)
        throw SettingError(variable, "cannot resolve " + host);
    int err = ECONNREFUSED;
    for (addrinfo* a = res; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        err = connect_within(fd, a);
        if (err == 0) {
            freeaddrinfo(res);
            return std::make_unique<StreamLine>(fd, fd, telnet, charset);
        }
        ::close(fd);
        if (err == EINTR) break;
    }
    freeaddrinfo(res);
    if (err == EINTR)
        throw SettingError(variable, "cannot connect to " + address_text(host, service) + ": ended by a signal");
    throw SettingError(variable, "cannot connect to " + address_text(host, service) + ": " + std::strerror(err));
}

}  // namespace pc
