// A door server's line: a descriptor (or standard input and output) whose
// first bytes are an RLogin start (RFC 1282): NUL, the client's user, NUL,
// the server's user, NUL, the terminal type and speed, NUL. It is read with
// bounds and a time limit before the call is made from it and answered with
// a NUL; then the stream is raw eight-bit both ways, but for the client's
// window-size messages (FF FF 73 73 and four 16-bit numbers), which are
// taken out once the door has asked for them with the urgent byte 0x80.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line_stream.h"
#include "sysop_messages.h"

namespace pc {

namespace {

constexpr size_t kFieldMax = 256;  // each of the start's three fields
constexpr int64_t kStartMs = 3000;
// The urgent byte that asks for the window size (TIOCPKT_WINDOW), with
// "no local flow control" (TIOCPKT_NOSTOP): the door takes Ctrl-S and
// Ctrl-Q itself.
constexpr uint8_t kAskWindow = 0x80 | 0x10;
const uint8_t kCookie[4] = {0xFF, 0xFF, 0x73, 0x73};
constexpr size_t kWindowMessage = 12;

void write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
        }
        return;  // the caller is gone, or takes nothing: the call ends anyway
    }
}

class RloginLine : public StreamLine {
   public:
    RloginLine(int in_fd, int out_fd, bool proxy, Charset charset)
        : StreamLine(-1, -1, false, charset), wire_in_(in_fd), wire_out_(out_fd), proxy_(proxy) {
        int flags = fcntl(wire_in_, F_GETFL);
        if (flags >= 0) fcntl(wire_in_, F_SETFL, flags | O_NONBLOCK);
    }

    std::vector<Watch*> watches() override {
        std::vector<Watch*> w = StreamLine::watches();
        w.push_back(&start_watch_);
        return w;
    }
    std::vector<int> descriptors() const override { return {wire_in_, wire_out_}; }
    std::string peer() const override {
        if (!proxied_.empty()) return proxied_;
        // An IPv4 caller of a port that listens for both families, as the
        // boards' lists write it.
        std::string p = tcp_peer(wire_in_);
        static const std::string kMapped = "[::ffff:";
        size_t close = p.find(']');
        if (p.rfind(kMapped, 0) == 0 && close != std::string::npos && p.find('.') < close)
            return p.substr(kMapped.size(), close - kMapped.size()) + p.substr(close + 1);
        return p;
    }
    void close() override {
        if (!answered_) {
            if (wire_in_ >= 0) ::close(wire_in_);
            if (wire_out_ >= 0 && wire_out_ != wire_in_) ::close(wire_out_);
            wire_in_ = wire_out_ = -1;
        }
        StreamLine::close();
    }

    bool is_rlogin() const override { return true; }

    bool read_start(std::string fields[3]) override {
        if (!host_ || reading_ || answered_) return false;
        reading_ = true;
        int64_t end = host_->now_ms() + kStartMs;
        while (!start_ended_ && carrier_ && host_->now_ms() < end) host_->wait_for(end, "the RLogin start");
        reading_ = false;
        bool whole = nuls_ == 4;
        start_ended_ = true;
        for (int i = 0; i < 3; ++i) fields[i] = field_[i];
        return whole;
    }

    void answer(const char* refusal) override {
        if (answered_ || wire_out_ < 0) return;
        char nul = 0;
        write_all(wire_out_, &nul, 1);
        if (refusal) {
            std::string text = std::string(refusal) + "\r\n";
            write_all(wire_out_, text.data(), text.size());
            ::shutdown(wire_out_, SHUT_WR);
            carrier_ = false;
            return;
        }
        // Out of band where the line is a socket; a pipe has no window.
        ::send(wire_out_, &kAskWindow, 1, MSG_OOB | MSG_NOSIGNAL);
        answered_ = true;
        begin(wire_in_, wire_out_);
    }

    bool window(int& rows, int& cols, int wait_ms) override {
        if (answered_ && rows_ == 0 && wait_ms > 0 && host_) {
            int64_t end = host_->now_ms() + wait_ms;
            while (rows_ == 0 && carrier_ && !eof() && host_->now_ms() < end)
                host_->wait_for(end, "the RLogin window size");
        }
        if (rows_ == 0) return false;
        rows = rows_;
        cols = cols_;
        return true;
    }

   protected:
    // The window-size message is taken out wherever it comes in the
    // stream; bytes that begin like it and turn out not to be it are the
    // caller's, as they came.
    void from_wire(const char* data, size_t n) override {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = uint8_t(data[i]);
            if (held_.size() < 4 ? b == kCookie[held_.size()] : held_.size() < kWindowMessage) {
                held_.push_back(char(b));
                if (held_.size() == kWindowMessage) {
                    auto word = [&](size_t at) { return (uint8_t(held_[at]) << 8) | uint8_t(held_[at + 1]); };
                    if (word(4) > 0 && word(6) > 0) {
                        rows_ = word(4);
                        cols_ = word(6);
                    }
                    held_.clear();
                }
                continue;
            }
            // Not the message: what was held is data; this byte may start one.
            out += held_;
            held_.clear();
            if (b == kCookie[0]) held_.push_back(char(b));
            else out.push_back(char(b));
        }
        if (!out.empty()) received(out.data(), out.size());
    }

   private:
    // The start is read a byte at a time, so that nothing after it is taken
    // from the operating system before the call is made.
    void take_start() {
        while (!start_ended_) {
            char c;
            ssize_t n = ::read(wire_in_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                start_ended_ = true;  // hung up before the start was whole
                return;
            }
            if (proxy_) {
                take_proxy_header(c);
                continue;
            }
            if (nuls_ == 0) {
                if (c != 0) start_ended_ = true;  // no start at all
                else nuls_ = 1;
                continue;
            }
            if (c == 0) {
                if (++nuls_ == 4) start_ended_ = true;
                continue;
            }
            std::string& f = field_[nuls_ - 1];
            if (f.size() == kFieldMax) {
                start_ended_ = true;  // a field longer than any client sends
                return;
            }
            f.push_back(c);
        }
    }

    // A balancer's PROXY protocol header (version 1, one line of at most
    // 107 bytes) before the start: the caller's address is the one it names.
    void take_proxy_header(char c) {
        header_.push_back(c);
        if (header_.size() > 107) {
            start_ended_ = true;
            return;
        }
        if (c != '\n') return;
        proxy_ = false;
        char family[8], source[64], dest[64];
        unsigned port = 0, dport = 0;
        if (header_.rfind("PROXY UNKNOWN", 0) == 0) return;  // the balancer's own check
        if (header_.size() < 2 || header_[header_.size() - 2] != '\r' ||
            std::sscanf(header_.c_str(), "PROXY %7s %63s %63s %u %u", family, source, dest, &port, &dport) != 5 ||
            (std::strcmp(family, "TCP4") != 0 && std::strcmp(family, "TCP6") != 0) || port > 65535) {
            start_ended_ = true;
            return;
        }
        proxied_ = address_text(source, std::to_string(port));
    }

    class StartWatch : public Watch {
       public:
        explicit StartWatch(RloginLine& line) : line_(line) {}
        int fd() const override { return line_.wire_in_; }
        short events() const override { return line_.reading_ && !line_.start_ended_ ? POLLIN : 0; }
        void ready(short revents) override {
            if (revents & (POLLIN | POLLHUP | POLLERR)) line_.take_start();
        }

       private:
        RloginLine& line_;
    };

    int wire_in_, wire_out_;
    bool proxy_;           // a PROXY header still to come
    std::string header_;   // what has come of it
    std::string proxied_;  // the caller's address as it gave it
    bool reading_ = false, start_ended_ = false, answered_ = false;
    int nuls_ = 0;
    std::string field_[3];
    std::string held_;  // what may be the start of a window-size message
    int rows_ = 0, cols_ = 0;
    StartWatch start_watch_{*this};
};

}  // namespace

std::unique_ptr<Line> open_rlogin_line(int in_fd, int out_fd, bool proxy, Charset charset) {
    return std::make_unique<RloginLine>(in_fd, out_fd, proxy, charset);
}

}  // namespace pc
