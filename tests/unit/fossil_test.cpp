// The FOSSIL interface: detection by signature and the driver call each
// operation makes, recorded at int 14h.
#include "idle_script.h"
#include "machine_fixture.h"
#include "scripted_line.h"
#include "serial.h"

namespace {

// The registers as they stood on entry to int 14h. The defaulted comparison lets a test check a
// whole sequence of calls, order included, against one vector.
struct Call {
    uint8_t ah, al;
    uint16_t dx, bx;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
    // Without the casts to int, the two uint8_t fields would print as characters instead of
    // numbers.
    return o << std::hex << "AH=" << int(c.ah) << " AL=" << int(c.al) << " DX=" << c.dx << " BX=" << c.bx;
}

class Fossil : public ::testing::Test {
   protected:
    void SetUp() override {
        pc::Settings s;
        s.virtual_clock = true;
        s.fossil = true;
        boot_fresh(s);
        // Detection runs against the machine's own driver, before the recorder below replaces the
        // int 14h service, so calls starts out empty. The rate must not be 0, since that means
        // local mode, in which no driver calls are made.
        TDDetectFOSSIL();
        TDSerialPort = 2;
        TDBaudRate = 9600;
        // Every call is recorded and answered: data waiting, carrier present.
        pc::machine().cpu.install_service(0x14, [this](PCRegs& r) {
            calls.push_back({r.ah(), r.al(), r.dx, r.bx});
            // AX comes to 0x2188. Bit 8 says that data is waiting and bit 7 that the carrier is
            // present; TDCommKeyPressed() and TDCommIsCarrier() read their answers from this same
            // call.
            if (r.ah() == 0x03) r.ax = 0x2088 | 0x0100;
            if (r.ah() == 0x02) r.ax = 'q';
            if (r.ah() == 0x0B) r.ax = 1;  // taken
        });
    }
    std::vector<Call> calls;
};

TEST_F(Fossil, DetectedBySignature) {
    EXPECT_EQ(TDFOSSIL, 1);
    EXPECT_EQ(TDDetectFOSSIL(), 1);
    // TDFOSSIL is a global that outlives the machine, so detection has to set it back to 0 when
    // the signature is gone, not merely return 0.
    fresh_machine();  // no driver: the stub holds no signature
    EXPECT_EQ(TDDetectFOSSIL(), 0);
    EXPECT_EQ(TDFOSSIL, 0);
}

TEST_F(Fossil, CallsOfEachOperation) {
    TDCommOpen(2);
    // Ports count from 1 for the door and from 0 for the driver, so port 2 appears as DX=1.
    // Function 04h opens the driver and 0Fh then sets the flow control.
    EXPECT_EQ(calls, (std::vector<Call>{{0x04, 0x00, 1, 0}, {0x0F, 0x03, 1, 0}}));
    EXPECT_EQ(port_open, 1);
    calls.clear();
    TDCommOpen(2);  // already open
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(TDCommKeyPressed(), 1);
    EXPECT_EQ(TDCommGetch(), 'q');
    TDCommPutch('Z');
    EXPECT_EQ(TDCommIsCarrier(), 1);
    TDCommSetDTR(0);
    // Any nonzero level has to reach the driver as AL=1; the 7 shows that the argument is not
    // passed through as it is.
    TDCommSetDTR(7);
    EXPECT_EQ(
        calls,
        (std::vector<Call>{
            {0x03, 0, 1, 0}, {0x02, 0, 1, 0}, {0x0B, 'Z', 1, 0}, {0x03, 0, 1, 0}, {0x06, 0, 1, 0}, {0x06, 1, 1, 0}}));
    calls.clear();
    // Neither of these has a driver call of its own: the data format travels with the rate in
    // function 00h, and the FIFO belongs to the UART.
    TDCommSetDataFormat(7, 1, 1);
    TDCommSetFIFO(14);
    EXPECT_TRUE(calls.empty());
    TDCommClose();
    // The second close finds the port already closed, so only one function 05h is recorded.
    TDCommClose();
    EXPECT_EQ(calls, (std::vector<Call>{{0x05, 0, 1, 0}}));
}

TEST_F(Fossil, RateCodes) {
    TDCommOpen(2);
    const struct {
        int32_t rate;
        // The value expected in AL: the rate in the top three bits and 3, for eight data bits, no
        // parity and one stop bit, in the low ones. For 2400 that is 5 << 5 | 3 = 0xA3. A code of
        // -1 marks a rate the call cannot express, for which no call may be made.
        int code;
    } rates[] = {
        {300, 0x43},   {1200, 0x83}, {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3}, {19200, 0x03},
        {38400, 0x23}, {57600, -1},  {115200, -1}, {14400, -1},  {600, -1},    {0, -1},
    };
    for (auto& r : rates) {
        calls.clear();
        TDCommSetPort(r.rate, 8, 0, 1);
        if (r.code < 0) {
            EXPECT_TRUE(calls.empty()) << r.rate;
        } else {
            EXPECT_EQ(calls, (std::vector<Call>{{0x00, uint8_t(r.code), 1, 0}})) << r.rate;
        }
    }
}

TEST_F(Fossil, LocalModeMakesNoCalls) {
    TDCommOpen(2);
    calls.clear();
    // A rate of 0 means local mode even though the port was opened. The carrier still reads as
    // present, so a local session is not taken for a dropped call.
    TDBaudRate = 0;
    EXPECT_EQ(TDCommGetch(), 0);
    EXPECT_EQ(TDCommKeyPressed(), 0);
    EXPECT_EQ(TDCommIsCarrier(), 1);
    TDCommPutch('x');
    TDCommSetDTR(1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Fossil, ReceiveTimeoutGivesZero) {
    // This replaces the fixture's recorder. The top bit of AX marks a timeout, so the 'x' in the
    // low byte is not a received character and must be dropped.
    pc::machine().cpu.install_service(0x14, [](PCRegs& r) { r.ax = 0x8000 | 'x'; });
    EXPECT_EQ(TDCommGetch(), 0);
}

// The machine's own driver, over a line.
TEST(FossilDriver, MovesBytesOverTheLine) {
    pc::Settings s;
    s.virtual_clock = true;
    s.fossil = true;
    boot_fresh(s);
    auto line = std::make_unique<ScriptedLine>(pc::machine());
    ScriptedLine& l = *line;
    pc::machine().attach_line(0, std::move(line));
    TDDetectFOSSIL();
    ASSERT_EQ(TDFOSSIL, 1);
    TDSerialPort = 1;
    TDBaudRate = 2400;
    TDCommOpen(1);
    EXPECT_TRUE(l.dtr);
    TDCommSetPort(2400, 8, 0, 1);
    EXPECT_EQ(l.rate, 2400);
    l.incoming = {'h'};
    EXPECT_EQ(TDCommKeyPressed(), 1);
    EXPECT_EQ(TDCommGetch(), 'h');
    EXPECT_EQ(TDCommKeyPressed(), 0);
    TDPrintf("ok\n");
    EXPECT_EQ(l.sent_text(), "ok\n\r");
    l.lines.dcd = false;
    EXPECT_EQ(TDCommIsCarrier(), 0);
    TDCommClose();
    EXPECT_TRUE(l.dtr);  // DTR is left up
}

}  // namespace

namespace {

// A caller's Ctrl-S and Ctrl-Q do the same with and without the FOSSIL
// driver: neither reaches the door as a key, and output waits between them.
class FlowControl : public ::testing::TestWithParam<bool> {};

TEST_P(FlowControl, CtrlSHoldsOutputUntilCtrlQ) {
    pc::Settings s;
    s.virtual_clock = true;
    s.fossil = GetParam();
    boot_fresh(s);
    auto owned = std::make_unique<ScriptedLine>(pc::machine());
    ScriptedLine& line = *owned;
    pc::machine().attach_line(0, std::move(owned));
    TDDetectFOSSIL();
    open_call(2400);

    // Ctrl-S is 0x13. The loop polls several times so that the byte has been taken in and acted on
    // before any output is tried.
    line.incoming = {'a', 0x13};
    std::string keys;
    for (int i = 0; i < 5; ++i) {
        UIKeyPressed();
        while (TDCommKeyPressed()) keys += char(TDCommGetch());
    }
    EXPECT_EQ(keys, "a");
    IdleScript script;
    // Ctrl-Q (0x11) arrives only at the twentieth idle, so TDCommPutch() has to wait that long. An
    // output path that ignored the Ctrl-S would send the 'x' at once and fail the idle count.
    script.at_idle(20, IdleScript::caller_bytes(&line, "\x11"));
    TDCommPutch('x');
    EXPECT_GE(script.idles(), 20);
    EXPECT_EQ(line.sent_text(), "x");
    EXPECT_EQ(TDCommKeyPressed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FlowControl, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fossil" : "Uart"; });

}  // namespace
