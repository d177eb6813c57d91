// The FOSSIL driver interface: detection by the driver's signature, and
// the driver call each serial operation makes in FOSSIL mode.
#include "serial.h"

namespace {

enum FossilFunction : uint8_t {
    kSetRate = 0x00,
    kReceive = 0x02,
    kStatus = 0x03,
    kInitialise = 0x04,
    kDeinitialise = 0x05,
    kDtr = 0x06,
    kTransmitNoWait = 0x0B,
    kFlowControl = 0x0F,
};
enum : uint16_t { kSignature = 0x1954, kSignatureOffset = 6 };
enum : uint8_t { kObeyXonXoff = 0x01, kCtsRts = 0x02 };
enum : uint16_t { kStatusDataReady = 0x0100, kStatusCarrier = 0x0080, kReceiveTimeout = 0x8000 };

struct RateCode {
    int32_t rate;
    uint8_t code;
};
constexpr RateCode kRates[] = {{300, 0x43},  {1200, 0x83},  {2400, 0xA3}, {4800, 0xC3},
                               {9600, 0xE3}, {19200, 0x03}, {38400, 0x23}};

PCRegs fossil(uint8_t function, int port_index, uint8_t al = 0) {
    PCRegs r;
    r.ax = uint16_t((function << 8) | al);
    r.dx = uint16_t(port_index);
    pc_int86(0x14, &r);
    return r;
}

int port_index() { return TDSerialPort - 1; }

}  // namespace

int TDDetectFOSSIL(void) {
    uint32_t entry = pc_getvect(0x14);
    uint16_t word = pc_peekw(uint16_t(entry >> 16), uint16_t((entry & 0xFFFF) + kSignatureOffset));
    TDFOSSIL = word == kSignature ? 1 : 0;
    return TDFOSSIL;
}

void TDFossilOpen(int port) {
    if (port_open || port < 1 || port > 4) return;
    PCRegs r;
    r.ax = kInitialise << 8;
    r.bx = 0;
    r.dx = uint16_t(port - 1);
    pc_int86(0x14, &r);
    fossil(kFlowControl, port - 1, kObeyXonXoff | kCtsRts);
    port_open = 1;
    tx_lost = 0;
}

void TDFossilClose(void) {
    if (!port_open) return;
    port_open = 0;
    fossil(kDeinitialise, port_index());
}

int TDFossilGetch(void) {
    PCRegs r = fossil(kReceive, port_index());
    return (r.ax & kReceiveTimeout) ? 0 : r.al();
}

// Sent without the driver's own wait, so that a held line (CTS low, the
// caller's XOFF, the line full) spends the same budget as with the UART.
void TDFossilPutch(int c) {
    if (tx_lost) return;
    TransmitWait wait;
    while (!fossil(kTransmitNoWait, port_index(), uint8_t(c)).ax)
        if (!wait.go_on()) return;
}

int TDFossilKeyPressed(void) { return (fossil(kStatus, port_index()).ax & kStatusDataReady) ? 1 : 0; }

int TDFossilIsCarrier(void) { return (fossil(kStatus, port_index()).ax & kStatusCarrier) ? 1 : 0; }

void TDFossilSetDTR(int raise) { fossil(kDtr, port_index(), raise ? 1 : 0); }

void TDFossilSetBaudRate(int32_t rate) {
    if (rate == 0) return;
    for (const RateCode& r : kRates)
        if (r.rate == rate) {
            fossil(kSetRate, port_index(), r.code);
            return;
        }
}
