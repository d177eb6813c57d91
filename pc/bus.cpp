#include "bus.h"

#include <algorithm>

namespace pc {

void PortBus::attach(uint16_t first, uint16_t last, PortDevice* device) {
    ranges_.push_back({first, last, device});
}

void PortBus::detach(PortDevice* device) {
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

PortDevice* PortBus::find(uint16_t port) const {
    for (const Range& r : ranges_)
        if (port >= r.first && port <= r.last) return r.device;
    return nullptr;
}

uint8_t PortBus::read(uint16_t port) {
    PortDevice* d = find(port);
    return d ? d->read(port) : 0xFF;
}

void PortBus::write(uint16_t port, uint8_t value) {
    if (PortDevice* d = find(port)) d->write(port, value);
}

}  // namespace pc
