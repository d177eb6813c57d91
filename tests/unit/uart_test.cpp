// The machine's UART on COM1, register by register: what each read gives,
// and the interrupt request it puts on IRQ 4 after each step, as a program
// that drives the chip itself sees them.
#include <string>

#include "machine_fixture.h"
#include "scripted_line.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
enum Reg : uint16_t { RBR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };

// One step: write a register, read one (and what it must give), or the far
// end acts: bytes come in, or a modem line moves.
enum class Op { Write, Read, Bytes, Carrier };
struct Step {
    const char* what;
    Op op;
    uint16_t reg;
    int value;  // written, expected (-1: any), a count of bytes, or DCD
    int irq;    // IRQ 4 asking after the step
};

// IRQ 4 as the master controller's request register shows it (the line
// stays masked: nothing is delivered, the request is only seen).
int irq4() { return (pc_inportb(0x20) & 0x10) ? 1 : 0; }

TEST(Uart, RegistersAndTheInterruptRequestStepByStep) {
    fresh_machine();
    auto owned = std::make_unique<ScriptedLine>(pc::machine());
    ScriptedLine& line = *owned;
    pc::machine().attach_line(0, std::move(owned));
    // clang-format off
    const Step steps[] = {
        {"nothing asks before OUT2",          Op::Read,  IIR, 0x01, 0},
        {"DTR, RTS, OUT2",                    Op::Write, MCR, 0x0B, 0},
        {"the receive interrupt on",          Op::Write, IER, 0x01, 0},
        {"FIFOs on, trigger 14",              Op::Write, FCR, 0xC1, 0},
        {"no cause",                          Op::Read,  IIR, 0xC1, 0},
        {"the modem deltas of the first look",Op::Read,  MSR, -1,   0},
        {"three bytes come, no more",         Op::Bytes, 0,   3,    1},
        {"below the trigger: time-out",       Op::Read,  IIR, 0xCC, 1},
        {"data ready, transmitter empty",     Op::Read,  LSR, 0x61, 1},
        {"the first byte",                    Op::Read,  RBR, 'a',  1},
        {"the second",                        Op::Read,  RBR, 'b',  1},
        {"the last: the request ends",        Op::Read,  RBR, 'c',  0},
        {"nothing waits",                     Op::Read,  IIR, 0xC1, 0},
        {"reading on gives the last again",   Op::Read,  RBR, 'c',  0},
        {"fourteen bytes: the trigger",       Op::Bytes, 0,   14,   1},
        {"received data",                     Op::Read,  IIR, 0xC4, 1},
        {"OUT2 off gates the request",        Op::Write, MCR, 0x03, 0},
        {"the cause stays",                   Op::Read,  IIR, 0xC4, 0},
        {"OUT2 on: it asks again",            Op::Write, MCR, 0x0B, 1},
        {"the receive FIFO reset",            Op::Write, FCR, 0xC3, 0},
        {"empty",                             Op::Read,  LSR, 0x60, 0},
        {"transmitter interrupt on",          Op::Write, IER, 0x03, 1},
        {"the holding register is empty",     Op::Read,  IIR, 0xC2, 0},
        {"identified once, then gone",        Op::Read,  IIR, 0xC1, 0},
        {"a byte sent empties it again",      Op::Write, RBR, 'x',  1},
        {"and it is told once more",          Op::Read,  IIR, 0xC2, 0},
        {"a byte sent with the cause pending",Op::Write, RBR, 'y',  1},
        {"a second byte changes nothing",     Op::Write, RBR, 'z',  1},
        {"the modem interrupt alone",         Op::Write, IER, 0x08, 0},
        {"the carrier drops",                 Op::Carrier, 0, 0,    1},
        {"modem status",                      Op::Read,  IIR, 0xC0, 1},
        {"CTS, DSR, no DCD, its delta",       Op::Read,  MSR, 0x38, 0},
        {"read again: the delta is gone",     Op::Read,  MSR, 0x30, 0},
        {"the carrier comes back",            Op::Carrier, 0, 1,    1},
        {"DCD and its delta",                 Op::Read,  MSR, 0xB8, 0},
        {"the divisor latch open",            Op::Write, LCR, 0x83, 0},
        {"38400 bps: low byte",               Op::Write, RBR, 0x03, 0},
        {"high byte",                         Op::Write, IER, 0x00, 0},
        {"the low byte reads back",           Op::Read,  RBR, 0x03, 0},
        {"8N1, the latch shut",               Op::Write, LCR, 0x03, 0},
        {"the interrupt enable is as it was", Op::Read,  IER, 0x08, 0},
        {"the scratch register",              Op::Write, SCR, 0x5A, 0},
        {"keeps its byte",                    Op::Read,  SCR, 0x5A, 0},
    };
    // clang-format on
    char next = 'a';
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        switch (s.op) {
            case Op::Write: pc_outportb(uint16_t(kBase + s.reg), uint8_t(s.value)); break;
            case Op::Read: {
                int v = pc_inportb(uint16_t(kBase + s.reg));
                if (s.value >= 0) {
                    EXPECT_EQ(v, s.value);
                }
                break;
            }
            case Op::Bytes:
                for (int i = 0; i < s.value; ++i) line.incoming.push_back(uint8_t(next++));
                break;
            case Op::Carrier: line.lines.dcd = s.value != 0; break;
        }
        EXPECT_EQ(irq4(), s.irq);
    }
    EXPECT_EQ(line.sent_text(), "xyz");
    EXPECT_EQ(line.rate, 38400);
    EXPECT_EQ(line.format, 0x03);
}

// Ports no card answers read FFh and take writes without effect; COM1's
// eight ports are its registers.
TEST(Uart, ThePortsOfTheBus) {
    fresh_machine();
    const struct {
        uint16_t port;
        int value;
    } rows[] = {{0x300, 0xFF},       {0x3F8 + SCR, 0x00}, {0x2F8 + SCR, 0x00},
                {0x3F8 + LCR, 0x00}, {0x400, 0xFF},       {0xFFFF, 0xFF}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.port);
        pc_outportb(0x300, 0x12);
        EXPECT_EQ(pc_inportb(r.port), r.value);
    }
}

}  // namespace
