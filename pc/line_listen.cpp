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

// A line that starts without descriptors and gets them from the caller it accepts. open() runs the
// machine's wait, ListenWatch::ready() accepts the connection during it, and begin() then sets
// in_fd_, which ends the loop.
class ListenLine : public StreamLine {
   public:
    ListenLine(DeviceHost& m, int listener, bool telnet, Charset charset, std::string where)
        : StreamLine(-1, -1, telnet, charset), m_(m), listener_(listener), where_(std::move(where)) {}
    ~ListenLine() override {
        if (listener_ >= 0) ::close(listener_);
    }

    void open() override {
        // A second call finds the listener gone and must not wait again.
        if (listener_ < 0) return;
        m_.announce("Waiting for a caller on " + where_);
        // The listener is a watch of the machine's wait, which a caller or a
        // signal (the carrier dropped) ends.
        waiting_ = true;
        while (in_fd_ < 0 && carrier_) m_.wait_for(kNoDeadline, "waiting for a caller");
        waiting_ = false;
        ::close(listener_);
        listener_ = -1;
        m_.discard_keys();  // what the sysop typed while nobody was there
        // Must follow begin(): negotiation needs the telnet state made there, and the
        // character-set probe needs in_fd_. If the carrier dropped before anyone called, both are
        // skipped.
        StreamLine::open();
    }

    std::vector<Watch*> watches() override {
        std::vector<Watch*> w = StreamLine::watches();
        w.push_back(&listen_watch_);
        return w;
    }

    ModemLines modem() override {
        // StreamLine would report CTS and DSR as on; until there is a caller all four lines stay
        // off.
        if (in_fd_ < 0) return {};
        return StreamLine::modem();
    }

   private:
    class ListenWatch : public Watch {
       public:
        explicit ListenWatch(ListenLine& line) : line_(line) {}
        int fd() const override { return line_.listener_; }
        // Asks for events only during the wait and before a caller is there, so that a second
        // connection never replaces the first.
        short events() const override { return line_.waiting_ && line_.in_fd_ < 0 ? POLLIN : 0; }
        void ready(short) override {
            int fd = ::accept(line_.listener_, nullptr, nullptr);
            // A failed accept leaves in_fd_ at -1, and the loop in open() goes on waiting.
            if (fd >= 0) line_.begin(fd, fd);
        }

       private:
        ListenLine& line_;
    };

    DeviceHost& m_;
    int listener_;
    std::string where_;
    bool waiting_ = false;  // in open, for its caller
    ListenWatch listen_watch_{*this};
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
    // With AI_PASSIVE a null host resolves to the wildcard address, so an empty host listens on
    // every interface.
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res) != 0 || !res)
        throw SettingError(variable, "cannot resolve " + host);
    int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        // Copied first, because freeaddrinfo and close may change errno.
        std::string why = std::strerror(errno);
        freeaddrinfo(res);
        if (fd >= 0) ::close(fd);
        throw SettingError(variable, "cannot listen on " + address_text(host, service) + ": " + why);
    }
    freeaddrinfo(res);
    return std::make_unique<ListenLine>(m, fd, telnet, charset, address_text(host, service));
}

}  // namespace pc
