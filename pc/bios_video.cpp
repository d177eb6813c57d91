// Video service (int 10h): mode, page, cursor shape and position, and the
// EGA information query. Text modes 2, 3 and 7 are 80 x 25.
#include "machine.h"
#include "trace.h"

namespace pc {

namespace {

// The type is fixed at uint8_t, so casting any AH value to it is well defined; one not listed here
// lands in the default branch of call.
enum VideoFunction : uint8_t {
    kSetMode = 0x00,
    kSetCursorShape = 0x01,
    kSetCursorPos = 0x02,
    kGetCursor = 0x03,
    kSelectPage = 0x05,
    kGetMode = 0x0F,
    kAlternateSelect = 0x12,
};
constexpr uint8_t kEgaInfo = 0x10;  // sub-function of kAlternateSelect in BL

// Value the BIOS writes to the CGA mode-select port for each mode.
constexpr uint8_t kModeSelect[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};

// Built afresh for each int 10h and holding only a reference: what must last between calls lives
// in the BIOS data area, the text memory and cga_mode_select.
struct Video {
    const VideoSide& m;
    uint32_t bda(uint16_t off) const { return linear(layout::kBiosDataSeg, off); }

    // Resets the state the other functions read back: columns, page 0 active, the cursor of all
    // eight pages at the top left, and its shape. Bit 7 of the mode is dropped first, so 83h is
    // stored as 3.
    void set_mode(uint8_t mode) {
        mode &= 0x7F;
        m.mem.write8(bda(bda::kVideoMode), mode);
        m.mem.write16(bda(bda::kColumns), (mode == 0 || mode == 1) ? 40 : 80);
        m.mem.write8(bda(bda::kActivePage), 0);
        for (int p = 0; p < 8; ++p) m.mem.write16(bda(bda::kCursorPos + p * 2), 0);
        bool mono = mode == 7;
        m.mem.write8(bda(bda::kCursorStart), mono ? 11 : 6);
        m.mem.write8(bda(bda::kCursorEnd), mono ? 12 : 7);
        // The table covers modes 0 to 7 only; the test keeps a higher number from reading past its
        // end and gives it the value of mode 3.
        m.cga_mode_select = mode < 8 ? kModeSelect[mode] : 0x29;
        m.mem.write8(bda(bda::kCrtModeSelect), m.cga_mode_select);
        uint32_t text = linear(m.screen.text_segment(), 0);
        // Each cell is a word, character in the low byte and attribute in the high one: 0720h is a
        // space in light grey on black.
        for (uint32_t i = 0; i < layout::kTextBytes; i += 2) m.mem.write16(text + i, 0x0720);
        m.screen.note_cursor_change();
    }

    void alternate_select(PCRegs& r) {
        if (r.bl() != kEgaInfo) return;
        Adapter a = m.adapter;
        // A program detects an EGA by BL having changed, so returning with the registers untouched
        // is itself the answer.
        if (a == Adapter::CGA || a == Adapter::MDA) return;  // no EGA BIOS: BL stays 10h
        r.set_bh(m.mem.read8(bda(bda::kVideoMode)) == 7 ? 1 : 0);
        r.set_bl(3);  // 256 KB
        r.set_ch(0);
        r.set_cl(9);
    }

    void call(PCRegs& r) {
        switch (VideoFunction(r.ah())) {
            case kSetMode: set_mode(r.al()); break;
            case kSetCursorShape:
                m.mem.write8(bda(bda::kCursorStart), r.ch());
                m.mem.write8(bda(bda::kCursorEnd), r.cl());
                m.screen.note_cursor_change();
                break;
            case kSetCursorPos:
                // Each page has a word, column in the low byte and row in the high one. The mask
                // keeps BH within the eight pages: BH = 9 writes page 1, at offset 2.
                m.mem.write8(bda(bda::kCursorPos + (r.bh() & 7) * 2), r.dl());
                m.mem.write8(bda(bda::kCursorPos + (r.bh() & 7) * 2 + 1), r.dh());
                m.screen.note_cursor_change();
                break;
            case kGetCursor:
                r.set_ch(m.mem.read8(bda(bda::kCursorStart)));
                r.set_cl(m.mem.read8(bda(bda::kCursorEnd)));
                r.set_dl(m.mem.read8(bda(bda::kCursorPos + (r.bh() & 7) * 2)));
                r.set_dh(m.mem.read8(bda(bda::kCursorPos + (r.bh() & 7) * 2 + 1)));
                break;
            case kSelectPage: m.mem.write8(bda(bda::kActivePage), r.al() & 7); break;
            case kGetMode:
                r.set_al(m.mem.read8(bda(bda::kVideoMode)));
                r.set_ah(uint8_t(m.mem.read16(bda(bda::kColumns))));
                r.set_bh(m.mem.read8(bda(bda::kActivePage)));
                break;
            case kAlternateSelect: alternate_select(r); break;
            default: PC_TRACE_UNHANDLED(0x10, r.ax); break;
        }
    }
};

}  // namespace

void install_video_service(Cpu& cpu, VideoSide side) {
    // The lambda keeps its own copy of side, so the reference inside Video stays good for the
    // whole call.
    cpu.install_service(0x10, [side](PCRegs& r) { Video{side}.call(r); });
}

// The CGA's status and mode-select ports. The retrace bits change with
// every read of the status port, so that retrace waits end. What the
// program writes to the mode-select port goes to mode_select.
std::unique_ptr<PortDevice> make_cga_device(uint8_t& mode_select) {
    class Cga : public PortDevice {
       public:
        // Keeps a reference, so the byte passed in must outlive the device.
        explicit Cga(uint8_t& mode_select) : mode_select_(mode_select) {}
        enum : uint16_t { kModeSelectPort = 0x3D8, kStatusPort = 0x3DA };
        enum : uint8_t { kDisplayEnable = 0x01, kVerticalRetrace = 0x08 };
        uint8_t read(uint16_t port) override {
            if (port != kStatusPort) return 0xFF;
            ++reads_;
            uint8_t v = 0;
            if (reads_ & 1) v |= kDisplayEnable;
            // Bit 3 of the count flips every eight reads: reads 1 to 7 show no retrace, 8 to 15
            // show it, 16 to 23 do not. A loop waiting for either level therefore ends after a few
            // reads, with no clock involved.
            if ((reads_ >> 3) & 1) v |= kVerticalRetrace;
            return v;
        }
        void write(uint16_t port, uint8_t value) override {
            if (port == kModeSelectPort) mode_select_ = value;
        }

       private:
        uint8_t& mode_select_;
        unsigned reads_ = 0;
    };
    return std::make_unique<Cga>(mode_select);
}

}  // namespace pc
