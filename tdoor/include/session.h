// The session record of the call: who is on, from which BBS, on which
// line at what rate, and the time they have. The drop-file readers fill it;
// the kit and the door read it. The line's own fields are the serial line's
// (comm.h), which reads nothing else of the record.
#pragma once

#include <cstdint>

#include "comm.h"  // the line's fields: TDSerialPort, TDNonStandardIRQ, TDFOSSIL, TDBaudRate

enum { TD_STRING = 81 };  // every string field holds at most 80 characters
enum { TD_PATH = 256 };   // the drop file's directory: a host path may be long

extern char TDUserName[TD_STRING];
extern char TDUserFirstName[TD_STRING];
extern char TDAlias[TD_STRING];
extern char TDCityState[TD_STRING];
extern char TDPhoneNumber[TD_STRING];
extern char TDBBSName[TD_STRING];
extern char TDSysopName[TD_STRING];
extern char TDDoorName[TD_STRING];
extern char doorfilepath[TD_PATH];
extern int16_t TDSecurityLevel;
extern int16_t TDMinutesLeft;
extern int16_t TDNode;
extern int16_t TDAnsiColor;
extern int16_t TDErrorCorrecting;
extern int32_t TDLockedBaudRate;
extern void (*TDDropToDOS)(void);
// What a door server's hand-off asked for besides the door: the code of
// its terminal type's xtrn= (empty when none), and the caller's screen as
// its window-size message gave it (0 and 0 when none came).
extern char TDDoorCode[TD_STRING];
extern int16_t TDScreenRows;
extern int16_t TDScreenColumns;
