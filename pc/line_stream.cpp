#include "line_stream.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cp437.h"
#include "sysop_messages.h"

namespace pc {

namespace {

// What the door agrees to: it echoes, suppresses go-ahead, binary both ways.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

void on_telnet_event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* line = static_cast<StreamLine*>(user);
    switch (ev->type) {
        case TELNET_EV_DATA: line->received(ev->data.buffer, ev->data.size); break;
        case TELNET_EV_SEND: line->to_wire(ev->data.buffer, ev->data.size); break;
        case TELNET_EV_SUBNEGOTIATION:
            // The caller's window: columns and rows, 16 bits each.
            if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
                auto word = [&](int at) {
                    return (uint8_t(ev->sub.buffer[at]) << 8) | uint8_t(ev->sub.buffer[at + 1]);
                };
                line->told_window(word(2), word(0));
            }
            break;
        default: break;  // negotiation is answered by the option table
    }
}

void set_nonblocking(int fd) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

StreamLine::StreamLine(int in_fd, int out_fd, bool telnet, Charset charset)
    : in_fd_(-1), out_fd_(-1), charset_(charset), utf8_(charset == Charset::Utf8), telnet_wanted_(telnet) {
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
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    }
    probe_charset();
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
    for (size_t i = 0; i < n; ++i) take(uint8_t(data[i]));
}

void StreamLine::take(uint8_t b) {
    if (transparent_) {
        input_.push_back(b);
        return;
    }
    if (probing_) {
        look_for_answer(b);
        return;
    }
    // A terminal ends a line with CR LF or CR NUL: the CR is the key.
    if (after_cr_ && (b == 0 || b == '\n')) {
        after_cr_ = false;
        return;
    }
    after_cr_ = b == '\r';
    keep(b);
    if (b == 'R' && host_ && host_->now_ms() < late_until_ms_) late_answer_ends();
}

namespace {

// The forms of a UTF-8 character's first byte: its marker bits, the bits of
// the code point it carries, how many continuation bytes follow, and the
// least code point that needs that many (anything below is overlong).
struct LeadByte {
    uint8_t mask, marker, bits;
    int continuations;
    char32_t least;
};
constexpr LeadByte kLeadBytes[] = {
    {0xE0, 0xC0, 0x1F, 1, 0x80},
    {0xF0, 0xE0, 0x0F, 2, 0x800},
    {0xF8, 0xF0, 0x07, 3, 0x10000},
};

bool well_formed(char32_t cp, char32_t least) { return cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

}  // namespace

void StreamLine::keep(uint8_t b) {
    if (!utf8_) {
        input_.push_back(b);
        return;
    }
    // UTF-8 to code page 437. A character it has no form for, or whose form
    // is a control code, and every malformed sequence (cut short, overlong,
    // a surrogate, beyond U+10FFFF, a stray byte) is one '?'.
    if (code_left_ > 0 && (b & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (b & 0x3F);
        if (--code_left_ > 0) return;
        int byte = well_formed(code_, code_min_) ? typed_cp437(code_) : -1;
        input_.push_back(byte >= 0 ? uint8_t(byte) : uint8_t('?'));
        return;
    }
    if (code_left_ > 0) {
        input_.push_back('?');  // a character cut short
        code_left_ = 0;
    }
    if (b < 0x80) {
        input_.push_back(b);
        return;
    }
    for (const LeadByte& l : kLeadBytes)
        if ((b & l.mask) == l.marker) {
            code_ = b & l.bits;
            code_left_ = l.continuations;
            code_min_ = l.least;
            return;
        }
    input_.push_back('?');
}

void StreamLine::put_through_telnet(uint8_t byte) {
    char c = char(byte);
    telnet_send(telnet_, &c, 1);
}

void StreamLine::output(uint8_t byte) {
    if (!carrier_ || eof_) return;
    if (byte >= 0x80 && utf8_ && !transparent_) {
        // Code page 437 as UTF-8; escape sequences are ASCII and pass as they are.
        std::string text;
        append_utf8(text, cp437_to_unicode(byte));
        for (char c : text) put(uint8_t(c));
    } else {
        put(byte);
    }
    if (out_.size() >= kOutputCapacity) flush();
}

void StreamLine::plain_terminal() {
    if (charset_ == Charset::Auto) charset_ = Charset::Cp437;
}

// Finds out once, before the door's first byte, whether the caller's
// terminal speaks UTF-8: at column 1, a character of two bytes in UTF-8 and
// a request for the cursor's position. A UTF-8 terminal reports column 2, an
// eight-bit one column 3; no answer within about a second means code page
// 437. In the same round trip, a move to row and column 999 and a second
// request measure the caller's screen (the cursor stops at its last row and
// column), and the cursor goes back to the row the first answer gave. What
// the probe drew is blanked out again. The caller's bytes of that second
// (typed before the answers, or after them) are kept as they came and
// decoded once the answer has said how.
void StreamLine::probe_charset() {
    if (charset_ != Charset::Auto || in_fd_ < 0) return;
    charset_ = Charset::Cp437;
    if (!host_) return;  // a line of no machine has no wait to look for an answer in
    static const char kProbe[] = "\r\xc3\xa9\x1b[6n\x1b[999;999H\x1b[6n";
    for (const char* p = kProbe; *p; ++p) put(uint8_t(*p));
    flush();
    probing_ = true;
    answers_ = 0;
    constexpr int kWindowMs = 1000;
    // The second answer comes with the first: a terminal that gives only
    // one is not waited for long.
    constexpr int kSecondAnswerMs = 250;
    int64_t end = host_->now_ms() + kWindowMs;
    bool second_waited = false;
    // The machine's wait reads the line (its watch) and sends what telnet
    // answers meanwhile. A caller who sends more than it keeps before any
    // answer is taken as giving none.
    while (answers_ < 2 && !eof_ && carrier_ && room() > 0 && host_->now_ms() < end) {
        host_->wait_for(end, "the character-set probe");
        if (answers_ == 1 && !second_waited) {
            second_waited = true;
            end = std::min(end, host_->now_ms() + kSecondAnswerMs);
        }
    }
    probing_ = false;
    utf8_ = answers_ > 0 && answer_[0].col == 2;
    if (answers_ == 2) measured_ = answer_[1];
    // An answer that comes later is still the line's, when it comes whole.
    if (answers_ < 2) late_until_ms_ = host_->now_ms() + kLateAnswerMs;
    std::string kept = held_ + answer_text_;  // the start of an answer that never ended is the caller's
    held_.clear();
    answer_text_.clear();
    for (char c : kept) take(uint8_t(c));
    std::string blank;
    if (answers_ > 0) blank = "\x1b[" + std::to_string(std::max(answer_[0].row, 1)) + ";1H";
    // Without an answer, a terminal that takes no escape sequences showed
    // them: the blank covers what it drew.
    blank += answers_ > 0 ? "\r      \r" : "\r                 \r";
    for (char c : blank) put(uint8_t(c));
}

// Each answer, ESC [ row ; column R, is the line's, never the door's: taken
// out of what came during the probe.
void StreamLine::look_for_answer(uint8_t b) {
    if (answers_ == 2 || (answer_text_.empty() && b != 27)) {
        held_ += char(b);
        return;
    }
    answer_text_ += char(b);
    static const std::string kStart = "\x1b[";
    size_t len = answer_text_.size();
    bool fits = len <= 2 ? kStart.compare(0, len, answer_text_) == 0
                         : ((b >= '0' && b <= '9') || b == ';' || b == 'R') && len < 12;
    if (fits && b == 'R') {
        size_t semi = answer_text_.find(';');
        Position& p = answer_[answers_++];
        p.row = std::atoi(answer_text_.c_str() + 2);
        p.col = semi == std::string::npos ? 0 : std::atoi(answer_text_.c_str() + semi + 1);
        answer_text_.clear();
    } else if (!fits) {
        // Not the answer: the caller's bytes, the last of which may begin it.
        answer_text_.pop_back();
        held_ += answer_text_;
        answer_text_.clear();
        look_for_answer(b);
    }
}

// The caller's window: what its side told last (telnet's window size, the
// size of the terminal the line is), else what the probe measured.
bool StreamLine::window(int& rows, int& cols, int) {
    winsize ws{};
    if (told_.row > 0) {
        rows = told_.row;
        cols = told_.col;
    } else if (in_fd_ >= 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    } else {
        return false;
    }
    return true;
}

bool StreamLine::measured_window(int& rows, int& cols) const {
    if (measured_.row <= 0) return false;
    rows = measured_.row;
    cols = measured_.col;
    return true;
}

// After the probe gave up, for a few seconds: input that ends with a whole
// answer (ESC [ digits ; digits R, all still untaken) loses it. Nothing is
// ever held back for it: a lone ESC is a key at once.
void StreamLine::late_answer_ends() {
    size_t i = input_.size();
    auto digits = [&] {
        size_t n = 0;
        while (i > 0 && input_[i - 1] >= '0' && input_[i - 1] <= '9') --i, ++n;
        return n > 0;
    };
    if (i == 0 || input_[--i] != 'R' || !digits() || i == 0 || input_[--i] != ';' || !digits() || i < 2 ||
        input_[i - 1] != '[' || input_[i - 2] != 27)
        return;
    input_.erase(input_.begin() + std::ptrdiff_t(i - 2), input_.end());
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

// While the probe looks for its answer, what came is kept beside the input.
size_t StreamLine::room() const {
    size_t used = probing_ ? held_.size() + answer_text_.size() : input_.size();
    size_t capacity = probing_ ? kProbeCapacity : kInputCapacity;
    return used < capacity ? capacity - used : 0;
}

void StreamLine::fill() {
    while (!eof_ && room() > 0) {
        char buf[kInputCapacity];
        size_t want = std::min(room(), sizeof buf);
        ssize_t n = ::read(in_fd_, buf, want);
        if (n > 0) {
            from_wire(buf, size_t(n));
            // Less than there was room for is all there is for now; the
            // next readiness brings the rest, or the end.
            if (size_t(n) < want) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        eof_ = true;  // closed, or a pseudo-terminal with nobody on it
    }
}

void StreamLine::from_wire(const char* data, size_t n) {
    if (telnet_) telnet_recv(telnet_, data, n);
    else received(data, n);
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

std::string StreamLine::peer() const { return tcp_peer(in_fd_); }

short StreamLine::FdWatch::events() const {
    if (input_) return (line_.in_fd_ >= 0 && !line_.eof_ && line_.room() > 0) ? POLLIN : 0;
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
