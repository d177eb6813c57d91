// The multiplex interrupt (2Fh) and the DESQview calls of int 15h. The
// machine answers as plain DOS unless a multitasking host is chosen; every
// time-slice release is an idle wait.
#include "machine.h"
#include "trace.h"

namespace pc {

namespace {
enum MultiplexFunction : uint16_t {
    kWindowsCheck = 0x1600,
    kReleaseTimeSlice = 0x1680,
};
enum DesqviewFunction : uint16_t {
    kDesqviewPause = 0x1000,
    kDesqviewBeginCritical = 0x101A,  // switch to DESQview's stack
    kDesqviewEndCritical = 0x1025,
};
constexpr uint8_t kUnsupported = 0x86;

void multiplex_call(const MultitaskerSide& m, PCRegs& r) {
    m.host.service_point();
    switch (MultiplexFunction(r.ax)) {
        case kWindowsCheck: r.set_al(m.chosen.windows_al); break;
        case kReleaseTimeSlice: {
            const Host& h = m.chosen;
            bool supported = (h.windows_al >= 3 && h.windows_al != 0x80 && h.windows_al != 0xFF) || h.dos_major >= 20;
            m.host.wait_a_tick("time-slice release");
            if (supported) r.set_al(0);
            break;
        }
        default: PC_TRACE_UNHANDLED(0x2F, r.ax); break;
    }
}

void system_call(const MultitaskerSide& m, PCRegs& r) {
    m.host.service_point();
    switch (DesqviewFunction(r.ax)) {
        case kDesqviewPause:
            if (m.chosen.desqview) {
                m.host.wait_a_tick("time-slice release");
                return;
            }
            break;
        case kDesqviewBeginCritical:
        case kDesqviewEndCritical:
            if (m.chosen.desqview) return;
            break;
        default: PC_TRACE_UNHANDLED(0x15, r.ax); break;
    }
    r.set_ah(kUnsupported);
    r.cf = true;
}
}  // namespace

void install_multitasker_services(Cpu& cpu, MultitaskerSide side) {
    cpu.install_service(0x2F, [side](PCRegs& r) { multiplex_call(side, r); });
    cpu.install_service(0x15, [side](PCRegs& r) { system_call(side, r); });
}

}  // namespace pc
