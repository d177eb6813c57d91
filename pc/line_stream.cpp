#include "line_stream.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

namespace {

// What the door agrees to: it echoes, suppresses go-ahead, binary both ways.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void on_telnet_event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* line = static_cast<StreamLine*>(user);
    switch (ev->type) {
        case TELNET_EV_DATA:
            line->received(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            line->to_wire(ev->data.buffer, ev->data.size);
            break;
        default:
            break;  // negotiation is answered by the option table
    }
}

void set_nonblocking(int fd) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

StreamLine::StreamLine(int in_fd, int out_fd, bool telnet) : in_fd_(-1), out_fd_(-1), telnet_wanted_(telnet) {
    if (in_fd >= 0 || out_fd >= 0) begin(in_fd, out_fd);
}

void StreamLine::begin(int in_fd, int out_fd) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    set_nonblocking(in_fd_);
    if (out_fd_ != in_fd_) set_nonblocking(out_fd_);
    if (telnet_wanted_ && !telnet_) telnet_ = telnet_init(kTelopts, on_telnet_event, 0, this);
}

void StreamLine::open() {
    // The negotiation starts when the door takes the line, so that a door
    // that ends before (a start-up error) sends the caller nothing at all.
    if (telnet_ && !negotiated_) {
        negotiated_ = true;
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    }
}

StreamLine::~StreamLine() {
    if (telnet_) telnet_free(telnet_);
}

uint8_t StreamLine::take_input() {
    uint8_t b = input_.front();
    input_.pop_front();
    return b;
}

void StreamLine::received(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = uint8_t(data[i]);
        // A telnet client ends a line with CR LF or CR NUL: the CR is the key.
        if (telnet_ && after_cr_ && (b == 0 || b == '\n')) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = b == '\r';
        input_.push_back(b);
    }
}

void StreamLine::output(uint8_t byte) {
    if (!carrier_ || eof_) return;
    if (telnet_) {
        char c = char(byte);
        telnet_send(telnet_, &c, 1);
    } else {
        out_ += char(byte);
    }
    if (out_.size() >= kOutputCapacity) flush();
}

void StreamLine::flush() {
    while (!out_.empty() && out_fd_ >= 0) {
        ssize_t n = ::write(out_fd_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        out_.clear();  // the far end is gone
        eof_ = true;
        return;
    }
}

void StreamLine::fill() {
    while (!eof_ && input_.size() < kInputCapacity) {
        char buf[kInputCapacity];
        ssize_t n = ::read(in_fd_, buf, kInputCapacity - input_.size());
        if (n > 0) {
            if (telnet_) telnet_recv(telnet_, buf, size_t(n));
            else received(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        eof_ = true;  // closed, or a pseudo-terminal with nobody on it
    }
}

ModemLines StreamLine::modem() {
    ModemLines m;
    m.dcd = carrier_ && !eof_;
    m.cts = true;
    m.dsr = true;
    return m;
}

void StreamLine::close() {
    flush();
    if (in_fd_ >= 0) ::close(in_fd_);
    if (out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
    in_fd_ = out_fd_ = -1;
    eof_ = true;
}

std::vector<Watch*> StreamLine::watches() { return {&in_watch_, &out_watch_}; }

short StreamLine::FdWatch::events() const {
    if (input_) return (line_.in_fd_ >= 0 && !line_.eof_ && line_.input_.size() < kInputCapacity) ? POLLIN : 0;
    return (line_.out_fd_ >= 0 && !line_.out_.empty()) ? POLLOUT : 0;
}

void StreamLine::FdWatch::ready(short revents) {
    if (input_) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) line_.fill();
    } else if (revents & POLLOUT) {
        line_.flush();
    } else if (revents & (POLLHUP | POLLERR)) {
        line_.out_.clear();
        line_.eof_ = true;
    }
}

}  // namespace pc
