// What the kit's own parts share behind tdoor.h: the start-up reader's
// state and its failure exit.
#pragma once

#include "tdoor.h"

extern PCFile* gfile;    // the configuration or drop file being read
extern char gline[256];  // the line last read; also the status line's scratch
extern char gfilename[2 * TD_PATH];
// The same file as the sysop wrote it (the command line, -d, line 2 of the
// configuration): what a message names outside the door's own console.
extern char gwritten[2 * TD_PATH];
extern char td_written_dir[TD_PATH];  // the drop file's directory as written
// The file being read as a message names it: gfilename on the door's own
// console, else (and under --check) gwritten; control codes shown (TDShown).
const char* TDFileShown(void);
// For a message that the file is missing: where a name relative to the
// working directory was looked for (" (in /srv/quibra)") where names are
// the host's, else nothing.
const char* TDLookedIn(void);
enum { TD_MESSAGE = 3 * TD_PATH };  // room for a start-up message naming a file

// From the command line's options (TDInitialize): the drop file's
// directory (-d), the drop file's own name when -d named a file, the node
// (-n, 0 when not given); and whether the call is a guest's (GUEST).
extern char td_droppath[TD_PATH];
extern char td_dropname[TD_PATH];
extern int td_node;
extern int td_guest;
extern int td_line_given;  // the sysop gave the caller's line with -c
// The door's own options (TDSetOptions): the one at argv[*i] taken (with
// its value, *i moved past it) or false; their help lines on the console.
// One argument against one option ("--line", "-c") in each of its forms,
// the value (the next argument or the attached one) in *value.
bool TDTakeOption(int argc, char** argv, int* i, const char* name, int takes_value, const char** value);
bool TDTakeDoorOption(int argc, char** argv, int* i);
void TDDoorOptionsHelp(void);
extern int td_argc;  // the command line, for the readers that take a field from it
extern char** td_argv;
// The log of calls: opened at start-up (a log that cannot be opened is a
// note for the sysop); its last line written by the exit routine.
void TDLogOpen(const char* path);
void TDLogEnd(void);
extern char td_logpath[TD_PATH];
extern char td_bbstype[16];
// The guest's name asked on the caller's line, once the line is open.
void TDGuestLogon(void);
// A door server's call (an rlogin: line, doorserver.cpp): boards.cfg read,
// the RLogin start read and answered, the call made from it on a node of
// the host's own, or refused and ended. Then the caller's window size for
// the log (", window 80x24", or "" when none came).
// Under --check it reads boards.cfg alone; td_doorserver_line: -c named an
// rlogin: line (which a check does not open).
void TDDoorServerCall(void);
extern int td_doorserver_line;
void TDDoorServerWindow(char* text, size_t size);
extern int timeonh, timeonm, timeons;  // the start stamp
void TDStampStart(void);               // the call starts now

// Each part's own state as the program loads it, for another call in the
// same process (the tests and the fuzz targets run many).
void TDResetInput(void);     // no caller key held back, no sequence being given up
void TDResetRenderer(void);  // the local renderer outside any sequence
void TDResetLog(void);       // no log open, no end reason
void TDResetCheck(void);     // no --check, no findings counted

// Text from a file or the command line as a message may show it: control
// codes in caret form (ESC as ^[), so that none reaches the console raw.
// Returns a buffer that the next call overwrites.
const char* TDShown(const char* text);
// Prints a start-up failure message (already formatted) and ends the door.
[[noreturn]] void TDStartupFailure(const char* message);
// Decimal conversion as atol: blanks skipped, optional sign, digits up to
// the first other character; clamped to the 32-bit range.
int32_t TDParseLong(const char* s);
int16_t TDParseInt(const char* s);  // the same, clamped to 16 bits
// The text is a whole decimal number: blanks, an optional sign, digits,
// blanks, and nothing else.
bool TDIsDecimal(const char* s);
// The two texts are the same word, letter case aside (a-z as A-Z).
bool TDSameWord(const char* a, const char* b);
// Copies a line into a string field, cut at 80 characters.
void TDCopyField(char* field, const char* line);

// --check (check.cpp): the line of gfile last read by TDReadLine; a start-up
// failure reported as a finding (none for a null message), then unwound to TDCheckStartup (which reads
// the configuration and the drop file as a call would); the session's
// values checked once a drop file is read (its minutes at minutes_line).
extern int gline_number;
struct TDCheckStopped {};
[[noreturn]] void TDCheckFailure(const char* message);
void TDCheckStartup(void);
void TDCheckSession(int minutes_line);
