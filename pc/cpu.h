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
class Cpu;
class InterruptSource {
   public:
    virtual ~InterruptSource() = default;
    virtual int acknowledge() = 0;
    // Is any unmasked line asking at all? Kept up to date by the source.
    bool requesting() const { return requesting_; }
    // The CPU it interrupts, told of every change.
    void interrupts(Cpu* cpu) { cpu_ = cpu; }

   protected:
    void set_requesting(bool on);

   private:
    bool requesting_ = false;
    Cpu* cpu_ = nullptr;
};

using Service = std::function<void(PCRegs&)>;

class Cpu {
   public:
    explicit Cpu(Memory& mem);

    bool interrupts_enabled() const { return if_; }
    void set_interrupt_flag(bool on) {
        if_ = on;
        recheck_due();
    }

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
    void set_interrupt_source(InterruptSource* src) {
        source_ = src;
        if (src) src->interrupts(this);
        recheck_due();
    }
    void deliver() {
        if (due_) deliver_pending();
    }
    // A request waits that may be delivered now: one load, for the service
    // point of every port access.
    bool interrupt_due() const { return due_; }
    // The one place that decides it, after any of its parts changed; the
    // one listening (the machine's service point) hears of each change.
    void recheck_due() {
        bool due = source_ && source_->requesting() && if_ && !delivering_;
        if (due == due_) return;
        due_ = due;
        if (due_listener_) due_listener_(due_context_, due);
    }
    void listen_for_due(void (*listener)(void* context, bool due), void* context) {
        due_listener_ = listener;
        due_context_ = context;
        if (listener) listener(context, due_);
    }

   private:
    void call(uint32_t farptr, PCRegs& regs);
    void deliver_pending();

    Memory& mem_;
    bool if_ = true;
    bool delivering_ = false;
    bool due_ = false;
    InterruptSource* source_ = nullptr;
    void (*due_listener_)(void*, bool) = nullptr;
    void* due_context_ = nullptr;
    std::array<Service, 256> services_{};
    std::vector<PCIsr> handlers_;  // program handlers, by stub index
};

inline void InterruptSource::set_requesting(bool on) {
    if (on == requesting_) return;
    requesting_ = on;
    if (cpu_) cpu_->recheck_due();
}

}  // namespace pc
