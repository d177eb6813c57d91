// The serial line: the UART driver, the FOSSIL interface and line control.
// Each operation goes the way of the line's mode (modes.cpp): it does
// nothing, or answers a fixed result, on the console's own call (no rate).
#pragma once

#include "kit_api.h"

#include <cstdint>

// What the line needs of the session record, kept by the line: the port
// (1-4, 0 for none), an interrupt line other than the port's own (0 for
// the port's), whether a FOSSIL driver carries the line, and the rate of the
// call (0 for the console's own call).
QUIBRA_KIT_API extern int16_t TDSerialPort;
QUIBRA_KIT_API extern int16_t TDNonStandardIRQ;
QUIBRA_KIT_API extern int16_t TDFOSSIL;
QUIBRA_KIT_API extern int32_t TDBaudRate;

// The line's mode, decided in one place (modes.cpp) on every call: the
// console's own call (no rate), a FOSSIL driver, a rate with no port open,
// or the UART. A call runs as a local one (TDLocalCall) in the first and the
// third, and with a FOSSIL driver whose port is not open.
enum TDCommModeKind { TD_COMM_CONSOLE, TD_COMM_FOSSIL, TD_COMM_CLOSED, TD_COMM_UART };
QUIBRA_KIT_API int TDCommMode(void);

QUIBRA_KIT_API void TDCommOpen(int port);
QUIBRA_KIT_API void TDCommClose(void);
QUIBRA_KIT_API void TDCommSetFIFO(int on);
QUIBRA_KIT_API int TDCommKeyPressed(void);
QUIBRA_KIT_API int TDCommGetch(void);
QUIBRA_KIT_API void TDCommPutch(int c);
QUIBRA_KIT_API void TDCommSetPort(int32_t rate, int databits, int parity, int stopbits);
QUIBRA_KIT_API void TDCommSetBaudRate(int32_t rate);
QUIBRA_KIT_API void TDCommSetDataFormat(int databits, int parity, int stopbits);
QUIBRA_KIT_API void TDCommSetDTR(int raise);
QUIBRA_KIT_API int TDCommIsCarrier(void);
QUIBRA_KIT_API void TDCommPuts(const char* s);
QUIBRA_KIT_API void TDCommModemString(const char* s);
QUIBRA_KIT_API void TDHangUp(void);
// The call runs as a local one: no rate, or a rate with no port open (a
// drop file naming COM0 with a rate, say).
QUIBRA_KIT_API int TDLocalCall(void);
// Gives the line up: nothing more is sent or waited for, and the carrier
// counts as gone (the door ends as on a hang-up).
QUIBRA_KIT_API void TDCommGiveUp(void);
QUIBRA_KIT_API int TDDetectFOSSIL(void);  // sets TDFOSSIL and returns it
QUIBRA_KIT_API int TDCommGetch8250(void);
QUIBRA_KIT_API int TDCommPutch8250(int ch);

// What the line calls while its output is held (CTS low, the caller's XOFF,
// the line full), set by the kit so that the sysop's quit key and the time
// limit still end the call; none by default.
QUIBRA_KIT_API void TDCommOnOutputHeld(void (*held)(void));
