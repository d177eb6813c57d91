// The 8250 / 16550A UART: the registers the program programs, a 16-byte
// receive FIFO, interrupt identification, the divisor latch and the modem
// status deltas, its interrupt output gated by OUT2. The line side is a Line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus.h"
#include "line.h"
#include "machine.h"
#include "pic.h"

namespace pc {

class Uart : public PortDevice {
   public:
    Uart(DeviceHost& host, InterruptControllers& pic, uint16_t base, int irq, int source);

    // Claims its eight ports, each served straight by its register.
    void attach(PortBus& bus);
    void connect(Line* line) {
        line_ = line;
        own_ = released_ ? nullptr : line;
        recheck_ = true;
    }
    // The interrupt line the card is jumpered to.
    void set_irq(int irq);
    Line* line() const { return line_; }
    // Stops the UART taking bytes from its line (the FOSSIL driver has it).
    void release_line() {
        released_ = true;
        own_ = nullptr;
    }

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;
    // At every service point: bytes from the line into the FIFO while it has
    // room, the modem lines, and the interrupt output.
    // True when it must look again at the next point (bytes left waiting
    // for room, or modem lines that can interrupt).
    bool pump();
    // The receive FIFO holds at most this many bytes.
    static constexpr size_t kFifoSize = 16;

    uint16_t divisor() const { return uint16_t(dll_ | (dlm_ << 8)); }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t ier() const { return ier_; }
    uint8_t fcr() const { return fcr_; }

   private:
    // What a read and a write of each register do, by offset from the base.
    struct Register {
        PortBus::Reader read;
        PortBus::Writer write;
    };
    static const Register kRegisters[8];
    template <uint8_t (Uart::*R)()>
    static uint8_t reader(PortDevice& d, uint16_t) {
        return (static_cast<Uart&>(d).*R)();
    }
    template <void (Uart::*W)(uint8_t)>
    static void writer(PortDevice& d, uint16_t, uint8_t value) {
        (static_cast<Uart&>(d).*W)(value);
    }

    uint8_t read_data();
    uint8_t read_ier();
    uint8_t read_iir();
    uint8_t read_lcr() { return lcr_; }
    uint8_t read_mcr() { return mcr_; }
    uint8_t read_lsr();
    uint8_t read_msr();
    uint8_t read_scr() { return scr_; }
    void write_data(uint8_t value);
    void write_ier(uint8_t value);
    void write_fcr(uint8_t value);
    void write_lcr(uint8_t value);
    void write_mcr(uint8_t value);
    void write_nothing(uint8_t) {}
    void write_scr(uint8_t value) { scr_ = value; }

    // The one place the interrupt output is decided; it looks again only
    // when something it depends on may have changed (recheck_).
    void update_interrupt() {
        if (recheck_) decide_interrupt();
    }
    void decide_interrupt();
    bool pump_if_needed();
    bool take_from_line();
    uint8_t identify() const;
    void take_modem_lines();
    [[gnu::noinline]] void modem_lines_differ(ModemLines ml);
    void modem_lines_moved(uint8_t now);
    size_t fifo_capacity() const;
    size_t trigger_level() const;

    DeviceHost& m_;
    InterruptControllers& pic_;
    uint16_t base_;
    int irq_;
    int source_;
    Line* line_ = nullptr;
    bool released_ = false;
    Line* own_ = nullptr;  // the line while the UART has it (not released): one test on the byte path

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint8_t dll_ = 0x0C, dlm_ = 0;  // 9600 bps at power-on
    uint8_t msr_ = 0;
    ModemLines lines_;  // the modem lines at the last look (MSR's upper four bits)
    bool overrun_ = false;
    bool level_ = false;          // the interrupt output as last given to the controller
    bool recheck_ = true;         // what identify() looks at may have changed since
    bool thre_pending_ = false;   // transmitter-empty interrupt not yet identified
    uint8_t rx_[kFifoSize] = {};  // the receive FIFO: rx_count_ bytes from rx_first_ on
    uint8_t rx_first_ = 0, rx_count_ = 0;
    uint8_t last_rx_ = 0;
};

}  // namespace pc
