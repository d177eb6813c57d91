// A FOSSIL driver (int 14h) over the same lines as the UARTs, with its
// signature 1954h at offset 6 of its entry, where detection looks for it.
#include <deque>

#include "line.h"
#include "machine.h"
#include "trace.h"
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

// Function 0Fh, AL: which flow control the driver does.
enum FlowBits : uint8_t {
    kObeyXoff = 0x01,  // a received XOFF stops transmitting until XON
    kCtsRts = 0x02,    // transmit only while CTS is up
    kSendXoff = 0x08,  // XOFF sent when the receive buffer fills, XON when it drains
};
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr size_t kReceiveBuffer = 1024;
constexpr size_t kHighWater = kReceiveBuffer * 3 / 4, kLowWater = kReceiveBuffer / 4;

class Fossil {
   public:
    explicit Fossil(DeviceHost& m) : m_(m) {}

    void call(PCRegs& r) {
        m_.service_point();
        int n = r.dx < 4 ? int(r.dx) : -1;
        Line* line = n >= 0 ? m_.line(n) : nullptr;
        Port* port = n >= 0 ? &ports_[n] : nullptr;
        if (line) take(*port, *line);
        switch (FossilFunction(r.ah())) {
            case kInitialise:
                if (line) {
                    m_.claim_line(n);
                    m_.open_caller_line(line);
                    line->set_dtr_rts(true, true);
                    *port = Port{};
                }
                r.ax = kSignature;
                r.bx = uint16_t((kRevision << 8) | kHighestFunction);
                break;
            case kDeinitialise: break;
            case kSetRate:
                if (line) line->set_rate(kRates[r.al() >> 5]);
                r.ax = status(port, line);
                break;
            case kTransmit:
                if (line) {
                    while (!can_send(*port, *line) && line->modem().dcd) {
                        m_.wait_a_tick("FOSSIL wait");
                        take(*port, *line);
                    }
                    line->output(r.al());
                    m_.note_progress();
                }
                r.ax = status(port, line);
                break;
            case kTransmitNoWait:
                if (line && can_send(*port, *line)) {
                    line->output(r.al());
                    m_.note_progress();
                    r.ax = 1;
                } else {
                    r.ax = 0;
                    m_.note_poll(Poll::Fossil);
                }
                break;
            case kReceive:
                while (line && port->rx.empty() && line->modem().dcd) {
                    m_.wait_a_tick("FOSSIL wait");
                    take(*port, *line);
                }
                if (line && !port->rx.empty()) {
                    r.ax = port->rx.front();
                    port->rx.pop_front();
                    drained(*port, *line);
                    m_.note_progress();
                } else {
                    r.ax = kTimeout;
                }
                break;
            case kPeek: r.ax = (port && !port->rx.empty()) ? port->rx.front() : 0xFFFF; break;
            case kStatus:
                m_.check_sources_if_due();
                if (line) take(*port, *line);
                r.ax = status(port, line);
                if (!(r.ax & kDataReady)) m_.note_poll(Poll::Fossil);
                break;
            case kDtr:
                if (line) line->set_dtr_rts(r.al() != 0, true);
                break;
            case kFlushOutput:
                if (line) line->flush();
                break;
            case kPurgeInput:
                if (line) {
                    port->rx.clear();
                    drained(*port, *line);
                }
                break;
            case kFlowControl:
                if (port) {
                    port->flow = uint8_t(r.al() & (kObeyXoff | kCtsRts | kSendXoff));
                    if (!(port->flow & kObeyXoff)) port->held = false;
                }
                break;
            case kPurgeOutput: break;  // output leaves as it is queued: nothing waits to purge
            default:
                PC_TRACE_UNHANDLED(0x14, r.ax);  // a function this driver does not have
                break;
        }
    }

   private:
    struct Port {
        std::deque<uint8_t> rx;  // received, flow-control bytes taken out
        uint8_t flow = 0;
        bool held = false;       // the far end sent XOFF
        bool sent_xoff = false;  // this end sent XOFF
    };

    // Bytes from the line into the driver's buffer as they arrive; an XON
    // or XOFF acts at once, however much is waiting before it.
    static void take(Port& p, Line& line) {
        while (p.rx.size() < kReceiveBuffer && line.has_input()) {
            uint8_t b = line.take_input();
            if ((p.flow & kObeyXoff) && (b == kXoff || b == kXon)) {
                p.held = b == kXoff;
                continue;
            }
            p.rx.push_back(b);
        }
        if ((p.flow & kSendXoff) && !p.sent_xoff && p.rx.size() >= kHighWater && line.can_output()) {
            line.output(kXoff);
            p.sent_xoff = true;
        }
    }
    static void drained(Port& p, Line& line) {
        if (p.sent_xoff && p.rx.size() <= kLowWater && line.can_output()) {
            line.output(kXon);
            p.sent_xoff = false;
        }
    }
    static bool can_send(const Port& p, Line& line) {
        if ((p.flow & kObeyXoff) && p.held) return false;
        if ((p.flow & kCtsRts) && !line.modem().cts) return false;
        return line.can_output();
    }
    static uint16_t status(const Port* p, Line* line) {
        if (!line) return kAlwaysSet;
        uint16_t s = kAlwaysSet;
        if (!p->rx.empty()) s |= kDataReady;
        if (can_send(*p, *line)) s |= kRoomInOutput | kOutputEmpty;
        if (line->modem().dcd) s |= kCarrier;
        return s;
    }

    DeviceHost& m_;
    Port ports_[4];
};

}  // namespace

void install_fossil_service(Cpu& cpu, Memory& mem, DeviceHost& host) {
    auto driver = std::make_shared<Fossil>(host);
    cpu.install_service(0x14, [driver](PCRegs& r) { driver->call(r); });
    uint32_t entry = cpu.service_address(0x14);
    mem.write16(linear(uint16_t(entry >> 16), uint16_t((entry & 0xFFFF) + 6)), kSignature);
}

}  // namespace pc
