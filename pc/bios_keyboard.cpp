// Keyboard service (int 16h): read a key (waits) and key status.
#include "machine.h"
#include "trace.h"

namespace pc {

namespace {
// A read of a key has no deadline: it sleeps until something comes.
constexpr int64_t kKeyReadSleepMs = 3600 * 1000;

enum KeyboardFunction : uint8_t {
    kReadKey = 0x00,
    kKeyStatus = 0x01,
    kShiftFlags = 0x02,
    kReadExtended = 0x10,
    kStatusExtended = 0x11,
};

void keyboard_call(const KeyboardSide& m, PCRegs& r) {
    switch (KeyboardFunction(r.ah())) {
        case kReadKey:
        case kReadExtended:
            while (m.keyboard.empty()) m.host.sleep_until(m.host.now_ms() + kKeyReadSleepMs, "key read");
            r.ax = m.keyboard.pop();
            m.host.note_progress();
            break;
        case kKeyStatus:
        case kStatusExtended:
            if (m.keyboard.empty()) m.host.check_sources_if_due();
            if (m.keyboard.empty()) {
                r.zf = true;
                m.host.note_poll(Poll::Keyboard);
            } else {
                r.zf = false;
                r.ax = m.keyboard.peek();
            }
            break;
        case kShiftFlags: r.set_al(0); break;
        default: PC_TRACE_UNHANDLED(0x16, r.ax); break;
    }
}
}  // namespace

void install_keyboard_service(Cpu& cpu, KeyboardSide side) {
    cpu.install_service(0x16, [side](PCRegs& r) { keyboard_call(side, r); });
}

}  // namespace pc
