/*
 * Lets native functions stand behind interrupt vectors kept in the program's own memory. Each
 * service or handler owns a 16-byte stub whose address goes into the vector table, and call()
 * turns such an address back into an index and runs the function. Software and hardware interrupts
 * both take that path, so a vector the program has changed is honoured either way.
 */
#include "cpu.h"

namespace pc {

namespace {
constexpr uint16_t kStubSize = 16;
uint32_t far_address(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 16) | off; }
uint16_t seg_of(uint32_t farptr) { return farptr >> 16; }
uint16_t off_of(uint32_t farptr) { return farptr & 0xFFFF; }
}  // namespace

Cpu::Cpu(Memory& mem) : mem_(mem) {
    // Every vector starts at an IRET stub of the layer.
    for (int n = 0; n < 256; ++n) {
        mem_.write8(linear(layout::kServiceSeg, layout::kServiceBase + n * kStubSize), 0xCF);
        set_vector(n, service_address(n));
    }
}

uint32_t Cpu::service_address(int n) const {
    return far_address(layout::kServiceSeg, layout::kServiceBase + (n & 0xFF) * kStubSize);
}

uint32_t Cpu::get_vector(int n) const {
    uint32_t lin = linear(layout::kVectorSeg, uint16_t((n & 0xFF) * 4));
    return far_address(mem_.read16(lin + 2), mem_.read16(lin));
}

void Cpu::set_vector(int n, uint32_t farptr) {
    uint32_t lin = linear(layout::kVectorSeg, uint16_t((n & 0xFF) * 4));
    mem_.write16(lin, off_of(farptr));
    mem_.write16(lin + 2, seg_of(farptr));
}

// A handler set again, or on a second vector, keeps its stub. The third distinct handler has index
// 2 and offset 32.
void Cpu::set_vector(int n, PCIsr handler) {
    for (size_t i = 0; i < handlers_.size(); ++i)
        if (handlers_[i] == handler) {
            set_vector(n, far_address(layout::kProgramSeg, uint16_t(i * kStubSize)));
            return;
        }
    handlers_.push_back(handler);
    uint16_t off = uint16_t((handlers_.size() - 1) * kStubSize);
    mem_.write8(linear(layout::kProgramSeg, off), 0xCF);
    set_vector(n, far_address(layout::kProgramSeg, off));
}

void Cpu::install_service(int n, Service service) {
    services_[n & 0xFF] = std::move(service);
    set_vector(n, service_address(n));
}

void Cpu::call(uint32_t farptr, PCRegs& regs) {
    uint16_t seg = seg_of(farptr), off = off_of(farptr);
    if (seg == layout::kServiceSeg && off >= layout::kServiceBase && off < layout::kServiceBase + 256 * kStubSize &&
        (off - layout::kServiceBase) % kStubSize == 0) {
        int which = (off - layout::kServiceBase) / kStubSize;
        if (services_[which]) services_[which](regs);
        return;
    }
    if (seg == layout::kProgramSeg && off % kStubSize == 0 && off / kStubSize < handlers_.size()) {
        handlers_[off / kStubSize]();
    }
}

void Cpu::software_interrupt(int n, PCRegs& regs) { call(get_vector(n), regs); }

void Cpu::deliver_pending() {
    // While this is set due_ stays false, so a handler that turns interrupts on is not interrupted
    // through deliver().
    delivering_ = true;
    recheck_due();
    // The flag is tested before acknowledge(), because acknowledging already marks the request as
    // in service.
    for (int vec; if_ && (vec = source_->acknowledge()) >= 0;) {
        // The CPU clears the flag on entry; the handler's IRET restores it.
        if_ = false;
        PCRegs regs;
        call(get_vector(vec), regs);
        if_ = true;
    }
    delivering_ = false;
    recheck_due();
}

}  // namespace pc
