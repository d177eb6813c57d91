// A node without a local screen, watched through its attach point:
// quibra-attach in tmux shows the caller's screen and types at the node's
// keyboard; detaching leaves the door running; a sysop who stops reading
// never slows the caller; the socket is the sysop's alone and goes with the
// door.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "caller.h"
#include "door_process.h"
#include "tmux.h"

namespace {

using Clock = std::chrono::steady_clock;

int attach_raw(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

std::string read_for(int fd, int ms) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
    }
    return got;
}

struct Node {
    TempDir dir;
    std::string sock;
    pid_t pid = -1;
    std::unique_ptr<Caller> caller;
    Node() : sock(dir.path() + "/node1.sock") {
        write_sample_node(dir, "Astrid Attach", 38400);
        RemoteDoor door = spawn_remote(dir, {"door.cfg"}, {{"PC_ATTACH", sock}});
        pid = door.pid;
        caller = std::make_unique<Caller>(door.line, false);
    }
};

TEST(Attach, TheSysopWatchesChatsDetachesAndAttachesAgain) {
    signal(SIGPIPE, SIG_IGN);
    Node n;
    Caller& caller = *n.caller;
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    struct stat st {};
    ASSERT_EQ(lstat(n.sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        Tmux tmux(std::string("exec env LANG=C.UTF-8 ") + ATTACH_BIN + " " + n.sock, 80, 26);
        ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();
        ASSERT_TRUE(tmux.wait_for("Astrid Attach")) << tmux.pane();  // the status line
        tmux.keys("F6");
        ASSERT_TRUE(tmux.wait_for("Time Left:  55")) << tmux.pane();
        tmux.keys("F7 F7");
        ASSERT_TRUE(tmux.wait_for("Time Left:  65")) << tmux.pane();
        tmux.keys("Home");
        ASSERT_TRUE(tmux.wait_for("[F6] Take 5 Minutes")) << tmux.pane();
        tmux.keys("Home");
        ASSERT_TRUE(tmux.wait_for("Astrid Attach")) << tmux.pane();
        tmux.keys("F10");
        ASSERT_TRUE(caller.wait_for("Chat Mode")) << caller.screen();
        tmux.keys("'hello caller'");
        ASSERT_TRUE(caller.wait_for("hello caller")) << caller.screen();
        caller.send("hi sysop");
        ASSERT_TRUE(tmux.wait_for("hi sysop")) << tmux.pane();
        tmux.keys("Escape");
        ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
        tmux.keys("M-d");  // the shell is the door's own console's
        ASSERT_TRUE(tmux.wait_for("Alt+D: the shell runs only at the door's own console")) << tmux.pane();
        tmux.keys("C-]");
        EXPECT_EQ(tmux.exit_code(5000), 0);
    }
    caller.send("b");
    ASSERT_TRUE(caller.wait_for("Directory for:  Guides for Callers")) << caller.screen();

    // Attached again (by hand, as socat would): the whole screen as it is.
    int again = attach_raw(n.sock);
    ASSERT_GE(again, 0);
    EXPECT_NE(read_for(again, 500).find("Guides for Callers"), std::string::npos);  // in its colours
    int third = attach_raw(n.sock);
    ASSERT_GE(third, 0);
    EXPECT_EQ(read_for(third, 300), "already attached\r\n");
    close(third);
    close(again);

    caller.hang_up();
    EXPECT_EQ(wait_door(n.pid, 10000), 0);
    EXPECT_NE(lstat(n.sock.c_str(), &st), 0);  // gone with the door
}

TEST(Attach, ASysopWhoStopsReadingNeverSlowsTheCaller) {
    Node n;
    Caller& caller = *n.caller;
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    int stalled = attach_raw(n.sock);
    ASSERT_GE(stalled, 0);
    int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // About a megabyte of screens: the long archive, page after page.
    caller.send("d");
    ASSERT_TRUE(caller.wait_for("<Z> Download")) << caller.screen();
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("<M>ore")) << caller.screen();
    caller.send(std::string(170, 'm'));
    caller.wait_for("\x01", 3000);
    ASSERT_TRUE(caller.wait_for("<M>ore")) << caller.screen();
    auto start = Clock::now();
    caller.send("s");
    ASSERT_TRUE(caller.wait_for("<Z> Download", 5000)) << caller.screen();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    // Reading again, the sysop gets the screen as it is now.
    std::string now = read_for(stalled, 1500);
    EXPECT_NE(now.find("The Long Archive"), std::string::npos);
    close(stalled);
    kill(n.pid, SIGTERM);
    EXPECT_EQ(wait_door(n.pid, 10000), 0);
    struct stat st {};
    EXPECT_NE(lstat(n.sock.c_str(), &st), 0);
}

TEST(Attach, AStaleSocketIsReplacedAndTheNewOneGoesAtANormalEnd) {
    // A socket left by a door that was killed: nobody listens on it.
    TempDir probe;
    std::string path = probe.path() + "/stale.sock";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
    TempDir dir;
    write_sample_node(dir, "Stan Stale", 38400);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "fd:7"}, {"PC_ATTACH", path}}, dir.path()};
    pid_t pid = spawn_door(run, {{sv[1], 7}});
    close(sv[1]);
    Caller caller(sv[0], false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    int watcher = attach_raw(path);
    EXPECT_GE(watcher, 0);
    if (watcher >= 0) close(watcher);
    caller.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST(Attach, TheAttachPointIsChecked) {
    TempDir dir;
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n0\n");
    dir.write("taken", "a file of the sysop's");
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_ATTACH", dir.path() + "/taken"}}, dir.path()};
    PipeResult r = run_with_pipes(run, "");
    EXPECT_EQ(r.out, "PC_ATTACH: " + dir.path() + "/taken exists and is not a socket\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(file_text(dir.path() + "/taken"), "a file of the sysop's");
}

}  // namespace
