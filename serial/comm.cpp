// Entry points of the serial line. In local mode (TDBaudRate 0) and while
// no port is open they touch no hardware.
#include "tdoor.h"

namespace {
int port_open = 0;
}  // namespace

void TDCommOpen(int port) {
    if (port < 1 || port > 4) return;
}

void TDCommClose(void) {
    if (!port_open) return;
}

void TDCommSetFIFO(int on) { (void)on; }
int TDCommKeyPressed(void) { return 0; }
int TDCommGetch(void) { return -1; }
void TDCommPutch(int c) { (void)c; }
void TDCommSetPort(int32_t rate, int databits, int parity, int stopbits) {
    if (!port_open) return;
    TDCommSetBaudRate(rate);
    TDCommSetDataFormat(databits, parity, stopbits);
}
void TDCommSetBaudRate(int32_t rate) { (void)rate; }
void TDCommSetDataFormat(int databits, int parity, int stopbits) {
    (void)databits;
    (void)parity;
    (void)stopbits;
}
void TDCommSetDTR(int raise) { (void)raise; }
int TDCommIsCarrier(void) { return 1; }
void TDCommPuts(const char* s) {
    for (; *s; ++s) TDCommPutch(static_cast<unsigned char>(*s));
}
void TDCommModemString(const char* s) { (void)s; }
void TDHangUp(void) {}
void TDDetectFOSSIL(void) {}
