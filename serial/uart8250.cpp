// The 8250-family UART driver: the port opened and closed, received bytes
// collected by the interrupt handler into a ring buffer, bytes sent by
// polling the transmitter under CTS and XON/XOFF flow control.
//
// Every wait of the transmitter (CTS low, the caller's XOFF, the line
// full) spends one budget of about two minutes. When it is spent, or the
// carrier goes, the call is lost: no later byte waits, and the carrier
// counts as gone, so the door ends as on any hang-up.
#include "serial.h"
#include "uart_registers.h"

int16_t port_open = 0;
uint16_t base = 0;
int16_t tx_lost = 0;

namespace {

void (*held_hook)(void) = nullptr;  // the kit's, while output is held

enum : uint8_t { kXoff = 0x13, kXon = 0x11, kEoi = 0x20 };
enum : uint16_t { kBiosSeg = 0x40, kTickCount = 0x6C };
constexpr int kTxBudgetTicks = 2160;
constexpr int kBufferSize = 1024;
// Bytes that come while the ring is full wait here, in order, so that an
// XON or XOFF behind them still takes effect as it arrives. Only when this
// is full too does the handler leave bytes in the UART.
constexpr int kSpillSize = 4096;

// clang-format off
struct PortRow { uint16_t base; int vector; int mask; };
// clang-format on
constexpr PortRow kPorts[4] = {{0x3F8, 0x0C, 0x10}, {0x2F8, 0x0B, 0x08}, {0x3E8, 0x0C, 0x10}, {0x2E8, 0x0B, 0x08}};

unsigned char inbuff[kBufferSize];
volatile uint16_t eibuff = 0;  // written only by the handler
volatile uint16_t sibuff = 0;  // written only by the reader
int16_t ATIRQ = 0;
int16_t irq = 0;
uint16_t pic_address = 0;
uint16_t pic_mask = 0;
uint32_t oldvect = 0;
int16_t tx_rts = 1;
int16_t tx_xon = 1;
volatile int16_t tx_xonoff = 0;
// The handler found the ring and the spill full, left the rest in the UART
// and turned the receive interrupt off; the reader turns it on again once
// it has room.
volatile int16_t rx_held = 0;
unsigned char spill[kSpillSize];
int spill_head = 0, spill_count = 0;  // under interrupts off outside the handler

uint16_t next(uint16_t i) { return uint16_t((i + 1) % kBufferSize); }
bool ring_full() { return next(eibuff) == sibuff; }

void store(uint8_t c) {
    if (spill_count == 0 && !ring_full()) {
        inbuff[eibuff] = c;
        eibuff = next(eibuff);
    } else {
        spill[(spill_head + spill_count) % kSpillSize] = c;
        ++spill_count;
    }
}

// Moves spilled bytes into the ring as it gets room (interrupts off).
void unspill() {
    while (spill_count > 0 && !ring_full()) {
        inbuff[eibuff] = spill[spill_head];
        eibuff = next(eibuff);
        spill_head = (spill_head + 1) % kSpillSize;
        --spill_count;
    }
}

void handler() {
    uint8_t iir = pc_inportb(uint16_t(base + kIir));
    if ((iir & kIirCauseMask) == kIirRxData) {
        do {
            if (spill_count == kSpillSize) {
                pc_outportb(uint16_t(base + kIer), 0);
                rx_held = 1;
                break;
            }
            uint8_t c = pc_inportb(uint16_t(base + kRbr));
            if (tx_xon) {
                if (c == kXoff) {
                    tx_xonoff = 1;
                    break;
                }
                if (c == kXon) {
                    tx_xonoff = 0;
                    break;
                }
            }
            tx_xonoff = 0;
            store(c);
        } while (pc_inportb(uint16_t(base + kLsr)) & kLsrDataReady);
    }
    if (ATIRQ) pc_outportb(0xA0, kEoi);
    pc_outportb(0x20, kEoi);
}

int ticks() { return pc_peekw(kBiosSeg, kTickCount); }

bool carrier() { return (pc_inportb(uint16_t(base + kMsr)) & kMsrDcd) != 0; }

}  // namespace

void TDCommOnOutputHeld(void (*held)(void)) { held_hook = held; }

// The budget counts the ticks gone since the first time the byte has to
// wait, however many pass between two looks; a byte that leaves at once never
// reads the clock.
TransmitWait::TransmitWait() : last_(-1), budget_(kTxBudgetTicks) {}

bool TransmitWait::go_on(bool rest) {
    if (!TDCommIsCarrier()) return false;
    if (held_hook) held_hook();
    int now = ticks();
    if (last_ < 0) last_ = now;
    // The low word of the count; at midnight it goes back, which is one tick.
    uint16_t gone = uint16_t(now - last_);
    budget_ -= gone > kTxBudgetTicks ? 1 : gone;
    last_ = now;
    if (budget_ > 0) {
        if (rest) rest_a_while();
        return true;
    }
    tx_lost = 1;
    return false;
}

// Held until something comes (a byte, a key, a modem change), nothing
// changes before the start of the next second (the door's time limit is
// whole seconds) or the budget's end: the wait sleeps until the earlier,
// ending at once on anything the door could see. It stops a tick short of
// the budget's end, whose last tick the look of every tick finds as before.
void TransmitWait::rest_a_while() {
    PCTime t;
    pc_gettime(&t);
    long to_second = 1000L - t.hundredths * 10L;
    long to_end = long(budget_ - 1) * 54925L / 1000L;  // a tick is 54.925 ms
    long ms = to_second < to_end ? to_second : to_end;
    if (ms > 0) pc_idle((unsigned long)ms);
}

void TDUartOpen(int port) {
    if (port_open || port < 1 || port > 4) return;
    int n = TDNonStandardIRQ;
    ATIRQ = n > 7 ? 1 : 0;
    pic_address = ATIRQ ? 0xA0 : 0x20;
    base = kPorts[port - 1].base;
    if (n == 0) {
        irq = int16_t(kPorts[port - 1].vector);
        pic_mask = uint16_t(kPorts[port - 1].mask);
    } else {
        irq = int16_t(n <= 7 ? n + 8 : n + 0x68);
        pic_mask = uint16_t(1 << (n % 8));
    }
    pc_inportb(uint16_t(base + kRbr));
    pc_inportb(uint16_t(base + kIir));
    pc_disable();
    oldvect = pc_getvect(irq);
    pc_setvect(irq, handler);
    eibuff = 0;
    sibuff = 0;
    rx_held = 0;
    spill_head = spill_count = 0;
    tx_lost = 0;
    tx_xonoff = 0;
    pc_outportb(uint16_t(base + kMcr), pc_inportb(uint16_t(base + kMcr)) | kMcrOn);
    pc_outportb(uint16_t(base + kIer), kIerRxData);
    pc_outportb(uint16_t(pic_address + 1), uint8_t(pc_inportb(uint16_t(pic_address + 1)) & ~pic_mask));
    pc_enable();
    TDUartSetFIFO(14);
    port_open = 1;
}

void TDUartClose(void) {
    port_open = 0;
    TDUartSetFIFO(0);
    pc_disable();
    pc_outportb(uint16_t(pic_address + 1), uint8_t(pc_inportb(uint16_t(pic_address + 1)) | pic_mask));
    pc_outportb(uint16_t(base + kIer), 0);
    pc_outportb(uint16_t(base + kMcr), uint8_t(pc_inportb(uint16_t(base + kMcr)) & ~kMcrOut2));
    pc_setvect_far(irq, oldvect);
    pc_enable();
    pc_outportb(uint16_t(base + kMcr), uint8_t(pc_inportb(uint16_t(base + kMcr)) & ~kMcrRts));
}

void TDUartSetFIFO(int level) {
    uint8_t fcr;
    switch (level) {
        case 1: fcr = 0x01; break;
        case 4: fcr = 0x41; break;
        case 8: fcr = 0x81; break;
        case 14: fcr = 0xC1; break;
        default: fcr = 0x00; break;
    }
    pc_outportb(uint16_t(base + kFcr), fcr);
}

int TDCommGetch8250(void) {
    if (sibuff == eibuff) return -1;
    int c = inbuff[sibuff];
    sibuff = next(sibuff);
    if (spill_count > 0 || rx_held) {
        // Room again: what waited in the spill, then in the UART, comes in now.
        pc_disable();
        unspill();
        if (rx_held) {
            rx_held = 0;
            pc_outportb(uint16_t(base + kIer), kIerRxData);
        }
        pc_enable();
    }
    return c;
}

void TDCommGiveUp(void) {
    if (port_open) tx_lost = 1;
}

int TDCommPutch8250(int ch) {
    if (tx_lost) return 0;
    TransmitWait wait;
    pc_outportb(uint16_t(base + kMcr), pc_inportb(uint16_t(base + kMcr)) | kMcrOn);
    if (tx_rts)
        while (!(pc_inportb(uint16_t(base + kMsr)) & kMsrCts))
            if (!wait.go_on()) return 0;
    // The caller's XOFF holds output until any other byte, the carrier's
    // end or the end of the budget.
    if (tx_xon)
        while (tx_xonoff && carrier())
            if (!wait.go_on(true)) return 0;
    while (!(pc_inportb(uint16_t(base + kLsr)) & kLsrThre))
        if (!wait.go_on()) return 0;
    pc_disable();
    pc_outportb(uint16_t(base + kThr), uint8_t(ch));
    pc_enable();
    return ch;
}

int TDUartKeyPressed(void) { return sibuff != eibuff ? 1 : 0; }
