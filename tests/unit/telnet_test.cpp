// A line that speaks telnet: IAC doubled on the way out, commands and
// negotiation taken out on the way in.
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

}  // namespace
