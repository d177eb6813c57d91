// Detection of each multitasking host and the release calls made for it.
#include <vector>

#include "idle_script.h"
#include "machine_fixture.h"

namespace {

// One row of the detection table: the host to boot with and the multitasker number expected for
// it. The name also becomes part of the test's name, so it must be unique and hold letters and
// digits only.
struct HostCase {
    const char* name;
    pc::Host host;
    int type;
};
// GoogleTest finds this by argument type and prints the name instead of the struct's raw bytes.
inline void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

pc::Host host(bool dv, uint8_t win, int major, int minor) {
    pc::Host h;
    h.desqview = dv;
    h.windows_al = win;
    h.dos_major = major;
    h.dos_minor = minor;
    return h;
}

class Hosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(Hosts, DetectedType) {
    fresh_machine(12 * 3600, GetParam().host);
    EXPECT_EQ(detect_multitasker(), GetParam().type);
    EXPECT_EQ(multitasker_type, GetParam().type);
}

// The rows sit on the edges between answers: version 20.9 gives 3 but 20.10 gives 4, and a Windows
// answer of 0x02 does not hide version 20.10. The last row matches three hosts at once and must
// give 1.
INSTANTIATE_TEST_SUITE_P(Table, Hosts,
                         ::testing::Values(HostCase{"PlainDos5", host(false, 0x00, 5, 0), 0},
                                           HostCase{"Windows3Enhanced", host(false, 0x03, 5, 0), 2},
                                           HostCase{"Windows4", host(false, 0x04, 7, 0), 2},
                                           HostCase{"WindowsAnswer02", host(false, 0x02, 5, 0), 0},
                                           HostCase{"WindowsAnswer01", host(false, 0x01, 5, 0), 0},
                                           HostCase{"WindowsAnswer80", host(false, 0x80, 5, 0), 0},
                                           HostCase{"WindowsAnswerFF", host(false, 0xFF, 5, 0), 0},
                                           HostCase{"WindowsAnswer81", host(false, 0x81, 5, 0), 2},
                                           HostCase{"Os2Version2000", host(false, 0x00, 20, 0), 3},
                                           HostCase{"Os2Version2009", host(false, 0x00, 20, 9), 3},
                                           HostCase{"Os2Version2010", host(false, 0x00, 20, 10), 4},
                                           HostCase{"Os2Version2030", host(false, 0x00, 20, 30), 4},
                                           HostCase{"Os2UnderWindowsAnswer02", host(false, 0x02, 20, 10), 4},
                                           HostCase{"DesqviewWins", host(true, 0x03, 20, 0), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeSlice, ReleaseCallsOfEachHost) {
    // clang-format off
    struct { pc::Host h; int type; int vector; std::vector<uint16_t> calls; bool waits; } cases[] = {
        {host(false, 0, 5, 0), 0, 0x2F, {}, false},
        {host(true, 0, 5, 0), 1, 0x15, {0x101A, 0x1000, 0x1025}, true},
        {host(false, 3, 5, 0), 2, 0x2F, {0x1680}, true},
        {host(false, 0, 20, 0), 3, 0x2F, {0x1680}, true},
        // clang-format on
        {host(false, 0, 20, 10), 4, 0x2F, {}, true},
    };
    for (auto& c : cases) {
        fresh_machine(12 * 3600, c.h);
        ASSERT_EQ(detect_multitasker(), c.type);
        std::vector<uint16_t> seen;
        pc::Machine& m = pc::machine();
        // Installed after detection, so seen holds only what timeslice() asks for. Each call waits
        // until the next tick, which gives the script an idle point to count.
        m.cpu.install_service(c.vector, [&seen, &m](PCRegs& r) {
            seen.push_back(r.ax);
            m.idle_wait(m.clock.next_tick_ms());
        });
        // It has no steps and serves as a counter, built after the boot because its constructor
        // reads the machine's clock.
        IdleScript script;
        timeslice();
        // Order and number count too: type 1 must make its three calls exactly as listed.
        EXPECT_EQ(seen, c.calls) << "type " << c.type;
        // Type 4 makes no call on the watched vector yet must still idle, while type 0 must do
        // neither.
        EXPECT_EQ(script.idles() > 0, c.waits) << "type " << c.type;
    }
}

}  // namespace
