// Real-mode memory: a 1 MiB address space addressed as segment:offset.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pc {

constexpr uint32_t kMemorySize = 0x100000;

constexpr uint32_t linear(uint16_t seg, uint16_t off) { return ((uint32_t(seg) << 4) + off) & (kMemorySize - 1); }

// Fixed places in the address space.
namespace layout {
constexpr uint16_t kVectorSeg = 0x0000;     // interrupt vector table
constexpr uint16_t kBiosDataSeg = 0x0040;   // BIOS data area
constexpr uint16_t kColorTextSeg = 0xB800;  // text buffer, colour modes
constexpr uint16_t kMonoTextSeg = 0xB000;   // text buffer, mode 7
constexpr uint16_t kTextBytes = 4000;       // 80 x 25 cells
constexpr uint16_t kServiceSeg = 0xF000;    // stubs of the layer's own services
constexpr uint16_t kServiceBase = 0x1000;   // stub of vector n at base + 16 n
constexpr uint16_t kProgramSeg = 0xE000;    // stubs of the program's handlers
}  // namespace layout

// Offsets within the BIOS data area.
namespace bda {
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kColumns = 0x4A;    // word
constexpr uint16_t kCursorPos = 0x50;  // 8 pages x (column, row)
constexpr uint16_t kCursorEnd = 0x60;
constexpr uint16_t kCursorStart = 0x61;
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kCrtModeSelect = 0x65;  // value last written to 3D8h
constexpr uint16_t kTickCount = 0x6C;      // dword, ticks since midnight
}  // namespace bda

class Memory {
   public:
    Memory();
    uint8_t* data() { return bytes_.get(); }
    uint8_t read8(uint32_t lin) const { return bytes_.get()[lin & (kMemorySize - 1)]; }
    // A word within the space is one load and one store on a little-endian
    // host (a cell and the cursor on the path of every character shown);
    // the last byte's word wraps to 0 as the bus does.
    uint16_t read16(uint32_t lin) const {
        if constexpr (std::endian::native == std::endian::little)
            if (lin < kMemorySize - 1) {
                uint16_t v;
                std::memcpy(&v, bytes_.get() + lin, 2);
                return v;
            }
        return read8(lin) | (read8(lin + 1) << 8);
    }
    uint32_t read32(uint32_t lin) const { return read16(lin) | (uint32_t(read16(lin + 2)) << 16); }
    void write8(uint32_t lin, uint8_t v) { bytes_.get()[lin & (kMemorySize - 1)] = v; }
    void write16(uint32_t lin, uint16_t v) {
        if constexpr (std::endian::native == std::endian::little)
            if (lin < kMemorySize - 1) return (void)std::memcpy(bytes_.get() + lin, &v, 2);
        write8(lin, v & 0xFF);
        write8(lin + 1, v >> 8);
    }
    // clang-format off
    void write32(uint32_t lin, uint32_t v) { write16(lin, v & 0xFFFF); write16(lin + 2, v >> 16); }
    // clang-format on

   private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // calloc of a large block maps zero pages lazily: only touched pages cost.
    std::unique_ptr<uint8_t, Free> bytes_;
};

}  // namespace pc
