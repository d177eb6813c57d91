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

void keyboard_call(Machine& m, PCRegs& r) {
    switch (KeyboardFunction(r.ah())) {
        case kReadKey:
        case kReadExtended:
            while (m.keyboard.empty()) m.sleep_until(m.clock.now_ms() + kKeyReadSleepMs, "key read");
            r.ax = m.keyboard.pop();
            m.note_progress();
            break;
        case kKeyStatus:
        case kStatusExtended:
            if (m.keyboard.empty()) m.check_sources_if_due();
            if (m.keyboard.empty()) {
                r.zf = true;
                m.note_poll(Poll::Keyboard);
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

void install_keyboard_service(Machine& m) {
    m.cpu.install_service(0x16, [&m](PCRegs& r) { keyboard_call(m, r); });
}

}  // namespace pc
