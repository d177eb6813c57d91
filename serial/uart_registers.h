// The 8250-family UART as the driver and line control program it: the
// registers as offsets from the port's base address, and the bits used.
#pragma once

#include <cstdint>

enum UartRegister : uint16_t {
    kRbr = 0,         // receive buffer (read)
    kThr = 0,         // transmit holding (write)
    kDivisorLow = 0,  // while LCR.DLAB
    kIer = 1,
    kDivisorHigh = 1,  // while LCR.DLAB
    kIir = 2,          // interrupt identification (read)
    kFcr = 2,          // FIFO control (write)
    kLcr = 3,
    kMcr = 4,
    kLsr = 5,
    kMsr = 6,
};
enum : uint8_t { kIerRxData = 0x01 };
enum : uint8_t { kIirCauseMask = 0x07, kIirRxData = 0x04 };
enum : uint8_t { kLcrDlab = 0x80 };
enum : uint8_t { kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08, kMcrOn = kMcrDtr | kMcrRts | kMcrOut2 };
enum : uint8_t { kLsrDataReady = 0x01, kLsrThre = 0x20 };
enum : uint8_t { kMsrCts = 0x10, kMsrDcd = 0x80 };
