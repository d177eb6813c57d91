// State shared by the serial parts: the port the door has open.
#pragma once

#include <cstdint>

extern int16_t port_open;  // the port is open (UART or FOSSIL)
extern uint16_t base;      // I/O base address of the UART
extern int16_t tx_lost;    // the line was given up: nothing more is sent

// One wait of the transmitter, UART or FOSSIL (CTS low, the caller's XOFF,
// the line full): go_on() spends the budget of about two minutes by the
// ticks gone and lets the door act on its limits while output is held.
// False when the wait is over for good: the carrier went, or the budget
// ran out (the line is then given up).
class TransmitWait {
   public:
    TransmitWait();
    bool go_on();

   private:
    int last_;  // the tick count at the last look, -1 before the first
    int budget_;
};

// FOSSIL calls of each operation.
void TDFossilOpen(int port);
void TDFossilClose(void);
int TDFossilGetch(void);
void TDFossilPutch(int c);
int TDFossilKeyPressed(void);
int TDFossilIsCarrier(void);
void TDFossilSetDTR(int raise);
void TDFossilSetBaudRate(int32_t rate);
