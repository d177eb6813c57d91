// The one-liner wall (examples/doors/oneliner), a door built on the
// installed kit, as remote callers see it: each call a DOOR32.SYS naming
// the caller's telnet socket. tests/kit_install builds the door and runs
// these against each build, its path in ONELINER_BIN.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "caller.h"
#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string door32_sys(const std::string& name, int node) {
    // clang-format off
    const std::vector<std::string> lines = {"2", "7", "38400", "Test BBS 1.0", "5", name, name, "20", "30", "1",
                                            std::to_string(node)};
    // clang-format on
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// One caller's call on the wall in dir, over a socketpair.
struct WallCall {
    WallCall(const TempDir& dir, const std::string& name, int node, std::map<std::string, std::string> env = {},
             std::vector<std::pair<int, int>> fds = {}, const std::string& typed_ahead = "") {
        std::string drop = "node" + std::to_string(node);
        dir.write(drop + "/DOOR32.SYS", door32_sys(name, node));
        dir.write(drop + ".cfg", "DOOR32\n" + drop + "\nTest BBS\nThe Sysop\n0\n");
        env["PC_CONSOLE"] = "none";
        env["PC_SCREEN"] = dir.file("screen" + std::to_string(node) + ".txt");
        DoorRun run{{"-l", "wall.log", drop + ".cfg"}, env, dir.path(), std::getenv("ONELINER_BIN")};
        if (const char* libs = std::getenv("LD_LIBRARY_PATH")) run.env["LD_LIBRARY_PATH"] = libs;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair failed");
        // What the caller types before the door starts is on the line when it looks.
        if (write(sv[0], typed_ahead.data(), typed_ahead.size()) != ssize_t(typed_ahead.size()))
            throw std::runtime_error("the line took no keys");
        fds.insert(fds.begin(), {sv[1], 7});
        pid = spawn_door(run, fds);
        close(sv[1]);
        caller = std::make_unique<Caller>(sv[0], true);
    }
    // Adds a line at the wall's prompt; true when the wall shows it after.
    bool add(const std::string& typed, const std::string& shown) {
        caller->send("a");
        if (!caller->wait_for("characters at most")) return false;
        caller->send(typed + "\r");
        return caller->wait_for(shown);
    }
    // The sysop's screen (PC_SCREEN) once it shows the text: the door
    // writes it as it waits, the caller may see the text a moment before.
    std::string sysop_screen(const TempDir& dir, int node, const std::string& text) {
        std::string screen;
        for (int i = 0; i < 200 && screen.find(text) == std::string::npos; ++i) {
            if (i) usleep(50000);
            screen = dir.read("screen" + std::to_string(node) + ".txt");
        }
        return screen;
    }
    // Leaves with Q; the door's exit code (-1: no goodbye, or no exit).
    int quit() {
        caller->send("q");
        if (!caller->wait_for("See you on the wall.")) return -1;
        return wait_door(pid, 10000);
    }
    // Until the text is gone from the screen (the wall drawn again).
    bool wait_gone(const std::string& text) {
        for (int i = 0; i < 200 && caller->screen().find(text) != std::string::npos; ++i)
            caller->wait_for("\x7f", 50);  // never on a screen: reads for 50 ms
        return caller->screen().find(text) == std::string::npos;
    }
    pid_t pid;
    std::unique_ptr<Caller> caller;
};

class OneLiner : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_NE(std::getenv("ONELINER_BIN"), nullptr) << "run by tests/kit_install"; }
    TempDir dir;
};

TEST_F(OneLiner, TwoCallsShareTheWall) {
    {
        WallCall first(dir, "Eleanor Rigby", 1);
        ASSERT_TRUE(first.caller->wait_for("The wall is empty")) << first.caller->screen();
        ASSERT_TRUE(first.add("Hello from node one", "Eleanor Rigby   Hello from node one")) << first.caller->screen();
        EXPECT_EQ(first.quit(), 0);
    }
    EXPECT_EQ(dir.read("oneliner.dat"), "Eleanor Rigby\tHello from node one\r\n");

    WallCall second(dir, "Father McKenzie", 2);
    ASSERT_TRUE(second.caller->wait_for("Eleanor Rigby   Hello from node one")) << second.caller->screen();
    ASSERT_TRUE(second.add("Writing a sermon", "Father McKenzie Writing a sermon")) << second.caller->screen();
    EXPECT_EQ(second.caller->row(2), "Eleanor Rigby   Hello from node one" + std::string(45, ' '));
    EXPECT_EQ(second.caller->row(3), "Father McKenzie Writing a sermon" + std::string(48, ' '));
    std::string sysop = second.sysop_screen(dir, 2, "Father McKenzie Writing a sermon");
    EXPECT_NE(sysop.find("Eleanor Rigby   Hello from node one"), std::string::npos) << sysop;
    EXPECT_NE(sysop.find("\n Father McKenzie "), std::string::npos) << sysop;  // the status line
    EXPECT_NE(sysop.find("One-Liner Wall 1.0"), std::string::npos) << sysop;
    EXPECT_EQ(second.quit(), 0);
}

TEST_F(OneLiner, ShowsTheLastTwentyLinesAndKeepsSixtyCharacters) {
    std::string wall;
    for (int i = 1; i <= 25; ++i) wall += "Caller " + std::to_string(i) + "\tline " + std::to_string(i) + "\r\n";
    wall += "Mischief\t\x1b[5mblinking\r\n";  // nothing but text reaches a caller
    dir.write("oneliner.dat", wall);
    WallCall call(dir, "Eleanor Rigby", 1);
    ASSERT_TRUE(call.caller->wait_for("[5mblinking")) << call.caller->screen();
    EXPECT_EQ(call.caller->received().find("\x1b[5m"), std::string::npos);
    EXPECT_EQ(call.caller->row(2).substr(0, 22), "Caller 7        line 7");
    EXPECT_EQ(call.caller->screen().find("line 6 "), std::string::npos) << call.caller->screen();

    std::string typed;
    for (int i = 0; i < 7; ++i) typed += "0123456789";
    ASSERT_TRUE(call.add(typed, "Eleanor Rigby   " + typed.substr(0, 60))) << call.caller->screen();
    EXPECT_EQ(call.quit(), 0);
    EXPECT_EQ(dir.read("oneliner.dat"), wall + "Eleanor Rigby\t" + typed.substr(0, 60) + "\r\n");
}

// Another node holding the wall's lock: the door waits for it, then says
// so and keeps nothing; once it is free the line goes on the wall.
TEST_F(OneLiner, ALockHeldByAnotherNodeIsWaitedForThenReported) {
    WallCall call(dir, "Eleanor Rigby", 1);
    ASSERT_TRUE(call.caller->wait_for("The wall is empty")) << call.caller->screen();
    int lock = open(dir.file("oneliner.lck").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    call.caller->send("a");
    ASSERT_TRUE(call.caller->wait_for("characters at most")) << call.caller->screen();
    Clock::time_point sent = Clock::now();
    call.caller->send("Held back\r");
    ASSERT_TRUE(call.caller->wait_for("cannot be written just now")) << call.caller->screen();
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - sent).count(), 1.5);  // it waited about 2 s
    EXPECT_EQ(dir.read("oneliner.dat"), "");
    close(lock);

    ASSERT_TRUE(call.wait_gone("cannot be written")) << call.caller->screen();
    ASSERT_TRUE(call.caller->wait_for("[Q]uit")) << call.caller->screen();
    ASSERT_TRUE(call.add("Let through", "Eleanor Rigby   Let through")) << call.caller->screen();
    EXPECT_EQ(call.quit(), 0);
    EXPECT_EQ(dir.read("oneliner.dat"), "Eleanor Rigby\tLet through\r\n");
}

// --check: the door reads what a call would, reports what is wrong and
// starts nothing (no wall made, no line opened).
TEST_F(OneLiner, CheckReportsWhatWouldStopACall) {
    struct {
        const char* name;
        const char* drop;  // node1/DOOR32.SYS's name, or none
        std::string out;
        int code;
    } cases[] = {{"AllThere", "node1/DOOR32.SYS", "", 0},
                 {"NoDropFile", nullptr, "node1/DOOR32.SYS not found (in @DIR@)\n", 1}};
    for (const auto& c : cases) {
        TempDir here;
        here.write("node1.cfg", "DOOR32\nnode1\nTest BBS\nThe Sysop\n0\n");
        if (c.drop) here.write(c.drop, door32_sys("Eleanor Rigby", 1));
        DoorRun run{{"--check", "node1.cfg"}, {{"PC_CONSOLE", "none"}}, here.path(), std::getenv("ONELINER_BIN")};
        if (const char* libs = std::getenv("LD_LIBRARY_PATH")) run.env["LD_LIBRARY_PATH"] = libs;
        PipeResult r = run_with_pipes(run, "");
        std::string out = c.out;
        if (size_t at = out.find("@DIR@"); at != std::string::npos) out.replace(at, 5, here.path());
        EXPECT_EQ(r.out, out) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_FALSE(std::filesystem::exists(here.file("oneliner.dat"))) << c.name;
    }
}

// On the virtual clock the door's waits pass in no real time, so the whole
// script is there before the door starts: the caller's keys on the line,
// the sysop's F7 in a file. The caller then types nothing more and is logged off after three
// idle minutes at once; the log tells the call.
TEST_F(OneLiner, AScriptedCallOnTheVirtualClock) {
    dir.write("sysop.keys", "<F7>");
    int keys = open(dir.file("sysop.keys").c_str(), O_RDONLY);
    WallCall call(dir, "Eleanor Rigby", 1, {{"PC_CLOCK", "virtual"}, {"PC_KEYS", "fd:8"}}, {{keys, 8}},
                  "aOn virtual time\r");
    close(keys);
    ASSERT_TRUE(call.caller->wait_for("Keyboard input time has expired!")) << call.caller->screen();
    EXPECT_NE(call.caller->screen().find("Eleanor Rigby   On virtual time"), std::string::npos)
        << call.caller->screen();
    EXPECT_EQ(wait_door(call.pid, 10000), 0);
    EXPECT_EQ(dir.read("oneliner.dat"), "Eleanor Rigby\tOn virtual time\r\n");
    std::string log = dir.read("wall.log");
    for (const char* event : {"Eleanor Rigby: call begins: DOOR32, 38400 bps, level 20, 30 minutes\n",
                              "Eleanor Rigby: sysop gives 5 minutes (35 left)\n", "Eleanor Rigby: writes on the wall\n",
                              "Eleanor Rigby: call ends: inactivity, exit code 0\n"})
        EXPECT_NE(log.find(event), std::string::npos) << event << "\nin:\n" << log;
}

}  // namespace
