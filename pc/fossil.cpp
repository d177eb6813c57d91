// A FOSSIL driver (int 14h) over the same lines as the UARTs, with its
// signature 1954h at offset 6 of its entry, where detection looks for it.
#include "line.h"
#include "machine.h"
#include "uart.h"

namespace pc {

namespace {

enum FossilFunction : uint8_t {
    kSetRate = 0x00,
    kTransmit = 0x01,
    kReceive = 0x02,
    kStatus = 0x03,
    kInitialise = 0x04,
    kDeinitialise = 0x05,
    kDtr = 0x06,
    kFlushOutput = 0x08,
    kPurgeOutput = 0x09,
    kPurgeInput = 0x0A,
    kTransmitNoWait = 0x0B,
    kPeek = 0x0C,
    kFlowControl = 0x0F,
};

constexpr uint16_t kSignature = 0x1954;
constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint8_t kRevision = 5;

// Status word: AH line status, AL modem status.
enum : uint16_t {
    kDataReady = 0x0100,
    kRoomInOutput = 0x2000,
    kOutputEmpty = 0x4000,
    kTimeout = 0x8000,
    kAlwaysSet = 0x0008,
    kCarrier = 0x0080,
};

// Rate codes of function 00h, bits 7-5 of AL.
constexpr long kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

class Fossil {
   public:
    explicit Fossil(Machine& m) : m_(m) {}

    void call(PCRegs& r) {
        m_.service_point();
        Line* line = r.dx < 4 ? m_.lines[r.dx].get() : nullptr;
        switch (FossilFunction(r.ah())) {
            case kInitialise:
                if (line) {
                    m_.uarts[r.dx]->release_line();
                    line->open();
                    line->set_dtr_rts(true, true);
                    m_.caller_line = line;
                }
                r.ax = kSignature;
                r.bx = uint16_t((kRevision << 8) | kHighestFunction);
                break;
            case kDeinitialise:
                break;
            case kSetRate:
                if (line) line->set_rate(kRates[r.al() >> 5]);
                r.ax = status(line);
                break;
            case kTransmit:
                if (line) {
                    while (!line->can_output() && line->modem().dcd) m_.idle_wait(m_.clock.next_tick_ms());
                    line->output(r.al());
                    m_.note_progress();
                }
                r.ax = status(line);
                break;
            case kTransmitNoWait:
                r.ax = (line && line->can_output()) ? (line->output(r.al()), 1) : 0;
                break;
            case kReceive:
                while (line && !line->has_input() && line->modem().dcd) m_.idle_wait(m_.clock.next_tick_ms());
                if (line && line->has_input()) {
                    r.ax = line->take_input();
                    m_.note_progress();
                } else {
                    r.ax = kTimeout;
                }
                break;
            case kPeek:
                r.ax = 0xFFFF;
                break;
            case kStatus:
                m_.check_sources_if_due();
                r.ax = status(line);
                if (!(r.ax & kDataReady)) m_.note_poll(Poll::Fossil);
                break;
            case kDtr:
                if (line) line->set_dtr_rts(r.al() != 0, true);
                break;
            case kFlushOutput:
                if (line) line->flush();
                break;
            case kPurgeOutput:
            case kPurgeInput:
            case kFlowControl:
                break;
        }
    }

   private:
    static uint16_t status(Line* line) {
        if (!line) return kAlwaysSet;
        uint16_t s = kAlwaysSet;
        if (line->has_input()) s |= kDataReady;
        if (line->can_output()) s |= kRoomInOutput | kOutputEmpty;
        if (line->modem().dcd) s |= kCarrier;
        return s;
    }

    Machine& m_;
};

}  // namespace

void install_fossil_service(Machine& m) {
    auto driver = std::make_shared<Fossil>(m);
    m.cpu.install_service(0x14, [driver](PCRegs& r) { driver->call(r); });
    uint32_t entry = m.cpu.service_address(0x14);
    m.mem.write16(linear(uint16_t(entry >> 16), uint16_t((entry & 0xFFFF) + 6)), kSignature);
}

}  // namespace pc
