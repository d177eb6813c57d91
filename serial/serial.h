// State shared by the serial parts: the port the door has open.
#pragma once

#include <cstdint>

extern int16_t port_open;  // the port is open (UART or FOSSIL)
extern uint16_t base;      // I/O base address of the UART

// FOSSIL calls of each operation.
void TDFossilOpen(int port);
void TDFossilClose(void);
int TDFossilGetch(void);
void TDFossilPutch(int c);
int TDFossilKeyPressed(void);
int TDFossilIsCarrier(void);
void TDFossilSetDTR(int raise);
void TDFossilSetBaudRate(int32_t rate);
