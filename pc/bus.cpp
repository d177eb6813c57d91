/*
 * Keeps the port table complete: every entry starts as the open bus, attach overwrites entries and
 * detach puts the open bus back, so a lookup needs no null test. The table holds plain pointers
 * and does not own the devices.
 */
#include "bus.h"

namespace pc {

namespace {

class OpenBus final : public PortDevice {
   public:
    uint8_t read(uint16_t) override { return 0xFF; }
    void write(uint16_t, uint8_t) override {}
};

constinit OpenBus open_bus;

uint8_t read_device(PortDevice& d, uint16_t port) { return d.read(port); }
void write_device(PortDevice& d, uint16_t port, uint8_t value) { d.write(port, value); }

}  // namespace

constinit const PortBus::Port PortBus::kOpen = {&open_bus, read_device, write_device};

PortBus::PortBus() { ports_.fill(kOpen); }

void PortBus::attach(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t p = first; p <= last && p < kPorts; ++p) ports_[p] = {device, read_device, write_device};
}

void PortBus::attach(uint16_t port, PortDevice* device, Reader read, Writer write) {
    if (port < kPorts) ports_[port] = {device, read, write};
}

// Must run before an attached device is destroyed, or its ports would still call it.
void PortBus::detach(PortDevice* device) {
    for (Port& p : ports_)
        if (p.device == device) p = kOpen;
}

}  // namespace pc
