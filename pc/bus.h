// The ISA port bus: 8-bit reads and writes dispatched to the devices that
// claim a port range. Unclaimed ports read FFh and ignore writes.
//
// Each port is one entry of a flat table: the device and the two functions
// that serve that port. A device that claims a range is served through its
// read and write; one that hands the bus a function per register is reached
// in one indirect call, with no decoding of the port on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class PortDevice {
   public:
    virtual ~PortDevice() = default;
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
};

class PortBus {
   public:
    using Reader = uint8_t (*)(PortDevice& device, uint16_t port);
    using Writer = void (*)(PortDevice& device, uint16_t port, uint8_t value);

    PortBus();
    // The ports first to last, served by the device's read and write.
    void attach(uint16_t first, uint16_t last, PortDevice* device);
    // One port, served by the functions given.
    void attach(uint16_t port, PortDevice* device, Reader read, Writer write);
    void detach(PortDevice* device);

    uint8_t read(uint16_t port) {
        if (port >= kPorts) [[unlikely]]
            return kOpen.read(*kOpen.device, port);
        const Port& p = ports_[port];
        return p.read(*p.device, port);
    }
    void write(uint16_t port, uint8_t value) {
        if (port >= kPorts) [[unlikely]]
            return kOpen.write(*kOpen.device, port, value);
        const Port& p = ports_[port];
        p.write(*p.device, port, value);
    }

   private:
    struct Port {
        PortDevice* device;
        Reader read;
        Writer write;
    };
    // A port nothing answers: its data lines float high.
    static const Port kOpen;
    // The ISA devices sit below 400h: one entry per port there.
    static constexpr size_t kPorts = 0x400;
    std::array<Port, kPorts> ports_;
};

}  // namespace pc
