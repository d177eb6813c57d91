// A TCP listener that takes one caller, when the port is opened.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line_stream.h"

namespace pc {

namespace {

class ListenLine : public StreamLine {
   public:
    ListenLine(DeviceHost& m, int listener, bool telnet, Charset charset, std::string where)
        : StreamLine(-1, -1, telnet, charset), m_(m), listener_(listener), where_(std::move(where)) {}
    ~ListenLine() override {
        if (listener_ >= 0) ::close(listener_);
    }

    void open() override {
        if (listener_ < 0) return;
        m_.announce("Waiting for a caller on " + where_);
        while (in_fd_ < 0 && carrier_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                int fd = ::accept(listener_, nullptr, nullptr);
                if (fd >= 0) {
                    adopt(fd);
                    break;
                }
            }
            m_.service_point();  // a signal while waiting ends the wait
        }
        ::close(listener_);
        listener_ = -1;
        m_.discard_keys();  // what the sysop typed while nobody was there
        StreamLine::open();
    }

    ModemLines modem() override {
        if (in_fd_ < 0) return {};
        return StreamLine::modem();
    }

   private:
    void adopt(int fd) { begin(fd, fd); }
    DeviceHost& m_;
    int listener_;
    std::string where_;
};

}  // namespace

std::unique_ptr<Line> open_listen_line(DeviceHost& m, const std::string& variable, const std::string& host, int port,
                                       bool telnet, Charset charset) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res) != 0 || !res)
        throw SettingError(variable, "cannot resolve " + host);
    int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        std::string why = std::strerror(errno);
        freeaddrinfo(res);
        if (fd >= 0) ::close(fd);
        throw SettingError(variable, "cannot listen on " + address_text(host, service) + ": " + why);
    }
    freeaddrinfo(res);
    return std::make_unique<ListenLine>(m, fd, telnet, charset, address_text(host, service));
}

}  // namespace pc
