// The 8250 / 16550A UART: the registers the program programs, a 16-byte
// receive FIFO, interrupt identification, the divisor latch and the modem
// status deltas, its interrupt output gated by OUT2. The line side is a Line.
#pragma once

#include <cstdint>
#include <deque>

#include "bus.h"
#include "line.h"
#include "machine.h"
#include "pic.h"

namespace pc {

class Uart : public PortDevice {
   public:
    Uart(DeviceHost& host, InterruptControllers& pic, uint16_t base, int irq, int source);

    void connect(Line* line) { line_ = line; }
    // The interrupt line the card is jumpered to.
    void set_irq(int irq);
    Line* line() const { return line_; }
    // Stops the UART taking bytes from its line (the FOSSIL driver has it).
    void release_line() { released_ = true; }

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;
    // At every service point: bytes from the line into the FIFO while it has
    // room, the modem lines, and the interrupt output.
    // True when it must look again at the next point (bytes left waiting
    // for room, or modem lines that can interrupt).
    bool pump();

    uint16_t divisor() const { return uint16_t(dll_ | (dlm_ << 8)); }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t ier() const { return ier_; }
    uint8_t fcr() const { return fcr_; }

   private:
    void update_interrupt();  // the one place the interrupt output is decided
    uint8_t identify() const;
    void take_modem_lines();
    size_t fifo_capacity() const;
    size_t trigger_level() const;

    DeviceHost& m_;
    InterruptControllers& pic_;
    uint16_t base_;
    int irq_;
    int source_;
    Line* line_ = nullptr;
    bool released_ = false;

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint8_t dll_ = 0x0C, dlm_ = 0;  // 9600 bps at power-on
    uint8_t msr_ = 0;
    bool overrun_ = false;
    bool level_ = false;         // the interrupt output as last given to the controller
    bool thre_pending_ = false;  // transmitter-empty interrupt not yet identified
    std::deque<uint8_t> rx_;
    uint8_t last_rx_ = 0;
};

}  // namespace pc
