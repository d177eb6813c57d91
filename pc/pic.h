// The 8259 interrupt controller pair: IRQ 0-7 on vectors 08h-0Fh, IRQ 8-15
// on 70h-77h through the cascade on master line 2.
#pragma once

#include <cstdint>

#include "bus.h"
#include "cpu.h"

namespace pc {

class InterruptControllers : public PortDevice, public InterruptSource {
   public:
    InterruptControllers();

    // A device's interrupt output (level: high while it wants service).
    // Devices that share a line are told apart by source.
    void set_line(int irq, bool high, int source = 0);

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;
    int acknowledge() override;

    uint8_t mask(int chip) const { return chips_[chip].imr; }
    uint8_t in_service(int chip) const { return chips_[chip].isr; }

   private:
    struct Chip {
        uint8_t irr = 0;        // lines asking
        uint8_t imr = 0xFF;     // masked lines
        uint8_t isr = 0;        // in service
        uint8_t base = 0;       // vector of line 0
        bool read_isr = false;  // OCW3 choice for command-port reads
        int init_step = 0;      // ICW2..ICW4 expected next
        bool icw4 = false;
    };
    // Highest-priority line of the chip that may be delivered, or -1.
    static int pending(const Chip& c);
    static void end_of_interrupt(Chip& c);
    void update_cascade();

    Chip chips_[2];
    uint32_t sources_[16] = {};
};

}  // namespace pc
