// The UART driver and line control against the machine's UART and
// interrupt controllers, register by register, on the virtual clock.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "idle_hook.h"
#include "idle_script.h"
#include "machine_fixture.h"
#include "pic.h"
#include "scripted_line.h"
#include "serial.h"
#include "test_kit.h"
#include "trace.h"
#include "uart.h"

namespace {

class Serial : public ::testing::Test {
   protected:
    void SetUp() override {
        fresh_screen();
        TDBaudRate = 38400;
        TDSerialPort = 1;
    }
    // COMn on a scripted line.
    ScriptedLine& scripted(int n = 1) {
        auto line = std::make_unique<ScriptedLine>(pc::machine());
        ScriptedLine& ref = *line;
        pc::machine().attach_line(n - 1, std::move(line));
        return ref;
    }
    static pc::Uart& uart(int n = 1) { return *pc::machine().uarts[n - 1]; }
    static int64_t now() { return pc::machine().clock.now_ms(); }
};

struct PortRow {
    int port, irq_override;
    uint16_t base;
    int vector;
    uint16_t pic;
    uint8_t mask;
};

TEST_F(Serial, OpenAndCloseProgramThePortOfTheTable) {
    const PortRow rows[] = {
        {1, 0, 0x3F8, 0x0C, 0x20, 0x10},  {2, 0, 0x2F8, 0x0B, 0x20, 0x08}, {3, 0, 0x3E8, 0x0C, 0x20, 0x10},
        {4, 0, 0x2E8, 0x0B, 0x20, 0x08},  {1, 5, 0x3F8, 0x0D, 0x20, 0x20}, {2, 10, 0x2F8, 0x72, 0xA0, 0x04},
        {4, 15, 0x2E8, 0x77, 0xA0, 0x80}, {3, 7, 0x3E8, 0x0F, 0x20, 0x80},
    };
    for (const PortRow& r : rows) {
        SCOPED_TRACE("port " + std::to_string(r.port) + " irq " + std::to_string(r.irq_override));
        fresh_screen();
        scripted(r.port);
        TDNonStandardIRQ = int16_t(r.irq_override);
        uint32_t before = pc_getvect(r.vector);
        uint8_t mask_before = pc_inportb(r.pic + 1);
        TDCommOpen(r.port);
        ASSERT_EQ(port_open, 1);
        EXPECT_EQ(base, r.base);
        EXPECT_NE(pc_getvect(r.vector), before);
        EXPECT_EQ(pc_getvect(r.vector) >> 16, 0xE000u);  // a program handler
        EXPECT_EQ(pc_inportb(r.pic + 1), mask_before & ~r.mask);
        EXPECT_EQ(pc_inportb(r.base + 4), 0x0B);  // DTR, RTS, OUT2
        EXPECT_EQ(pc_inportb(r.base + 1), 0x01);  // received-data interrupt only
        EXPECT_EQ(uart(r.port).fcr(), 0xC1);      // FIFOs on, trigger at 14

        TDCommClose();
        EXPECT_EQ(port_open, 0);
        EXPECT_EQ(pc_getvect(r.vector), before);
        EXPECT_EQ(pc_inportb(r.pic + 1), mask_before | r.mask);
        EXPECT_EQ(pc_inportb(r.base + 1), 0x00);
        EXPECT_EQ(pc_inportb(r.base + 4), 0x01);  // DTR stays up, OUT2 and RTS off
        EXPECT_EQ(uart(r.port).fcr(), 0x00);
    }
}

TEST_F(Serial, ASecondOpenChangesNothing) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    uint32_t vector = pc_getvect(0x0C);
    line.incoming = {'h', 'i'};
    UIKeyPressed();  // a service point: the bytes arrive
    TDCommOpen(1);
    TDCommOpen(2);
    EXPECT_EQ(pc_getvect(0x0C), vector);
    EXPECT_EQ(TDCommGetch(), 'h');
    EXPECT_EQ(TDCommGetch(), 'i');
    EXPECT_EQ(TDCommGetch8250(), -1);
}

TEST_F(Serial, OutOfRangePortsStayClosed) {
    for (int port : {0, 5, -1}) {
        TDCommOpen(port);
        EXPECT_EQ(port_open, 0);
    }
    TDCommSetPort(2400, 8, 0, 1);  // on a closed port: nothing
    EXPECT_EQ(uart(1).lcr(), 0);
}

// A rate with no port open (a drop file naming port 0, or a port closed
// again) runs as a local call: nothing is sent, taken or waited for, and
// the UART keeps its values.
TEST_F(Serial, ARateWithNoPortOpenRunsAsALocalCall) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    TDCommClose();
    TDCommOpen(0);
    ASSERT_EQ(port_open, 0);
    const uint8_t mcr = uart(1).mcr(), lcr = uart(1).lcr();
    line.incoming = {'z'};
    EXPECT_EQ(TDLocalCall(), 1);
    EXPECT_EQ(TDCommGetch(), -1);
    EXPECT_EQ(TDCommKeyPressed(), 0);
    EXPECT_EQ(TDCommIsCarrier(), 1);
    TDCommPutch('q');
    TDCommSetDTR(0);
    TDCommSetBaudRate(2400);
    TDCommSetDataFormat(7, 1, 1);
    TDCommClose();
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(uart(1).mcr(), mcr);
    EXPECT_EQ(uart(1).lcr(), lcr);
    EXPECT_EQ(uart(1).divisor(), 0x0C);
}

TEST_F(Serial, DivisorsAndLineControlValues) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    const struct {
        int32_t rate;
        uint16_t divisor;
    } rates[] = {
        {300, 384}, {1200, 96}, {2400, 48}, {9600, 12},  {14400, 8}, {19200, 6},
        {28800, 4}, {38400, 3}, {57600, 2}, {115200, 1}, {33600, 3}, {16800, 6},
    };
    for (auto& r : rates) {
        TDCommSetBaudRate(r.rate);
        EXPECT_EQ(uart().divisor(), r.divisor) << r.rate;
        EXPECT_EQ(line.rate, 115200 / r.divisor);
        EXPECT_EQ(uart().lcr() & 0x80, 0);  // the latch is closed again
    }
    TDCommSetBaudRate(300);
    pc_outportb(0x3FB, 0x83);
    EXPECT_EQ(pc_inportb(0x3F8), 0x80);
    EXPECT_EQ(pc_inportb(0x3F9), 0x01);
    pc_outportb(0x3FB, 0x03);
    // clang-format off
    const struct { int bits, parity, stop; int lcr; } formats[] = {
        {8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 1, 0x00},
        // clang-format on
    };
    for (auto& f : formats) {
        TDCommSetDataFormat(f.bits, f.parity, f.stop);
        EXPECT_EQ(uart().lcr(), f.lcr) << f.bits << f.parity << f.stop;
    }
    int writes = line.formats;
    TDCommSetDataFormat(9, 0, 1);
    TDCommSetDataFormat(8, 3, 1);
    TDCommSetDataFormat(8, 0, 3);
    EXPECT_EQ(line.formats, writes);
    TDCommSetBaudRate(0);
    EXPECT_EQ(uart().divisor(), 384);  // rate 0 changes nothing
}

TEST_F(Serial, ReceivedBytesInOrderWithFlowControlSwallowed) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.incoming = {'a', 0x13, 'b', 0x11, 'c', 0, 0xFF};
    std::string got;
    for (int i = 0; i < 100 && got.size() < 5; ++i) {
        UIKeyPressed();
        while (TDCommKeyPressed()) got += char(TDCommGetch());
    }
    EXPECT_EQ(got, std::string("abc\0\xff", 5));
}

TEST_F(Serial, TheRingWrapsFrom1023To0) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    std::string sent, got;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 700; ++i) {
            uint8_t b = uint8_t('A' + (round * 700 + i) % 26);
            line.incoming.push_back(b);
            sent += char(b);
        }
        while (got.size() < sent.size()) {
            UIKeyPressed();
            while (TDCommKeyPressed()) got += char(TDCommGetch());
        }
    }
    EXPECT_EQ(got, sent);  // 2100 bytes through a 1024-byte ring
}

TEST_F(Serial, NothingIsLostWhenTheCallerSendsMoreThanTheRingHolds) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int room = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    pc::LineSpec spec;
    spec.kind = pc::LineSpec::Fd;
    spec.fd = sv[0];
    pc::machine().attach_line(0, pc::make_line(pc::machine(), "PC_COM1", spec));
    TDCommOpen(1);
    std::string sent;
    for (int i = 0; i < 65536; ++i) sent += char((i * 7 + i / 256) & 0xFF);
    // The door is busy while the caller sends it all.
    std::thread caller([&] {
        size_t off = 0;
        while (off < sent.size()) {
            ssize_t n = write(sv[1], sent.data() + off, sent.size() - off);
            if (n > 0) off += size_t(n);
        }
    });
    caller.join();
    // XON and XOFF are flow control, not data.
    std::string expect;
    for (char c : sent)
        if (c != 0x11 && c != 0x13) expect += c;
    std::string got;
    for (int idle = 0; got.size() < expect.size() && idle < 1000;) {
        UIKeyPressed();
        size_t before = got.size();
        while (TDCommKeyPressed()) got += char(TDCommGetch());
        idle = got.size() == before ? idle + 1 : 0;
    }
    ASSERT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    close(sv[1]);
}

TEST_F(Serial, OutputReachesTheCallerWithLineEndsAsLfCr) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    TDPrintf("a\nb");
    EXPECT_EQ(line.sent_text(), "a\n\rb");
    EXPECT_EQ(cell_char(2, 1), 'b');  // locally LF alone is a new line
    TDSetColor(15, 1);
    EXPECT_EQ(line.sent_text().substr(4), "\x1b[0;1;37;44m");
    TDBeepRemote();
    EXPECT_EQ(line.sent.back().byte, 7);
}

TEST_F(Serial, NoCarrierDropsTheCallersCopyButNotTheColour) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.lines.dcd = false;
    TDPutch('x');
    EXPECT_TRUE(line.sent.empty());
    TDSetColor(3, 0);
    EXPECT_EQ(line.sent_text(), "\x1b[0;36;40m");
    EXPECT_EQ(cell_char(1, 1), 'x');
}

TEST_F(Serial, AfterAHangUpARepaintTakesNoTime) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    unsigned char cells[4000];
    UISave(1, 1, 25, 80, cells);
    line.lines.dcd = false;
    IdleScript script;
    int64_t start = now();
    for (int i = 0; i < 3; ++i) TDRepaint(cells);
    for (int i = 0; i < 200; ++i) {
        TDPutch('x');
        EXPECT_EQ(TDCommIsCarrier(), 0);
    }
    EXPECT_EQ(now(), start);
    EXPECT_EQ(script.idles(), 0);
}

TEST_F(Serial, TransmitGivesUpAfter2160TicksOfCtsLowAndTheCallIsLost) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.lines.cts = false;
    int64_t start = now();
    EXPECT_EQ(TDCommPutch8250('x'), 0);
    double seconds = double(now() - start) / 1000.0;
    EXPECT_NEAR(seconds, 2160 / 18.2065, 0.2);
    EXPECT_TRUE(line.sent.empty());
    // The carrier counts as gone, and no later byte waits or goes out.
    EXPECT_EQ(TDCommIsCarrier(), 0);
    start = now();
    TDPrintf("more");
    TDSetColor(7, 0);
    EXPECT_EQ(now(), start);
    line.lines.cts = true;
    EXPECT_EQ(TDCommPutch8250('y'), 0);
    EXPECT_TRUE(line.sent.empty());
    // A port opened again has its line back.
    TDCommClose();
    TDCommOpen(1);
    EXPECT_EQ(TDCommIsCarrier(), 1);
    EXPECT_EQ(TDCommPutch8250('z'), 'z');
}

TEST_F(Serial, XoffHoldsOutputUntilXonOrCarrierLoss) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.incoming = {0x13};
    UIKeyPressed();
    {
        IdleScript script;
        script.at_idle(20, IdleScript::caller_bytes(&line, "\x11"));
        EXPECT_EQ(TDCommPutch8250('1'), '1');
        EXPECT_GE(script.idles(), 20);  // it waited for the XON
    }
    EXPECT_FALSE(TDCommKeyPressed());

    line.incoming = {0x13, 'A'};
    UIKeyPressed();
    EXPECT_EQ(TDCommGetch(), 'A');  // any other byte releases the output
    {
        IdleScript script;
        EXPECT_EQ(TDCommPutch8250('2'), '2');
        EXPECT_EQ(script.idles(), 0);
    }

    line.incoming = {0x13};
    UIKeyPressed();
    IdleScript script;
    script.at_idle(5, [&] { line.lines.dcd = false; });
    EXPECT_EQ(TDCommPutch8250('3'), '3');
    EXPECT_EQ(line.sent_text(), "123");
}

TEST_F(Serial, EveryHoldEndsAfterTheSameBudgetAndTheCallIsLost) {
    const struct {
        const char* name;
        void (*hold)(ScriptedLine&);
    } holds[] = {
        {"CTS low", [](ScriptedLine& l) { l.lines.cts = false; }},
        {"the caller's XOFF", [](ScriptedLine& l) { l.incoming = {0x13}; }},
        {"a caller who stops reading", [](ScriptedLine& l) { l.room = false; }},
    };
    // The budget is ticks gone: a wait that wakes late (a loaded host) sees
    // the count two or three ticks on, and those ticks count too.
    for (int64_t late_ms : {0, 60, 110})
        for (auto& h : holds) {
            SCOPED_TRACE(std::string(h.name) + ", looks " + std::to_string(late_ms) + " ms late");
            ScriptedLine& line = scripted();
            TDCommOpen(1);
            h.hold(line);
            UIKeyPressed();
            int64_t start = now();
            {
                IdleHook late([late_ms] { pc::machine().clock.advance_to(now() + late_ms); });
                EXPECT_EQ(TDCommPutch8250('x'), 0);
            }
            EXPECT_NEAR(double(now() - start) / 1000.0, 2160 / 18.2065, 0.2);
            EXPECT_EQ(TDCommIsCarrier(), 0);
            TDCommClose();
        }
}

// The caller's XOFF held until the XON (or until the budget is spent): the
// host's wake-ups are the waits the trace names.
struct HeldRun {
    int waits;
    int ticks_gone;
    int64_t ms;
    int64_t to_next_tick_ms;  // from the moment the hold ended
    int sent;
};

// With key_waiting, a key the door has not read waits in the keyboard all
// the while (the sysop's, typed while the screen was being sent).
HeldRun hold_with_xoff(ScriptedLine& line, int64_t xon_at_ms, bool key_waiting = false) {
    TempDir dir;
    std::string path = dir.file("waits.txt");
    TDCommOpen(1);
    line.incoming = {0x13};
    UIKeyPressed();
    HeldRun run{};
    IdleScript script;
    if (xon_at_ms >= 0) script.at(xon_at_ms, IdleScript::caller_bytes(&line, "\x11"));
    if (key_waiting) pc::machine().keyboard.push(pc::key_for_char('k'));
    // A hold that never lets the clock move is ended here, its waits counted.
    int idles = 0;
    IdleHook spin([&] {
        if (++idles == 100000) pc::machine().keyboard.pop();
    });
    int first = pc_peekw(0x40, 0x6C);
    int64_t start = pc::machine().clock.now_ms();
    pc::start_trace(pc::kTraceWaits, path);  // line by line
    run.sent = TDCommPutch8250('x');
    pc::start_trace(0, "");
    run.ms = pc::machine().clock.now_ms() - start;
    run.to_next_tick_ms = pc::machine().clock.next_tick_ms() - pc::machine().clock.now_ms();
    run.ticks_gone = uint16_t(pc_peekw(0x40, 0x6C) - first);
    std::string text = file_text(path);
    run.waits = int(std::count(text.begin(), text.end(), '\n'));
    TDCommClose();
    return run;
}

TEST_F(Serial, OutputHeldByXoffWakesTheHostAtMostOnceASecond) {
    // Held a minute: the XON comes in its last tick and ends the sleep it
    // comes in, the byte going at once.
    HeldRun minute = hold_with_xoff(scripted(), 59950);
    EXPECT_EQ(minute.sent, 'x');
    EXPECT_GE(minute.ms, 59950);
    EXPECT_LT(minute.ms, 60055);  // within the tick it comes in
    EXPECT_GT(minute.waits, 0);
    EXPECT_LE(minute.waits, 60);  // looking at every tick was 1092

    // Never released: the line is given up on the budget's last tick, at
    // its start, as when every tick was looked at; 119.6 s, so 120 seconds
    // begun and the look at that tick.
    HeldRun spent = hold_with_xoff(scripted(), -1);
    EXPECT_EQ(spent.sent, 0);
    EXPECT_EQ(spent.ticks_gone, 2160);
    EXPECT_GE(spent.to_next_tick_ms, 54);
    EXPECT_LE(spent.waits, 121);

    // The same with a key unread in the keyboard: the sleeps still pass on
    // the virtual clock (they ended at once for the key already there, and
    // the clock stood still).
    HeldRun with_key = hold_with_xoff(scripted(), -1, true);
    EXPECT_EQ(with_key.sent, 0);
    EXPECT_EQ(with_key.ticks_gone, 2160);
    EXPECT_LE(with_key.waits, 121);
    EXPECT_FALSE(pc::machine().keyboard.empty());  // still there for the door
}

TEST_F(Serial, XonAndXoffTakeEffectBehindAFullRing) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    // The door reads nothing while 1500 bytes come, then the caller's XOFF.
    std::string typed;
    for (int i = 0; i < 1500; ++i) typed += char('a' + i % 26);
    for (char c : typed) line.incoming.push_back(uint8_t(c));
    line.incoming.push_back(0x13);
    for (int i = 0; i < 200; ++i) UIKeyPressed();
    ASSERT_TRUE(line.incoming.empty());
    {
        IdleScript script;
        script.at_idle(20, IdleScript::caller_bytes(&line, "\x11"));
        EXPECT_EQ(TDCommPutch8250('1'), '1');
        EXPECT_GE(script.idles(), 20);  // held until the XON
    }
    std::string got;
    for (int i = 0; i < 100 && got.size() < typed.size(); ++i) {
        UIKeyPressed();
        while (TDCommKeyPressed()) got += char(TDCommGetch());
    }
    EXPECT_TRUE(got == typed) << got.size() << " bytes";
}

TEST_F(Serial, ModemStringsAndTheirPauses) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    // clang-format off
    const struct { const char* text; std::string bytes; int64_t ms; } cases[] = {
        // clang-format on
        {"AT^", "AT", 150}, {"~", "", 500}, {"^M", "\r", 50}, {"^m", "\x2d", 50}, {"^[x", "\x1bx", 100},
    };
    for (auto& c : cases) {
        line.sent.clear();
        int64_t start = now();
        TDCommModemString(c.text);
        EXPECT_EQ(line.sent_text(), c.bytes) << c.text;
        EXPECT_EQ(now() - start, c.ms) << c.text;
    }
}

TEST_F(Serial, HangUpWithoutCarrierDoesNothing) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.dtr_changes.clear();
    line.lines.dcd = false;
    int64_t start = now();
    TDHangUp();
    EXPECT_TRUE(line.dtr_changes.empty());
    EXPECT_EQ(now(), start);
}

TEST_F(Serial, HangUpOnAModemThatDropsCarrierWithDtr) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.dtr_changes.clear();
    line.on_dtr = [&](bool up) {
        if (!up) line.lines.dcd = false;
    };
    int64_t start = now();
    TDHangUp();
    ASSERT_EQ(line.dtr_changes.size(), 2u);
    EXPECT_FALSE(line.dtr_changes[0].second);
    EXPECT_TRUE(line.dtr_changes[1].second);
    EXPECT_LT(now() - start, 200);
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(Serial, HangUpOnAModemThatIgnoresDtr) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    line.dtr_changes.clear();
    int64_t start = now();
    TDHangUp();
    ASSERT_EQ(line.dtr_changes.size(), 2u);
    EXPECT_NEAR(double(line.dtr_changes[1].first - start), 10000, 60);
    EXPECT_EQ(line.sent_text(), "+++ATH0\r");
    EXPECT_NEAR(double(line.sent.front().ms - line.dtr_changes[1].first), 1500, 60);
    EXPECT_NEAR(double(now() - start), 10000 + 1500 + 150 + 1500 + 250 + 10000, 150);
}

TEST_F(Serial, LocalModeTouchesNothing) {
    ScriptedLine& line = scripted();
    TDCommOpen(1);
    TDBaudRate = 0;
    line.incoming = {'z'};
    UIKeyPressed();
    EXPECT_EQ(TDCommKeyPressed(), 0);
    EXPECT_EQ(TDCommGetch(), 0);
    TDCommPutch('q');
    TDPutch('r');
    EXPECT_EQ(TDCommIsCarrier(), 1);
    line.lines.dcd = false;
    EXPECT_EQ(TDCommIsCarrier(), 1);
    int64_t start = now();
    TDCommModemString("~~AT");
    TDHangUp();
    EXPECT_EQ(now(), start);
    EXPECT_TRUE(line.sent.empty());
}

// The configuration's locked rate programs the port at start-up; the
// caller's connect rate stays what the drop file says.
TEST_F(Serial, LockedRateProgramsThePortWhileTheConnectRateStays) {
    scripted();
    TempDir dir;
    dir.write("door.cfg", "RBBS\n" + dir.path() + "\nBoard\nSysop\n57600\n");
    dir.write("DORINFO1.DEF", "BOARD\nSYS\nOP\nCOM1\n14400 BAUD,N,8,1\n0\nADA\nLOVELACE\nLONDON\n1\n30\n60\n");
    std::string program = "quibra", config = dir.file("door.cfg");
    char* argv[] = {program.data(), config.data(), nullptr};
    pc::trap_exits(true);  // start-up registers no exit routine in the test's process
    TDInitialize(2, argv);
    pc::trap_exits(false);
    EXPECT_EQ(TDLockedBaudRate, 57600);
    EXPECT_EQ(uart().divisor(), 2);
    EXPECT_EQ(uart().lcr(), 0x03);
    EXPECT_EQ(TDBaudRate, 14400);
}

TEST_F(Serial, SlaveControllerInterruptsEndOnBothControllers) {
    ScriptedLine& line = scripted(2);
    pc::machine().uarts[1]->set_irq(10);
    TDNonStandardIRQ = 10;
    TDSerialPort = 2;
    TDCommOpen(2);
    EXPECT_EQ(pc_inportb(0xA1) & 0x04, 0);
    line.incoming = {'k'};
    UIKeyPressed();
    EXPECT_EQ(TDCommGetch(), 'k');
    EXPECT_EQ(pc::machine().pic->in_service(0), 0);
    EXPECT_EQ(pc::machine().pic->in_service(1), 0);
}

}  // namespace

namespace {

// While output is held the sysop's quit key and the caller's time limit
// still end the call, through the exit routine and without waiting on the
// line again; the virtual time of the end is written on the way out.
struct HoldEnd {
    const char* name;
    int minutes_left;
    int64_t f9_at_ms;   // -1: never
    const char* ended;  // the moment of the end, as a pattern
};
inline void PrintTo(const HoldEnd& c, std::ostream* os) { *os << c.name; }

class HeldOutputEnds : public ::testing::TestWithParam<HoldEnd> {};

TEST_P(HeldOutputEnds, AtOnceWithExitCode0) {
    const HoldEnd& c = GetParam();
    EXPECT_EXIT(
        {
            ScriptedLine* line = scripted_call(2400);
            TDMinutesLeft = int16_t(c.minutes_left);
            static int64_t start;
            start = pc::machine().clock.now_ms();
            std::atexit([] {
                std::fprintf(stderr, "ended after %lld ms\n", (long long)(pc::machine().clock.now_ms() - start));
            });
            pc_atexit(TDExitHandler);
            line->lines.cts = false;
            IdleScript script;
            if (c.f9_at_ms >= 0) script.at(c.f9_at_ms, IdleScript::sysop_key(pc::key_for_name("F9").value()));
            TDPrintf("held");
            std::exit(3);  // not reached: the hold ends the door
        },
        ::testing::ExitedWithCode(0), c.ended);
}

INSTANTIATE_TEST_SUITE_P(Table, HeldOutputEnds,
                         ::testing::Values(HoldEnd{"SysopQuitKey", 60, 5000, "ended after 5[01][0-9][0-9] ms"},
                                           // One minute left: the time limit at 60 s, its message shown for 1 s.
                                           HoldEnd{"TimeLimit", 1, -1, "ended after 6[01][0-9][0-9][0-9] ms"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
