// The ISA port bus: 8-bit reads and writes dispatched to the devices that
// claim a port range. Unclaimed ports read FFh and ignore writes.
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
    void attach(uint16_t first, uint16_t last, PortDevice* device);
    void detach(PortDevice* device);
    uint8_t read(uint16_t port) {
        PortDevice* d = find(port);
        return d ? d->read(port) : 0xFF;
    }
    void write(uint16_t port, uint8_t value) {
        if (PortDevice* d = find(port)) d->write(port, value);
    }

   private:
    // The ISA devices sit below 400h: one entry per port there.
    static constexpr size_t kPorts = 0x400;
    PortDevice* find(uint16_t port) const { return port < kPorts ? devices_[port] : nullptr; }
    std::array<PortDevice*, kPorts> devices_{};
};

}  // namespace pc
