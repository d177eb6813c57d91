// The serial line: the UART driver, the FOSSIL interface and line control.
// Each operation goes the way of the line's mode (modes.cpp): it does
// nothing, or answers a fixed result, on the console's own call (no rate).
#pragma once

#include <cstdint>

// What the line needs of the session record, kept by the line: the port
// (1-4, 0 for none), an interrupt line other than the port's own (0 for
// the port's), whether a FOSSIL driver carries the line, and the rate of the
// call (0 for the console's own call).
extern int16_t TDSerialPort;
extern int16_t TDNonStandardIRQ;
extern int16_t TDFOSSIL;
extern int32_t TDBaudRate;

// The line's mode, decided in one place (modes.cpp) on every call: the
// console's own call (no rate), a FOSSIL driver, a rate with no port open,
// or the UART. A call runs as a local one (TDLocalCall) in the first and the
// third, and with a FOSSIL driver whose port is not open.
enum TDCommModeKind { TD_COMM_CONSOLE, TD_COMM_FOSSIL, TD_COMM_CLOSED, TD_COMM_UART };
int TDCommMode(void);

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

// What the line calls while its output is held (CTS low, the caller's XOFF,
// the line full), set by the kit so that the sysop's quit key and the time
// limit still end the call; none by default.
void TDCommOnOutputHeld(void (*held)(void));
