#include "caller.h"

#include "door_process.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void on_event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* c = static_cast<Caller*>(user);
    if (ev->type == TELNET_EV_DATA) c->decoded(ev->data.buffer, ev->data.size);
    if (ev->type == TELNET_EV_SEND) c->to_wire(ev->data.buffer, ev->data.size);
}

}  // namespace

// A BBS terminal takes one byte as one character; what the terminal answers
// (the cursor's position) goes back on the line.
Caller::Caller(int fd, bool telnet, Kind kind)
    : fd_(fd),
      view_(kind == Kind::XtermUtf8, kind == Kind::AnsiBbs, [this](const std::string& answer) { send(answer); }) {
    if (telnet) telnet_ = telnet_init(kClientOptions, on_event, 0, this);
}

Caller::~Caller() {
    if (telnet_) telnet_free(telnet_);
    if (fd_ >= 0) close(fd_);
}

void Caller::decoded(const char* p, size_t n) {
    data_.append(p, n);
    view_.feed(p, n);
}

void Caller::to_wire(const char* p, size_t n) {
    size_t off = 0;
    while (off < n) {
        ssize_t w = write(fd_, p + off, n - off);
        if (w <= 0) return;
        off += size_t(w);
    }
}

void Caller::send(const std::string& bytes) {
    if (telnet_) telnet_send(telnet_, bytes.data(), bytes.size());
    else to_wire(bytes.data(), bytes.size());
}

bool Caller::pump(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[8192];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    wire_.append(buf, size_t(n));
    if (telnet_) telnet_recv(telnet_, buf, size_t(n));
    else decoded(buf, size_t(n));
    return true;
}

bool Caller::wait_for(const std::string& text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (screen().find(text) != std::string::npos) {
            while (pump(150)) {
            }
            return true;
        }
        pump(20);
    }
    return false;
}

bool Caller::wait_for_bytes(const std::string& bytes, size_t from, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (data_.find(bytes, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump(20);
    }
    return true;
}

bool Caller::wait_for_redraw(const std::string& gone, const std::string& then, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool came = false;
    while (std::chrono::steady_clock::now() < end) {
        came = came || data_.find(gone) != std::string::npos;
        if (came && screen().find(gone) == std::string::npos && screen().find(then) != std::string::npos) return true;
        pump(20);
    }
    return false;
}

void Caller::read_on(int quiet_ms) {
    while (pump(quiet_ms)) {
    }
}

void Caller::hang_up() {
    close(fd_);
    fd_ = -1;
}

namespace {

int index_of(const VTermColor& c, int dflt) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return dflt;
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

}  // namespace

std::vector<Cell> caller_cells(const Caller& c) {
    std::vector<Cell> cells;
    for (int r = 1; r <= 23; ++r)
        for (int col = 1; col <= (r == 23 ? 78 : 80); ++col) {
            VTermScreenCell v = c.cell(r, col);
            uint32_t ch = v.chars[0] ? v.chars[0] : ' ';
            // A blank shows no foreground: only its background counts.
            bool blank = ch == ' ';
            cells.push_back({ch, blank ? 7 : index_of(v.fg, 7), index_of(v.bg, 0), !blank && v.attrs.bold});
        }
    return cells;
}

// Where two screens differ first, for the failure message.
std::string first_difference(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg || a[i].bold != b[i].bold)
            return "cell " + std::to_string(i / 80 + 1) + "," + std::to_string(i % 80 + 1) + ": " +
                   std::to_string(a[i].ch) + " " + std::to_string(a[i].fg) + "/" + std::to_string(a[i].bg) +
                   (a[i].bold ? "b" : "") + " vs " + std::to_string(b[i].ch) + " " + std::to_string(b[i].fg) + "/" +
                   std::to_string(b[i].bg) + (b[i].bold ? "b" : "");
    return "none";
}

bool same(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg || a[i].bold != b[i].bold) return false;
    return true;
}

int receive_with_rz(Caller& caller, int line, const std::string& dir, size_t from, bool telnet) {
    if (!caller.wait_for_bytes("**\x18"
                               "B00",
                               from, 15000))
        return -2;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -3;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        place_descriptors({{sv[1], 0}, {sv[1], 1}, {open("/dev/null", O_WRONLY), 2}});
        execlp("rz", "rz", "-b", "-y", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    auto put = [](int fd, const std::string& bytes) {
        for (size_t off = 0; off < bytes.size();) {
            ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
            if (w <= 0) return false;
            off += size_t(w);
        }
        return true;
    };
    enum { kData, kIac, kOption, kSub, kSubIac } state = kData;
    auto from_line = [&](const char* p, size_t n) {  // the telnet client's decoding
        if (!telnet) return std::string(p, n);
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            auto b = static_cast<unsigned char>(p[i]);
            switch (state) {
                case kData:
                    if (b == 255) state = kIac;
                    else out += p[i];
                    break;
                case kIac:
                    state = b == 255 ? kData : b == 250 ? kSub : (b >= 251 && b <= 254) ? kOption : kData;
                    if (b == 255) out += p[i];
                    break;
                case kOption: state = kData; break;
                case kSub: state = b == 255 ? kSubIac : kSub; break;
                case kSubIac: state = b == 240 ? kData : kSub; break;
            }
        }
        return out;
    };
    auto to_line = [&](const char* p, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            out += p[i];
            if (telnet && static_cast<unsigned char>(p[i]) == 255) out += p[i];
        }
        return out;
    };
    char buf[8192];
    auto from_rz = [&] {
        ssize_t n = read(sv[0], buf, sizeof buf);
        return n > 0 && put(line, to_line(buf, size_t(n)));
    };
    int st = 0;
    bool rz_open = true;
    while (waitpid(pid, &st, WNOHANG) != pid) {
        pollfd p[2] = {{line, POLLIN, 0}, {rz_open ? sv[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        if (p[0].revents) {
            ssize_t n = read(line, buf, sizeof buf);
            if (n <= 0 || !put(sv[0], from_line(buf, size_t(n)))) break;
        }
        if (p[1].revents) rz_open = from_rz();
    }
    while (rz_open && from_rz()) {  // what rz wrote before it ended
    }
    close(sv[0]);
    if (!WIFEXITED(st)) waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
