#include "attach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "ascii.h"
#include "cp437.h"

namespace pc {

namespace {

constexpr size_t kMostUnread = 256 * 1024;  // past this a slow sysop gets the screen afresh
constexpr size_t kMostHeldKeys = 4096;      // past this the sysop's bytes wait in the socket
constexpr int kSequenceWaitMs = 50;         // for the rest of a key's bytes, as on the caller's side
constexpr char kAnsiDigit[] = "04261537";   // PC colour to ANSI colour

// The sequences a terminal sends for the keys a sysop uses, after ESC.
struct Sequence {
    const char* bytes;
    const char* key;
};
constexpr Sequence kSequences[] = {
    {"[17~", "F6"}, {"[18~", "F7"},  {"[19~", "F8"},  {"[20~", "F9"}, {"[21~", "F10"}, {"[15~", "F5"},
    {"OP", "F1"},   {"OQ", "F2"},    {"OR", "F3"},    {"OS", "F4"},   {"[11~", "F1"},  {"[12~", "F2"},
    {"[13~", "F3"}, {"[14~", "F4"},  {"[H", "Home"},  {"OH", "Home"}, {"[1~", "Home"}, {"[7~", "Home"},
    {"[F", "End"},  {"OF", "End"},   {"[4~", "End"},  {"[A", "Up"},   {"[B", "Down"},  {"[C", "Right"},
    {"[D", "Left"}, {"[5~", "PgUp"}, {"[6~", "PgDn"}, {"[2~", "Ins"}, {"[3~", "Del"},
};

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

void sgr(std::string& out, uint8_t attr) {
    out += "\x1b[0;";
    if (attr & 0x08) out += "1;";
    if (attr & 0x80) out += "5;";
    out += '3';
    out += kAnsiDigit[attr & 7];
    out += ";4";
    out += kAnsiDigit[(attr >> 4) & 7];
    out += 'm';
}

}  // namespace

class AttachPoint::ListenWatch : public Watch {
   public:
    explicit ListenWatch(AttachPoint& a) : a_(a) {}
    int fd() const override { return a_.listener_; }
    short events() const override { return POLLIN; }
    void ready(short) override { a_.accept_one(); }

   private:
    AttachPoint& a_;
};

class AttachPoint::ClientWatch : public Watch {
   public:
    explicit ClientWatch(AttachPoint& a) : a_(a) {}
    int fd() const override { return a_.client_; }
    short events() const override {
        if (a_.client_ < 0) return 0;
        short in = a_.keys_.size() < kMostHeldKeys ? POLLIN : 0;
        return short(in | (a_.out_.empty() && !a_.full_ ? 0 : POLLOUT));
    }
    int due_in_ms() const override { return a_.due_in_ms(); }
    bool due() override {
        a_.decode(true);
        return a_.feed_keyboard();
    }
    void ready(short revents) override {
        if (revents & (POLLIN | POLLHUP | POLLERR)) a_.take_keys();
        if (a_.client_ >= 0 && (revents & POLLOUT)) {
            a_.send_out();
            // Reading again after a stall: the whole screen, as it is now.
            if (a_.out_.empty() && a_.full_ && a_.last_.cells) a_.present(a_.last_);
        }
    }

   private:
    AttachPoint& a_;
};

AttachPoint::AttachPoint(const std::string& path, Keyboard& keyboard, const Clock& clock)
    : path_(path), keyboard_(keyboard), clock_(clock) {
    sockaddr_un a = address(path);
    if (path.empty() || path.size() >= sizeof a.sun_path) throw SettingError("PC_ATTACH", "bad path '" + path + "'");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) throw SettingError("PC_ATTACH", path + " exists and is not a socket");
        // Another user's socket is theirs to remove, live or not.
        if (st.st_uid != ::geteuid())
            throw SettingError("PC_ATTACH",
                               path + " is a socket of another user (uid " + std::to_string(st.st_uid) + ")");
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(probe);
        if (live) throw SettingError("PC_ATTACH", path + " is the attach point of a running door");
        ::unlink(path.c_str());  // left by a door that ended without removing it
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    mode_t old = ::umask(0177);
    bool bound = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener_, 2) != 0) {
        std::string why = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw SettingError("PC_ATTACH", "cannot listen at " + path + ": " + why);
    }
    listen_watch_ = std::make_unique<ListenWatch>(*this);
    client_watch_ = std::make_unique<ClientWatch>(*this);
}

AttachPoint::~AttachPoint() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
    ::unlink(path_.c_str());
}

std::vector<Watch*> AttachPoint::watches() { return {listen_watch_.get(), client_watch_.get()}; }

void AttachPoint::accept_one() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only the door's own user (or root) watches and types, whatever the
    // socket's mode has become.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || (peer.uid != ::geteuid() && peer.uid != 0)) {
        static const char kRefused[] = "refused: this node is watched by its own user only\r\n";
        ssize_t ignored = ::write(fd, kRefused, sizeof kRefused - 1);
        (void)ignored;
        ::close(fd);
        return;
    }
    if (client_ >= 0) {
        static const char kBusy[] = "already attached\r\n";
        ssize_t ignored = ::write(fd, kBusy, sizeof kBusy - 1);
        (void)ignored;
        ::close(fd);
        return;
    }
    client_ = fd;
    full_ = true;
    out_.clear();
    // An attached client's first byte is always an ESC (the clear before the
    // screen); a refusal above is a line of text and the close.
    if (last_.cells) present(last_);
    else out_ = "\x1b[0m\x1b[2J";
    send_out();
}

void AttachPoint::drop_client() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    out_.clear();
    decode(true);  // what the sysop typed last still counts
}

void AttachPoint::note(const std::string& text) {
    // On the sysop's view of row 25 until the next frame of that row.
    std::string line = "\x1b[25;1H\x1b[0;30;47m" + text;
    line.resize(line.size() + (text.size() < 80 ? 80 - text.size() : 0), ' ');
    out_ += line;
    std::memset(sent_ + 24 * 160, 0xFF, 160);
    send_out();
}

void AttachPoint::take_keys() {
    char buf[256];
    ssize_t n = ::read(client_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop_client();  // the sysop detached, or the terminal closed
        feed_keyboard();
        return;
    }
    if (n < 0) return;
    partial_.append(buf, size_t(n));
    partial_at_ = clock_.now_ms();
    decode(false);
    feed_keyboard();
}

// The sysop's bytes as keys. An ESC and the start of a sequence wait for
// the rest (a terminal may send a key's bytes in two writes) until nothing
// more has come for a moment; then they are what they are: ESC alone is
// Escape, ESC and a letter Alt with it.
void AttachPoint::decode(bool give_up_waiting) {
    while (!partial_.empty()) {
        uint8_t b = uint8_t(partial_[0]);
        size_t used = 1;
        std::optional<BiosKey> key;
        if (b == 27) {
            std::string_view rest = std::string_view(partial_).substr(1);
            bool started = rest.empty();
            for (const Sequence& s : kSequences) {
                std::string_view seq = s.bytes;
                if (rest.starts_with(seq)) {
                    key = key_for_name(s.key);
                    used += seq.size();
                    break;
                }
                started = started || seq.starts_with(rest);
            }
            bool waited = give_up_waiting || clock_.now_ms() - partial_at_ >= kSequenceWaitMs;
            if (!key && started && !waited) return;  // the rest may be on its way
            if (!key && !rest.empty() && ascii_alpha(uint8_t(rest[0]))) {
                key = key_for_alt(rest[0]);
                used = 2;
            }
        }
        if (!key) key = key_for_char(b == 127 ? 8 : b == '\n' ? 13 : b);
        partial_.erase(0, used);
        // The shell is the door's own console's: an attached sysop is told.
        if (*key == key_for_alt('d')) note("Alt+D: the shell runs only at the door's own console");
        else keys_.push_back(*key);
    }
}

// Keys into the keyboard buffer as it has room; the rest wait here, none
// lost. True when one went in.
bool AttachPoint::feed_keyboard() {
    bool fed = false;
    while (!keys_.empty() && keyboard_.has_room()) {
        keyboard_.push(keys_.front());
        keys_.pop_front();
        fed = true;
    }
    return fed;
}

void AttachPoint::program_status(const std::string& text) {
    if (client_ >= 0) note(text);
}

bool AttachPoint::take_key(BiosKey key) {
    auto at = std::find(keys_.begin(), keys_.end(), key);
    if (at == keys_.end()) return false;
    keys_.erase(at);
    return true;
}

int AttachPoint::due_in_ms() const {
    if (!keys_.empty() && keyboard_.has_room()) return 0;
    if (partial_.empty()) return -1;
    int64_t left = partial_at_ + kSequenceWaitMs - clock_.now_ms();
    return left > 0 ? int(left) : 0;
}

void AttachPoint::present(const ScreenState& s) {
    last_ = s;
    if (client_ < 0) return;
    if (out_.size() > kMostUnread) {
        out_.clear();  // not read: the screen goes afresh when it is
        full_ = true;
        return;
    }
    std::string& o = out_;
    if (full_) {
        o += "\x1b[0m\x1b[2J";
        std::memset(sent_, 0xFF, sizeof sent_);
        full_ = false;
    }
    int last_attr = -1, at = -1;
    for (int i = 0; i < 2000; ++i) {
        uint8_t ch = s.cells[i * 2], attr = s.cells[i * 2 + 1];
        if (sent_[i * 2] == ch && sent_[i * 2 + 1] == attr) continue;
        if (at != i) o += "\x1b[" + std::to_string(i / 80 + 1) + ";" + std::to_string(i % 80 + 1) + "H";
        if (attr != last_attr) sgr(o, attr);
        last_attr = attr;
        append_utf8(o, ch ? cp437_to_unicode(ch) : U' ');
        sent_[i * 2] = ch;
        sent_[i * 2 + 1] = attr;
        at = i + 1;
    }
    o += "\x1b[" + std::to_string(s.cursor_row + 1) + ";" + std::to_string(s.cursor_col + 1) + "H";
    send_out();
}

void AttachPoint::send_out() {
    if (client_ < 0 || out_.empty()) return;
    ssize_t n = ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) out_.erase(0, size_t(n));
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop_client();
}

}  // namespace pc
