// A caller who holds the door's output (Ctrl-S and nothing more) no longer
// ties up the node: the hold ends the call after the transmit time-out, and
// SIGTERM during the hold ends the door at once. A remote call on a port
// with no line is refused at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "caller.h"
#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct HoldCase {
    const char* name;
    const char* clock;  // PC_CLOCK
    bool sigterm;       // the sysop's BBS ends the node during the hold
};
inline void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HeldOutput : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldOutput, EndsTheCallWithExitCode0) {
    const HoldCase& c = GetParam();
    signal(SIGPIPE, SIG_IGN);  // the caller may answer the door after it has gone
    TempDir dir;
    write_sample_node(dir, "Stella Stop", 2400);
    auto [pid, line] = spawn_remote(dir, {"door.cfg"}, {{"PC_CLOCK", c.clock}});
    Caller caller(line, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();

    // A letter and the XOFF in one write: the listing starts and is held.
    caller.send("a\x13");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Clock::time_point held = Clock::now();
    if (c.sigterm) kill(pid, SIGTERM);
    int code = wait_door(pid, c.sigterm ? 3000 : 20000);
    double seconds = std::chrono::duration<double>(Clock::now() - held).count();
    EXPECT_EQ(code, 0);
    if (c.sigterm) {
        EXPECT_LT(seconds, 1.0);
    }
    // Nothing after the hold reached the caller: the page never finished.
    caller.wait_for("<SPACE> Next Page", 200);
    EXPECT_EQ(caller.screen().find("<SPACE> Next Page"), std::string::npos) << caller.screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldOutput,
                         ::testing::Values(
                             // 2160 ticks of virtual time pass in a moment of real time.
                             HoldCase{"TimesOut", "virtual", false}, HoldCase{"SigtermDuringTheHold", "real", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortWithoutLine, IsRefusedAtStartNamingTheSetting) {
    TempDir dir;
    write_sample_node(dir, "Nola Line", 2400);
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}}, dir.path()};
    Clock::time_point start = Clock::now();
    PipeResult r = run_with_pipes(run, "");
    EXPECT_EQ(r.out, "■ ERROR: COM1 is not connected: set PC_COM1!\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
}

}  // namespace
