// A line over a socket: telnet (IAC doubled on the way out, commands and
// negotiation taken out on the way in) and the caller's character set
// (found out by the probe, UTF-8 decoded on the way in).
#include <chrono>
#include <cstddef>

#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line.h"
#include "machine_fixture.h"
#include "serial.h"

namespace {

struct Client {
    telnet_t* t = nullptr;
    std::string data;
    int fd;
    explicit Client(int fd_) : fd(fd_) {
        static const telnet_telopt_t opts[] = {{-1, 0, 0}};
        t = telnet_init(opts, &Client::event, 0, this);
    }
    ~Client() { telnet_free(t); }
    static void event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* c = static_cast<Client*>(user);
        if (ev->type == TELNET_EV_DATA) c->data.append(ev->data.buffer, ev->data.size);
    }
    std::string wire;
    void read_all() {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            wire.append(buf, size_t(n));
            telnet_recv(t, buf, size_t(n));
        }
    }
};

class Telnet : public ::testing::Test {
   protected:
    void SetUp() override {
        fresh_screen();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        attach_fd_line(1, sv_[0], true);
        open_call(38400);
    }
    void TearDown() override { close(sv_[1]); }
    int sv_[2];
};

TEST_F(Telnet, AByte255ReachesTheCallerAsOne255) {
    Client client(sv_[1]);
    TDCommPutch('a');
    TDCommPutch(255);
    TDCommPutch('b');
    pc_delay(10);  // the line is flushed when the door waits
    client.read_all();
    // clang-format off
    EXPECT_EQ(client.data, "a\xff" "b");
    EXPECT_NE(client.wire.find("a\xff\xff" "b"), std::string::npos);
    // clang-format on
    // The door offered to echo, to suppress go-ahead and binary both ways.
    for (const char* offer : {"\xff\xfb\x01", "\xff\xfb\x03", "\xff\xfd\x03", "\xff\xfb", "\xff\xfd"})
        EXPECT_NE(client.wire.find(offer), std::string::npos);
    EXPECT_NE(client.wire.find(std::string("\xff\xfb\x00", 3)), std::string::npos);  // WILL BINARY
    EXPECT_NE(client.wire.find(std::string("\xff\xfd\x00", 3)), std::string::npos);  // DO BINARY
}

TEST_F(Telnet, NegotiationNeverReachesTheDoorAsKeys) {
    const unsigned char bytes[] = {0xFF, 0xFD, 0x01,                               // DO ECHO
                                   0xFF, 0xFB, 0x1F,                               // WILL NAWS
                                   0xFF, 0xFA, 0x1F, 0,    80, 0, 25, 0xFF, 0xF0,  // window size
                                   'A',  0xFF, 0xFF, '\r', 0,                      // a 255 typed, Enter as CR NUL
                                   'B',  '\r', '\n'};
    ASSERT_EQ(write(sv_[1], bytes, sizeof bytes), ssize_t(sizeof bytes));
    std::string got;
    for (int i = 0; i < 50 && got.size() < 5; ++i) {
        UIKeyPressed();
        pc_delay(1);
        while (TDCommKeyPressed()) got += char(TDCommGetch());
    }
    EXPECT_EQ(got, "A\xff\rB\r");
}

// ---- The caller's character set ------------------------------------------

// COM1 on a socketpair with this character set; the far end has sent
// `before` when the door opens the port (and its probe, if any, runs).
struct CharsetCall {
    int far = -1;
    std::string wire;  // what the far end has read
    CharsetCall(pc::Charset charset, const std::string& before) {
        fresh_screen();
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        far = sv[1];
        EXPECT_EQ(write(far, before.data(), before.size()), ssize_t(before.size()));
        pc::LineSpec spec;
        spec.kind = pc::LineSpec::Fd;
        spec.fd = sv[0];
        spec.charset = charset;
        pc::machine().attach_line(0, pc::make_line(pc::machine(), "PC_COM1", spec));
        open_call(38400);
    }
    ~CharsetCall() {
        TDCommClose();
        close(far);
    }
    void send(const std::string& bytes) { EXPECT_EQ(write(far, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // The caller's bytes as the door takes them: n of them, and any more
    // that come soon after.
    std::string keys(size_t n) {
        std::string got;
        for (int i = 0, quiet = 0; i < 200 && quiet < 5; ++i) {
            UIKeyPressed();
            pc_delay(1);
            while (TDCommKeyPressed()) got += char(TDCommGetch());
            if (got.size() >= n) ++quiet;
        }
        return got;
    }
    // What the door sends for a CP437 byte.
    std::string sent_for(uint8_t byte) {
        TDCommPutch(byte);
        pc_delay(10);  // the line is flushed when the door waits
        char buf[4096];
        pollfd p{far, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            ssize_t n = read(far, buf, sizeof buf);
            if (n <= 0) break;
            wire.append(buf, size_t(n));
        }
        return wire.substr(wire.rfind('\r') + 1);
    }
};

// A UTF-8 caller's keys: each character its CP437 byte; one that has none,
// one whose byte is a control code, and every malformed sequence are '?'.
TEST(Utf8Keys, EachCharacterItsByteOrAQuestionMark) {
    // clang-format off
    const struct { const char* name; std::string bytes, keys; } cases[] = {
        // clang-format on
        {"ASCII and line ends", "ab\x08\r\n", "ab\x08\r"},
        {"letters and lines", "\xc3\xa9\xc3\x87\xe2\x95\x90\xe2\x96\x91", "\x82\x80\xcd\xb0"},
        {"no such character", "\xe2\x82\xac\xf0\x9f\x98\x80", "??"},
        {"pictures of control codes", "Bo\xe2\x97\x98x\xe2\x99\xaay\xe2\x99\xaa\xe2\x8c\x82", "Bo?x?y??"},
        {"overlong forms", "\xc0\xaf\xc1\x81\xe0\x80\xaf\xf0\x80\x80\xaf|", "????|"},
        {"a surrogate, beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80|", "??|"},
        {"cut short, stray, no such first byte",
         "\xc3"
         "A\x80\xff\xf8\x88\x80\x80\x80"
         "B",
         "?A???????B"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CharsetCall call(pc::Charset::Utf8, "");
        call.send(c.bytes);
        EXPECT_EQ(call.keys(c.keys.size()), c.keys);
    }
}

// The probe's answer is the line's: found among whatever the caller typed
// before it, and its verdict applies to every key of the caller's, also
// those that came in the same read. Without one within its second, code
// page 437; a later answer is taken out only when it comes whole, and
// nothing is held back for it.
TEST(CharsetProbe, TheAnswerAmongTheKeysAndItsVerdictOnThem) {
    // clang-format off
    const struct { const char* name; std::string before, after, keys; bool utf8; } cases[] = {
        // clang-format on
        {"a UTF-8 answer, keys in the same read", "\x1b[1;2RJos\xc3\xa9", "", "Jos\x82", true},
        {"an eight-bit answer", "\x1b[1;3RJos\xc3\xa9", "", "Jos\xc3\xa9", false},
        {"300 keys before the answer", std::string(300, 'k') + "\x1b[1;2R\xc3\xa9", "", std::string(300, 'k') + "\x82",
         true},
        {"a key for an answer", "q", "", "q", false},
        {"ESC alone during the probe: a key once it is over", "\x1b", "", "\x1b", false},
        {"ESC alone after the probe: a key at once", "", "\x1b", "\x1b", false},
        {"a whole late answer among keys", "", "k\x1b[5;2Rm", "km", false},
        {"the start of a late answer", "", "\x1b[5;", "\x1b[5;", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CharsetCall call(pc::Charset::Auto, c.before);
        if (!c.after.empty()) call.send(c.after);
        EXPECT_EQ(call.keys(c.keys.size()), c.keys);
        EXPECT_EQ(call.sent_for(0x82), c.utf8 ? "\xc3\xa9" : "\x82");
    }
}

// The probe's second is the machine's wait: on the virtual clock it passes
// in no real time, and the clock has moved on by the whole of it.
TEST(CharsetProbe, ItsSecondWithNoAnswerPassesOnTheVirtualClock) {
    fresh_screen();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pc::LineSpec spec;
    spec.kind = pc::LineSpec::Fd;
    spec.fd = sv[0];
    spec.charset = pc::Charset::Auto;
    pc::Machine& m = pc::machine();
    m.attach_line(0, pc::make_line(m, "PC_COM1", spec));
    int64_t virtual_start = m.clock.now_ms();
    auto real_start = std::chrono::steady_clock::now();
    m.lines[0]->open();
    auto real_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real_start).count();
    EXPECT_EQ(m.clock.now_ms() - virtual_start, 1000);
    EXPECT_LT(real_ms, 200);
    m.lines[0]->close();
    close(sv[1]);
}

}  // namespace
