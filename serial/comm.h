// The serial line: the UART driver, the FOSSIL interface and line control.
// Each operation goes the way of the line's mode (modes.cpp): it does
// nothing, or answers a fixed result, in a local call (TDBaudRate 0).
#pragma once

#include <cstdint>

void TDCommOpen(int port);
void TDCommClose(void);
void TDCommSetFIFO(int on);
int TDCommKeyPressed(void);
int TDCommGetch(void);
void TDCommPutch(int c);
void TDCommSetPort(int32_t rate, int databits, int parity, int stopbits);
void TDCommSetBaudRate(int32_t rate);
void TDCommSetDataFormat(int databits, int parity, int stopbits);
void TDCommSetDTR(int raise);
int TDCommIsCarrier(void);
void TDCommPuts(const char* s);
void TDCommModemString(const char* s);
void TDHangUp(void);
// The call runs as a local one: no rate, or a rate with no port open (a
// drop file naming COM0 with a rate, say).
int TDLocalCall(void);
// Gives the line up: nothing more is sent or waited for, and the carrier
// counts as gone (the door ends as on a hang-up).
void TDCommGiveUp(void);
int TDDetectFOSSIL(void);  // sets TDFOSSIL and returns it
int TDCommGetch8250(void);
int TDCommPutch8250(int ch);

// Asked of the kit while output is held (CTS low, the caller's XOFF, the
// line full): the sysop's quit key and the time limit still end the call.
void TDOutputHeld(void);
