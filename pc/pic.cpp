#include "pic.h"

namespace pc {

namespace {
// Ports and command bits of the 8259.
enum : uint16_t { kMasterCommand = 0x20, kMasterData = 0x21, kSlaveCommand = 0xA0, kSlaveData = 0xA1 };
enum : uint8_t {
    kIcw1 = 0x10,  // command-port write with bit 4: initialisation
    kIcw1NeedsIcw4 = 0x01,
    kOcw3 = 0x08,  // command-port write with bits 4-3 = 01
    kOcw3ReadIsr = 0x03,
    kOcw3ReadIrr = 0x02,
    kNonSpecificEoi = 0x20,
    kSpecificEoi = 0x60,
};
constexpr int kCascadeLine = 2;
}  // namespace

InterruptControllers::InterruptControllers() {
    chips_[0].base = 0x08;
    chips_[1].base = 0x70;
    // As the BIOS leaves them: timer, keyboard and cascade open, the rest masked.
    chips_[0].imr = 0xB8;
    chips_[1].imr = 0xFF;
    update_cascade();
}

void InterruptControllers::set_line(int irq, bool high, int source) {
    Chip& c = chips_[irq >> 3];
    uint8_t bit = uint8_t(1 << (irq & 7));
    if (high) sources_[irq] |= 1u << source;
    else sources_[irq] &= ~(1u << source);
    if (sources_[irq]) c.irr |= bit;
    else c.irr &= uint8_t(~bit);
    update_cascade();
}

// After every change of a request, mask or in-service bit.
void InterruptControllers::update_cascade() {
    uint8_t bit = 1 << kCascadeLine;
    if (pending(chips_[1]) >= 0) chips_[0].irr |= bit;
    else chips_[0].irr &= uint8_t(~bit);
    set_requesting((chips_[0].irr & ~chips_[0].imr) != 0);
}

int InterruptControllers::pending(const Chip& c) {
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = uint8_t(1 << line);
        if (c.isr & bit) return -1;  // a line of equal or higher priority is in service
        if ((c.irr & bit) && !(c.imr & bit)) return line;
    }
    return -1;
}

void InterruptControllers::end_of_interrupt(Chip& c) {
    for (int line = 0; line < 8; ++line)
        if (c.isr & (1 << line)) {
            c.isr &= uint8_t(~(1 << line));
            return;
        }
}

int InterruptControllers::acknowledge() {
    int line = pending(chips_[0]);
    if (line < 0) return -1;
    chips_[0].isr |= uint8_t(1 << line);
    if (line != kCascadeLine) {
        update_cascade();
        return chips_[0].base + line;
    }
    int slave = pending(chips_[1]);
    if (slave < 0) {
        // The request went away: a spurious interrupt on line 7.
        chips_[0].isr &= uint8_t(~(1 << line));
        update_cascade();
        return -1;
    }
    chips_[1].isr |= uint8_t(1 << slave);
    update_cascade();
    return chips_[1].base + slave;
}

uint8_t InterruptControllers::read(uint16_t port) {
    Chip& c = chips_[(port & 0x80) ? 1 : 0];
    if (port & 1) return c.imr;
    return c.read_isr ? c.isr : c.irr;
}

void InterruptControllers::write(uint16_t port, uint8_t value) {
    Chip& c = chips_[(port & 0x80) ? 1 : 0];
    if (port & 1) {
        switch (c.init_step) {
            case 1:  // ICW2: the vector base
                c.base = value & 0xF8;
                c.init_step = 2;
                break;
            case 2:  // ICW3: cascade wiring
                c.init_step = c.icw4 ? 3 : 0;
                break;
            case 3:  // ICW4: mode
                c.init_step = 0;
                break;
            default:  // OCW1: the mask
                c.imr = value;
                break;
        }
        update_cascade();
        return;
    }
    if (value & kIcw1) {
        c.init_step = 1;
        c.icw4 = value & kIcw1NeedsIcw4;
        c.imr = 0;
        c.isr = 0;
        c.read_isr = false;
    } else if ((value & 0x18) == kOcw3) {
        if ((value & 0x03) == kOcw3ReadIsr) c.read_isr = true;
        else if ((value & 0x03) == kOcw3ReadIrr) c.read_isr = false;
    } else if ((value & 0xE0) == kNonSpecificEoi) {
        end_of_interrupt(c);
    } else if ((value & 0xE0) == kSpecificEoi) {
        c.isr &= uint8_t(~(1 << (value & 7)));
    }
    update_cascade();
}

}  // namespace pc
