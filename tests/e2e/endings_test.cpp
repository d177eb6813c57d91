// Every way a call can end ends it: the door in each state, and the caller
// hanging up, SIGHUP or SIGTERM. The door exits with 0 within 3 seconds and
// leaves none of the processes it started behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "caller.h"
#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Ending { CallerCloses, Sighup, Sigterm };

struct State {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // caller bytes (or <sysop keys>), what then shows
    const char* sendfile = nullptr;                          // the transfer script, when the state is a transfer
    bool plain = false;                                      // a caller without ANSI
    bool flood = false;                                      // the caller floods the line meanwhile
    const char* started = nullptr;                           // a file the state's program writes once it runs
};

// A transfer whose program leaves a child holding the line; one that writes
// without end and reads nothing; a sysop's shell that starts a child and
// returns after a moment (a caller who hangs up meanwhile is noticed when
// it returns; its child does not outlive it).
const char kKeepsTheLine[] = "echo $$ > script.pid\nsleep 1000 &\necho $! > child.pid\nwait\n";
const char kWritesWithoutEnd[] = "echo $$ > script.pid\nexec yes transfer\n";
// A transfer whose child leaves the process group in a session of its own.
const char kChildInItsOwnSession[] =
    "echo $$ > script.pid\nsetsid sh -c 'echo $$ > child.pid; exec sleep 1000' </dev/null >/dev/null 2>&1 &\nwait\n";
const char kShell[] = "#!/bin/sh\necho $$ > script.pid\nsleep 1000 &\necho $! > child.pid\nsleep 1.5\n";

const State kStates[] = {
    {"Menu", {}},
    {"ListPage", {{"a", "<Z> Download"}}},
    {"Selection", {{"a", "<Z> Download"}, {"z", "to download:"}}},
    {"Reader", {{"a", "<Z> Download"}, {"a", "<M>ore"}}},
    {"SearchPrompt", {{"a", "<Z> Download"}, {"a", "<M>ore"}, {"f", "Enter text to search for:"}}},
    {"LongPage", {{"d", "<Z> Download"}, {"a", "<M>ore"}}},
    // clang-format off
    {"TransferWithAChildOnTheLine", {{"a", "<Z> Download"}, {"a", "<M>ore"}, {"d", ""}}, kKeepsTheLine, false, false,
     "child.pid"},
    {"TransferUnderAFlood", {{"a", "<Z> Download"}, {"a", "<M>ore"}, {"d", ""}}, kWritesWithoutEnd, false, true,
     "script.pid"},
    {"TransferWithAChildInItsOwnSession", {{"a", "<Z> Download"}, {"a", "<M>ore"}, {"d", ""}}, kChildInItsOwnSession,
     false, false, "child.pid"},
    // clang-format on
    {"SplitChat", {{"<F10>", "Chat Mode"}}},
    {"PlainChat", {{"<F10>", "Chat mode entered"}}, nullptr, true},
    {"Shell", {{"<Alt+D>", "dropped to DOS"}}, nullptr, false, false, "child.pid"},
};

struct Case {
    State state;
    Ending ending;
};
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.state.name << "/" << int(c.ending); }

bool gone(pid_t pid) {
    std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

class Endings : public ::testing::TestWithParam<Case> {};

TEST_P(Endings, EndTheDoorWithExitCode0AndLeaveNothingBehind) {
    const State& st = GetParam().state;
    Ending ending = GetParam().ending;
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    write_sample_node(dir, "Enid Ending", 38400);
    if (st.plain) {
        std::string door_sys = remote_door_sys("Enid Ending", 1, 38400);
        door_sys.replace(door_sys.find("\r\nGR\r\n"), 6, "\r\nNG\r\n");
        dir.write("node1/DOOR.SYS", door_sys);
    }
    if (st.sendfile) dir.write("sendfile.bat", st.sendfile);
    auto spawned = spawn_with_sysop(dir, kShell);
    pid_t door = spawned.pid;
    int line = spawned.line, keys = spawned.keys;
    auto caller = std::make_unique<Caller>(line, false);
    ASSERT_TRUE(caller->wait_for("Exit from Quibra")) << caller->screen();
    for (auto& [send, shows] : st.steps) {
        if (send[0] == '<') {
            ASSERT_EQ(write(keys, send.data(), send.size()), ssize_t(send.size()));
        } else {
            caller->send(send);
        }
        if (!shows.empty()) {
            ASSERT_TRUE(caller->wait_for(shows)) << st.name << ": " << shows << "\n" << caller->screen();
        }
    }
    if (st.started) {
        for (int i = 0; i < 200 && file_text(dir.path() + "/" + st.started).empty(); ++i) usleep(20000);
        ASSERT_FALSE(file_text(dir.path() + "/" + st.started).empty()) << st.started;
    }
    std::atomic<bool> flooding{st.flood};
    std::thread flood;
    if (st.flood) {
        fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
        flood = std::thread([&] {
            std::string junk(4096, 'k');
            while (flooding) {
                if (write(line, junk.data(), junk.size()) < 0 && errno != EAGAIN) break;
                usleep(1000);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    auto start = Clock::now();
    switch (ending) {
        case Ending::CallerCloses:
            flooding = false;
            if (flood.joinable()) flood.join();
            caller.reset();  // closes the caller's end
            break;
        case Ending::Sighup: kill(door, SIGHUP); break;
        case Ending::Sigterm: kill(door, SIGTERM); break;
    }
    int code = wait_door(door, 3000);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    flooding = false;
    if (flood.joinable()) flood.join();
    EXPECT_EQ(code, 0);
    EXPECT_LT(seconds, 3.0);
    usleep(100000);
    for (const char* f : {"script.pid", "child.pid"}) {
        std::string pid = file_text(dir.path() + "/" + f);
        if (!pid.empty()) {
            EXPECT_TRUE(gone(std::atoi(pid.c_str()))) << f << " " << pid;
        }
    }
    close(keys);
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const State& s : kStates)
        for (Ending e : {Ending::CallerCloses, Ending::Sighup, Ending::Sigterm}) cases.push_back({s, e});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    static const char* kEndings[] = {"CallerCloses", "Sighup", "Sigterm"};
    return std::string(info.param.state.name) + "_" + kEndings[int(info.param.ending)];
}

INSTANTIATE_TEST_SUITE_P(States, Endings, ::testing::ValuesIn(all_cases()), case_name);

// ---- Calls without a line of their own -------------------------------------------

// A local call ends on SIGHUP and SIGTERM too, within a second, with exit
// code 0: with no line, with a line it does not use (a logon the sysop
// types, another port's line beside a drop file that says local), and at
// the name prompt.
struct LocalCall {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // beside the sample library
    const char* line;                          // a PC_COMn on a socketpair the call does not use
    const char* typed;                         // the local logon's name, when there is one
    const char* ready;                         // on standard output, or else in the screen dump
};
inline void PrintTo(const LocalCall& c, std::ostream* os) { *os << c.name; }

std::string door32_sys(int comm) {
    std::string out;
    for (const char* l : {"", "7", "38400", "BBS", "1", "Lou Local", "lou", "10", "60", "1", "1"})
        out += (l[0] ? std::string(l) : std::to_string(comm)) + "\r\n";
    return out;
}

// clang-format off
const LocalCall kLocalCalls[] = {
    {"LocalLogon", {"door.cfg", "LOCAL"}, {}, nullptr, "Lou Local\n", "Exit from Quibra"},
    {"LocalLogonBesideALine", {"door.cfg", "local"}, {}, "PC_COM1", "Lou Local\n", "Exit from Quibra"},
    {"NamePromptBesideALine", {"door.cfg", "LOCAL"}, {}, "PC_COM1", nullptr, "Please enter your name: "},
    {"Door32CommType0BesideALine", {"local32.cfg"},
     {{"local32.cfg", "DOOR32\nnode1\nB\nS\n0\n"}, {"node1/DOOR32.SYS", door32_sys(0)}}, "PC_COM2", nullptr,
     "Exit from Quibra"},
    {"DoorSysNamingAPortAtRate0", {"door.cfg"}, {{"node1/DOOR.SYS", remote_door_sys("Lou Local", 1, 0)}}, "PC_COM2",
     nullptr, "Exit from Quibra"},
};
// clang-format on

class LocalEndings : public ::testing::TestWithParam<std::tuple<LocalCall, Ending>> {};

TEST_P(LocalEndings, EndTheDoorWithExitCode0WithinASecond) {
    const LocalCall& c = std::get<0>(GetParam());
    Ending ending = std::get<1>(GetParam());
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    int in[2], out[2], sv[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DoorRun run{c.args, {{"PC_CONSOLE", "none"}, {"PC_SCREEN", dir.file("screen.txt")}}, dir.path()};
    std::vector<std::pair<int, int>> fds = {{in[0], 0}, {out[1], 1}};
    if (c.line) {
        run.env[c.line] = "fd:7";
        fds.push_back({sv[1], 7});
    }
    pid_t door = spawn_door(run, fds);
    close(in[0]);
    close(out[1]);
    close(sv[1]);
    if (c.typed) {
        ASSERT_EQ(write(in[1], c.typed, std::strlen(c.typed)), ssize_t(std::strlen(c.typed)));
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string said;
    auto shown = [&] {
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
        return said.find(c.ready) != std::string::npos ||
               file_text(dir.file("screen.txt")).find(c.ready) != std::string::npos;
    };
    for (int i = 0; i < 500 && !shown(); ++i) usleep(20000);
    ASSERT_TRUE(shown()) << said << file_text(dir.file("screen.txt"));

    auto start = Clock::now();
    kill(door, ending == Ending::Sighup ? SIGHUP : SIGTERM);
    int code = wait_door(door, 5000);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(code, 0);
    EXPECT_LT(seconds, 1.0);
    for (int fd : {in[1], out[0], sv[0]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Calls, LocalEndings,
                         ::testing::Combine(::testing::ValuesIn(kLocalCalls),
                                            ::testing::Values(Ending::Sighup, Ending::Sigterm)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Ending::Sighup ? "_Sighup" : "_Sigterm");
                         });

// A signal that comes while the door draws is acted on at once, not at the
// end of the wait that follows: here the screen dump goes into a FIFO whose
// reader takes nothing, so the door is held in the drawing (its write to a
// full pipe) until the signal comes.
TEST(EndingsWhileDrawing, ASignalDuringTheScreenDumpEndsTheDoorAtOnce) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        write_sample_node(dir, "Enid Ending", 38400);
        ASSERT_EQ(mkfifo(dir.file("screen.txt.tmp").c_str(), 0600), 0);
        int reader = open(dir.file("screen.txt.tmp").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);  // less than one dump
        auto [door, line] = spawn_remote(dir, {"door.cfg"}, {{"PC_SCREEN", dir.file("screen.txt")}});
        int queued = 0;
        for (int i = 0; i < 1000 && queued < 4096; ++i) {
            usleep(10000);
            ioctl(reader, FIONREAD, &queued);
        }
        ASSERT_EQ(queued, 4096);  // the pipe is full and the door writes on
        auto start = Clock::now();
        kill(door, sig);
        EXPECT_EQ(wait_door(door, 5000), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        close(reader);
        close(line);
    }
}

// The sysop's terminal is given back as it was when SIGTERM ends the door
// while the sysop is in the shell.
TEST(EndingsOnAPtyConsole, SigtermInTheShellGivesTheTerminalBack) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("shell.sh", kShell);
    chmod((dir.path() + "/shell.sh").c_str(), 0755);
    PtyDoor sysop(DoorRun{{"door.cfg", "LOCAL"}, {{"SHELL", dir.path() + "/shell.sh"}, {"TERM", "xterm"}}, dir.path()});
    ASSERT_TRUE(sysop.wait_for("Please enter your name:")) << sysop.screen();
    sysop.send("Petra Pty\r");
    ASSERT_TRUE(sysop.wait_for("Exit from Quibra")) << sysop.screen();
    sysop.send(
        "\x1b"
        "d");  // Alt+D as a terminal sends it
    for (int i = 0; i < 200 && file_text(dir.path() + "/child.pid").empty(); ++i) {
        sysop.wait_for("\x01", 20);
    }
    ASSERT_FALSE(file_text(dir.path() + "/child.pid").empty()) << sysop.screen();
    auto start = Clock::now();
    sysop.terminate();
    EXPECT_EQ(sysop.wait_exit(5000), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(sysop.output().find("The call has ended: the shell is closed."), std::string::npos);
    termios now = sysop.termios_now(), before = sysop.termios_at_start();
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    usleep(100000);
    EXPECT_TRUE(gone(std::atoi(file_text(dir.path() + "/child.pid").c_str())));
}

}  // namespace
