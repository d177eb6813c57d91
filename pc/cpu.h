// The CPU as far as the program can see it: the interrupt flag, the vector
// table, software interrupts and the delivery of hardware interrupts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "memory.h"
#include "pc.h"

namespace pc {

// Something that can raise a hardware interrupt: the interrupt controller
// pair. acknowledge() answers the vector of the highest pending request that
// may be delivered now (and marks it in service), or -1.
class InterruptSource {
   public:
    virtual ~InterruptSource() = default;
    virtual int acknowledge() = 0;
    // Is any unmasked line asking at all? Kept up to date by the source, so
    // that the test on every service point is one load.
    bool requesting() const { return requesting_; }

   protected:
    bool requesting_ = false;
};

using Service = std::function<void(PCRegs&)>;

class Cpu {
   public:
    explicit Cpu(Memory& mem);

    bool interrupts_enabled() const { return if_; }
    void set_interrupt_flag(bool on) { if_ = on; }

    uint32_t get_vector(int n) const;
    void set_vector(int n, uint32_t farptr);
    void set_vector(int n, PCIsr handler);  // allocates a stub for it

    // The layer's own service for vector n; the vector is pointed at its stub.
    void install_service(int n, Service service);
    uint32_t service_address(int n) const;

    // INT n: calls whatever the vector holds. A vector that points at
    // neither a service nor a program handler does nothing.
    void software_interrupt(int n, PCRegs& regs);

    // Delivers pending hardware interrupts while the flag is on.
    void set_interrupt_source(InterruptSource* src) { source_ = src; }
    void deliver() {
        if (if_ && source_ && !delivering_ && source_->requesting()) deliver_pending();
    }

   private:
    void call(uint32_t farptr, PCRegs& regs);
    void deliver_pending();

    Memory& mem_;
    bool if_ = true;
    bool delivering_ = false;
    InterruptSource* source_ = nullptr;
    std::array<Service, 256> services_{};
    std::vector<PCIsr> handlers_;  // program handlers, by stub index
};

}  // namespace pc
