// The ISA port bus: 8-bit reads and writes dispatched to the devices that
// claim a port range. Unclaimed ports read FFh and ignore writes.
#pragma once

#include <cstdint>
#include <vector>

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
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

   private:
    struct Range { uint16_t first, last; PortDevice* device; };
    PortDevice* find(uint16_t port) const;
    std::vector<Range> ranges_;
};

}  // namespace pc
