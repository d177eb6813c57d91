#include "bus.h"

namespace pc {

void PortBus::attach(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t p = first; p <= last && p < kPorts; ++p) devices_[p] = device;
}

void PortBus::detach(PortDevice* device) {
    for (PortDevice*& d : devices_)
        if (d == device) d = nullptr;
}

}  // namespace pc
