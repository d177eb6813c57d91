// State shared by the serial parts: the port the door has open, the
// transmit wait, and each mode's operations.
#pragma once

#include <cstdint>

#include "comm.h"
#include "pc.h"

extern int16_t port_open;  // the port is open (UART or FOSSIL)
extern uint16_t base;      // I/O base address of the UART
extern int16_t tx_lost;    // the line was given up: nothing more is sent

// One wait of the transmitter, UART or FOSSIL (CTS low, the caller's XOFF,
// the line full): go_on() spends the budget of about two minutes by the
// ticks gone (not the changes seen) and lets the door act on its limits while output is held.
// False when the wait is over for good: the carrier went, or the budget
// ran out (the line is then given up). With rest, a wait that only an event
// or the clock's next second can end: it sleeps until then (at most once a
// second) instead of looking at every tick.
class TransmitWait {
   public:
    TransmitWait();
    bool go_on(bool rest = false);

   private:
    void rest_a_while();

    int last_;  // the tick count at the last look, -1 before the first
    int budget_;
};

// The operations of each mode of the line; modes.cpp chooses among them.
// The UART's, in the driver and line control:
void TDUartOpen(int port);
void TDUartClose(void);
void TDUartSetFIFO(int level);
int TDUartKeyPressed(void);
void TDUartSetBaudRate(int32_t rate);
void TDUartSetDataFormat(int databits, int parity, int stopbits);
void TDUartSetDTR(int raise);
int TDUartIsCarrier(void);
// Line control's, for every mode with a line (FOSSIL, UART or none open):
void TDLineModemString(const char* s);
void TDLineHangUp(void);
// The FOSSIL driver's:
void TDFossilOpen(int port);
void TDFossilClose(void);
int TDFossilGetch(void);
void TDFossilPutch(int c);
int TDFossilKeyPressed(void);
int TDFossilIsCarrier(void);
void TDFossilSetDTR(int raise);
void TDFossilSetBaudRate(int32_t rate);
