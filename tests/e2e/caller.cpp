#include "caller.h"

#include <libtelnet.h>
#include <poll.h>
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
