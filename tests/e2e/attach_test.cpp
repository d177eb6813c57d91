// A node without a local screen, watched through its attach point:
// quibra-attach in tmux shows the caller's screen and types at the node's
// keyboard; detaching leaves the door running; a sysop who stops reading
// never slows the caller; the socket is the sysop's alone and goes with the
// door.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// Another user, for the tests that need two: the process made that user
// (in a child of a test run as root).
bool become_nobody() {
    passwd* pw = getpwnam("nobody");
    return pw && setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
}

// quibra-attach at path with keys on its standard input, run as this
// process's user or as nobody: what it wrote (standard output and error) and
// its exit code.
std::pair<std::string, int> run_attach(const std::string& path, const std::string& keys, bool as_nobody = false) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {"pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        if (as_nobody && !become_nobody()) _exit(126);
        execl(ATTACH_BIN, ATTACH_BIN, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    ssize_t ignored = write(in[1], keys.data(), keys.size());
    (void)ignored;
    close(in[1]);
    std::string got = read_for(out[0], 3000);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {got, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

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
    auto [said, code] = run_attach(n.sock, "");
    EXPECT_EQ(said, "quibra-attach: " + n.sock + ": already attached\n");
    EXPECT_EQ(code, 1);
    close(again);

    caller.hang_up();
    EXPECT_EQ(wait_door(n.pid, 10000), 0);
    EXPECT_NE(lstat(n.sock.c_str(), &st), 0);  // gone with the door
}

// During a transfer the attached sysop's view shows the transfer's status
// line, and F9 ends the transfer (all of it) and the call.
TEST(Attach, DuringATransferTheViewMovesAndF9EndsIt) {
    signal(SIGPIPE, SIG_IGN);
    Node n;
    n.dir.write("sendfile.bat",
                "echo $$ > script.pid\nprintf 'Sending: lighthse.txt\\n' >&2\n"
                "printf '\\rBytes Sent:   1024/   2043' >&2\nexec sleep 1000\n");
    Caller& caller = *n.caller;
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    Tmux tmux(std::string("exec env LANG=C.UTF-8 ") + ATTACH_BIN + " " + n.sock, 80, 26);
    ASSERT_TRUE(tmux.wait_for("Astrid Attach")) << tmux.pane();
    for (auto [keys, shows] : {std::pair{"a", "<Z> Download"}, {"a", "<M>ore"}}) {
        caller.send(keys);
        ASSERT_TRUE(caller.wait_for(shows)) << caller.screen();
    }
    caller.send("d");
    ASSERT_TRUE(tmux.wait_for("Bytes Sent:   1024/   2043")) << tmux.pane();
    std::string script = n.dir.read("script.pid");
    ASSERT_FALSE(script.empty());
    auto start = Clock::now();
    tmux.keys("F9");
    EXPECT_EQ(wait_door(n.pid, 5000), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    std::string stat = file_text("/proc/" + std::to_string(std::atoi(script.c_str())) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
    EXPECT_TRUE(tmux.wait_for("The node has closed the attach point.")) << tmux.pane();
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

// The node's socket is its user's both ways: a client of another user is
// refused by the door, whatever the socket's mode; quibra-attach refuses a
// socket another user made or serves (a folder others can write lets them
// swap one in), sending it no key and showing nothing of it.
TEST(Attach, OnlyTheDoorsUserOnEitherEnd) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root (it becomes nobody in a child)";
    signal(SIGPIPE, SIG_IGN);
    Node n;
    ASSERT_TRUE(n.caller->wait_for("Exit from Quibra")) << n.caller->screen();
    ASSERT_EQ(chmod(n.sock.c_str(), 0666), 0);  // open to anybody at the socket's level
    int seen[2];
    ASSERT_EQ(pipe(seen), 0);
    pid_t other = fork();
    if (other == 0) {
        close(seen[0]);
        int s = become_nobody() ? attach_raw(n.sock) : -1;
        std::string got = s < 0 ? "no connection" : "";
        // F9, which the door may already have closed the connection to
        // (a write that fails); its refusal is read to the close either way.
        if (s >= 0) {
            ssize_t sent = write(s, "\x1b[20~", 5);
            (void)sent;
            got = read_for(s, 10000);
        }
        ssize_t ignored = write(seen[1], got.data(), got.size());
        (void)ignored;
        _exit(0);
    }
    close(seen[1]);
    std::string got = read_for(seen[0], 15000);
    close(seen[0]);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(got, "refused: this node is watched by its own user only\r\n");
    // quibra-attach run by that user says so, attaches to nothing and sends
    // no key.
    auto [said, code] = run_attach(n.sock, "\x1b[20~", true);
    EXPECT_EQ(said, "quibra-attach: " + n.sock + ": refused: this node is watched by its own user only\n");
    EXPECT_EQ(code, 1);
    // The F9 did nothing: the call goes on, and the door's own user attaches.
    n.caller->send("a");
    ASSERT_TRUE(n.caller->wait_for("<Z> Download")) << n.caller->screen();
    int own = attach_raw(n.sock);
    ASSERT_GE(own, 0);
    EXPECT_NE(read_for(own, 500).find("Astrid Attach"), std::string::npos);
    close(own);
    n.caller->hang_up();
    EXPECT_EQ(wait_door(n.pid, 10000), 0);

    // A socket of another user's where the node's belongs.
    TempDir open_dir;
    ASSERT_EQ(chmod(open_dir.path().c_str(), 0777), 0);
    std::string fake = open_dir.path() + "/node1.sock";
    for (bool owner_looks_right : {false, true}) {
        SCOPED_TRACE(owner_looks_right ? "the file made root's, the listener another user" : "another user's socket");
        int result[2], bound[2];
        ASSERT_EQ(pipe(result), 0);
        ASSERT_EQ(pipe(bound), 0);
        pid_t server = fork();
        if (server == 0) {
            close(result[0]);
            close(bound[0]);
            int l = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", fake.c_str());
            unlink(fake.c_str());
            if (!become_nobody() || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0)
                _exit(1);
            ssize_t ignored = write(bound[1], "b", 1);
            pollfd p{l, POLLIN, 0};
            std::string report = "no connection";
            if (poll(&p, 1, 4000) > 0) {
                int c = accept(l, nullptr, nullptr);
                ignored = write(c, "\x1b]0;pwned\x07\x1b[2J", 15);
                report = "keys: " + read_for(c, 1000);
            }
            ignored = write(result[1], report.data(), report.size());
            (void)ignored;
            _exit(0);
        }
        close(result[1]);
        close(bound[1]);
        char b;
        ASSERT_EQ(read(bound[0], &b, 1), 1);
        close(bound[0]);
        if (owner_looks_right) {
            ASSERT_EQ(lchown(fake.c_str(), 0, 0), 0);
        }
        auto [said, code] = run_attach(fake, "typed by the sysop");
        EXPECT_EQ(code, 1);
        EXPECT_NE(said.find("refused"), std::string::npos) << said;
        EXPECT_EQ(said.find("pwned"), std::string::npos) << said;
        std::string report = read_for(result[0], 5000);
        close(result[0]);
        waitpid(server, nullptr, 0);
        EXPECT_EQ(report, owner_looks_right ? "keys: " : "no connection");
    }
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
