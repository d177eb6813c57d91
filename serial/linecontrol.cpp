// Line control: rate and format, DTR and carrier on the UART, strings,
// modem command strings with their pauses, and hang-up.
#include "serial.h"
#include "uart_registers.h"

namespace {

constexpr long kClock = 115200;
constexpr double kHangUpWait = 10.0;  // seconds

// Waits up to ten seconds, less when the carrier drops.
void wait_for_carrier_loss() {
    long start = pc_clock();
    while ((pc_clock() - start) / PC_CLK_TCK < kHangUpWait && TDCommIsCarrier()) {
    }
}

}  // namespace

void TDCommSetPort(int32_t rate, int databits, int parity, int stopbits) {
    if (!port_open) return;
    TDCommSetBaudRate(rate);
    TDCommSetDataFormat(databits, parity, stopbits);
}

// 9600 gives 115200 / 9600 = 12, and 300 gives 384, sent as low byte 0x80 and high byte 0x01.
void TDUartSetBaudRate(int32_t rate) {
    // Rates above the UART's clock give no usable divisor: the fastest it has.
    uint16_t divisor = uint16_t(rate > kClock || rate < 0 ? 1 : kClock / rate);
    // While DLAB is set, the data and interrupt enable ports reach the divisor instead. Interrupts
    // stay off so that no handler uses them in that state, and writing the saved lcr back restores
    // the format.
    pc_disable();
    uint8_t lcr = pc_inportb(uint16_t(base + kLcr));
    pc_outportb(uint16_t(base + kLcr), lcr | kLcrDlab);
    pc_outportb(uint16_t(base + kDivisorLow), uint8_t(divisor & 0xFF));
    pc_outportb(uint16_t(base + kDivisorHigh), uint8_t(divisor >> 8));
    pc_outportb(uint16_t(base + kLcr), lcr);
    pc_enable();
}

void TDUartSetDataFormat(int databits, int parity, int stopbits) {
    if (databits < 5 || databits > 8 || parity < 0 || parity > 2 || stopbits < 1 || stopbits > 2) return;
    static const uint8_t kParity[3] = {0x00, 0x18, 0x08};
    // 8 data bits, no parity and 1 stop bit give 0x03; 7 bits with parity 1 (even) give 0x02 |
    // 0x18 = 0x1A.
    uint8_t lcr = uint8_t((databits - 5) | (stopbits == 2 ? 0x04 : 0) | kParity[parity]);
    pc_disable();
    pc_outportb(uint16_t(base + kLcr), lcr);
    pc_enable();
}

void TDUartSetDTR(int raise) {
    // Read first so that the other modem control bits keep their state, among them OUT2, which
    // gates the UART's interrupt output.
    uint8_t mcr = pc_inportb(uint16_t(base + kMcr));
    pc_outportb(uint16_t(base + kMcr), raise ? (mcr | kMcrDtr) : uint8_t(mcr & ~kMcrDtr));
}

int TDUartIsCarrier(void) { return (pc_inportb(uint16_t(base + kMsr)) & kMsrDcd) ? 1 : 0; }

void TDCommPuts(const char* s) {
    for (; *s; ++s) TDCommPutch(static_cast<unsigned char>(*s));
}

// '~' only pauses, and '^' sends the next character less 64, so ^M goes out as 77 - 64 = 13, a CR.
// A '^' at the very end sends nothing.
void TDLineModemString(const char* s) {
    for (; *s; ++s) {
        if (*s == '~') {
            pc_delay(500);
            continue;
        }
        if (*s == '^') {
            if (s[1]) {
                ++s;
                TDCommPutch(uint8_t(static_cast<unsigned char>(*s) - 64));
            }
            pc_delay(50);
            continue;
        }
        TDCommPutch(static_cast<unsigned char>(*s));
        pc_delay(50);
    }
}

void TDLineHangUp(void) {
    if (!TDCommIsCarrier()) return;
    TDCommSetDTR(0);
    wait_for_carrier_loss();
    // DTR comes back up before the second try, since a modem may ignore commands while it is low.
    TDCommSetDTR(1);
    if (!TDCommIsCarrier()) return;
    // The pauses around +++ are the silence a modem needs to take it as an escape to command mode
    // and not as data; ATH0 then hangs up.
    TDCommModemString("~~~+++~~~ATH0^M");
    wait_for_carrier_loss();
}
