// The session record of the call: who is on, from which BBS, on which
// line at what rate, and the time they have. The drop-file readers fill it;
// the kit and the door read it. The line's own fields are the serial line's
// (comm.h), which reads nothing else of the record.
#pragma once

#include "kit_api.h"

#include <cstdint>

#include "comm.h"  // the line's fields: TDSerialPort, TDNonStandardIRQ, TDFOSSIL, TDBaudRate

enum { TD_STRING = 81 };  // every string field holds at most 80 characters
enum { TD_PATH = 256 };   // the drop file's directory: a host path may be long

QUIBRA_KIT_API extern char TDUserName[TD_STRING];
QUIBRA_KIT_API extern char TDUserFirstName[TD_STRING];
QUIBRA_KIT_API extern char TDAlias[TD_STRING];
QUIBRA_KIT_API extern char TDCityState[TD_STRING];
QUIBRA_KIT_API extern char TDPhoneNumber[TD_STRING];
QUIBRA_KIT_API extern char TDBBSName[TD_STRING];
QUIBRA_KIT_API extern char TDSysopName[TD_STRING];
QUIBRA_KIT_API extern char TDDoorName[TD_STRING];
QUIBRA_KIT_API extern char TDDoorFilePath[TD_PATH];  // the drop file's directory
QUIBRA_KIT_API extern int16_t TDSecurityLevel;
QUIBRA_KIT_API extern int16_t TDMinutesLeft;
QUIBRA_KIT_API extern int16_t TDNode;
QUIBRA_KIT_API extern int16_t TDAnsiColor;
QUIBRA_KIT_API extern int16_t TDErrorCorrecting;
QUIBRA_KIT_API extern int32_t TDLockedBaudRate;
QUIBRA_KIT_API extern void (*TDDropToDOS)(void);
// What a door server's hand-off asked for besides the door: the code of
// its terminal type's xtrn= (empty when none), and the caller's screen as
// its window-size message gave it, or the rows of DOOR.SYS's screen length
// when it is over 25 (0 and 0 when none came; TDCallerRows() and
// TDCallerColumns() say what the caller has).
QUIBRA_KIT_API extern char TDDoorCode[TD_STRING];
QUIBRA_KIT_API extern int16_t TDScreenRows;
QUIBRA_KIT_API extern int16_t TDScreenColumns;

#ifdef TD_CLASSIC_NAMES  // the field's name of old, for a door that asks for it
[[maybe_unused]] static char (&doorfilepath)[TD_PATH] = TDDoorFilePath;
#endif
