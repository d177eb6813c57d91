// A remote call over each kind of line: a DOOR.SYS call at 38400 on COM1,
// the caller's screen read back through libvterm, a key, and the far end
// closing, which ends the door through its exit routine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "caller.h"
#include "door_process.h"

namespace {

int open_pty_link(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
            return fd;
        }
        usleep(20000);
    }
    return -1;
}

enum class Kind { Fd, FdTelnet, ListenTelnet, Stdio, Pty, Tty };
struct LineCase {
    const char* name;
    Kind kind;
    bool telnet;
};
inline void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class RemoteCall : public ::testing::TestWithParam<LineCase> {};

TEST_P(RemoteCall, LogsOnShowsTheMenuAndEndsWhenTheCallerHangsUp) {
    const LineCase& c = GetParam();
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n57600\n");
    dir.write("node1/DOOR.SYS", remote_door_sys("Rita Remote", 1, 38400));
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_SCREEN", dir.path() + "/screen.txt"}}, dir.path()};
    std::vector<std::pair<int, int>> fds;
    int caller_fd = -1, door_fd = -1;
    int tcp = 0;
    std::string link = dir.path() + "/modem";
    switch (c.kind) {
        case Kind::Fd:
        case Kind::FdTelnet:
        case Kind::Stdio: {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            caller_fd = sv[0];
            door_fd = sv[1];
            if (c.kind == Kind::Stdio) {
                run.env["PC_COM1"] = "stdio";
                fds = {{door_fd, 0}, {door_fd, 1}};
            } else {
                run.env["PC_COM1"] = std::string("fd:7") + (c.telnet ? ",telnet" : "");
                fds = {{door_fd, 7}};
            }
            break;
        }
        case Kind::ListenTelnet:
            tcp = free_tcp_port();
            run.env["PC_COM1"] = "listen:127.0.0.1:" + std::to_string(tcp) + ",telnet";
            break;
        case Kind::Pty: run.env["PC_COM1"] = "pty:" + link; break;
        case Kind::Tty: {
            // A serial device: here the slave of a pseudo-terminal the test holds.
            caller_fd = new_pty_master();
            ASSERT_GE(caller_fd, 0);
            run.env["PC_COM1"] = std::string("tty:") + ptsname(caller_fd);
            break;
        }
    }
    pid_t pid = spawn_door(run, fds);
    if (door_fd >= 0) close(door_fd);
    if (c.kind == Kind::ListenTelnet) caller_fd = connect_tcp(tcp);
    if (c.kind == Kind::Pty) caller_fd = open_pty_link(link);
    ASSERT_GE(caller_fd, 0);

    Caller caller(caller_fd, c.telnet);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    EXPECT_EQ(caller.row(1), "                    Quibra - The Ultimate BBS Text File Viewer                  ");
    EXPECT_NE(caller.screen().find("A>  Short Stories"), std::string::npos);
    EXPECT_NE(caller.received().find("Viewer                 \n\r"), std::string::npos);  // LF as LF CR
    EXPECT_NE(caller.received().find("\x1b[0;1;37;44m"), std::string::npos);              // colour as SGR
    EXPECT_EQ(caller.received().find("\xff"), std::string::npos);  // no telnet command reaches the screen

    if (c.kind == Kind::Tty) {
        int slave = open(ptsname(caller_fd), O_RDWR | O_NOCTTY);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), B57600);
        EXPECT_EQ(t.c_cflag & HUPCL, 0u);  // closing it will not drop DTR
        close(slave);
    }
    if (c.kind == Kind::Pty) {
        // The port runs at the locked rate: divisor 2, 57600 on the line.
        termios t{};
        ASSERT_EQ(tcgetattr(caller_fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), B57600);
    }
    std::string screen = file_text(dir.path() + "/screen.txt");
    EXPECT_NE(screen.find("(38400)"), std::string::npos) << screen;  // while the status line shows the connect rate

    caller.send("b");
    ASSERT_TRUE(caller.wait_for("Directory for:  Guides for Callers")) << caller.screen();

    caller.hang_up();
    EXPECT_EQ(wait_door(pid, 10000), 0);
    // The exit routine cleared the sysop's screen.
    screen = file_text(dir.path() + "/screen.txt");
    EXPECT_EQ(screen.find_first_not_of(" \n"), screen.find("\n\n") + 2) << screen;
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoteCall,
                         ::testing::Values(LineCase{"Fd", Kind::Fd, false}, LineCase{"FdTelnet", Kind::FdTelnet, true},
                                           LineCase{"ListenTelnet", Kind::ListenTelnet, true},
                                           LineCase{"Stdio", Kind::Stdio, false}, LineCase{"Pty", Kind::Pty, false},
                                           LineCase{"Tty", Kind::Tty, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
