// The door kit: the session record of the call (session.h) and the TD
// operations a door is written with (start-up, output and colour, key input
// with the limits of the call, file display, the local screen's status
// line, the sysop's keys), on top of the serial line and the local screen
// library.
#pragma once

#include <cstdint>

#include "comm.h"
#include "kit_api.h"
#include "pc.h"
#include "session.h"
#include "slice.h"
#include "ui.h"

// ---- Start-up, time accounting, exit -------------------------------------
QUIBRA_KIT_API void TDInitialize(int argc, char** argv);
// Set by the door before TDInitialize: called once the caller's line is
// open, before the caller is asked anything (a guest's name). Null when the
// door can serve the call; else the one line the caller is told before the
// call ends with exit code 1 (the door has told the sysop why).
QUIBRA_KIT_API extern const char* (*TDCanServe)(void);
// The door's own options beside the kit's (-c, -d, -n, -l, --check),
// given before TDInitialize: each read from the command line before the
// configuration file's name calls given (with the next argument when the
// option takes a value, else null), which returns null or the one-line
// message for a bad value (the door then ends with exit code 1); each one's
// help line comes after the kit's in --help.
struct TDOption {
    const char* name;  // "--expert", "-x"
    int takes_value;
    const char* help;  // "  --expert  menus without their explanations"
    const char* (*given)(const char* value);
};
QUIBRA_KIT_API void TDSetOptions(const TDOption* options, int count);
// The library's version, "MAJOR.MINOR.PATCH" (QUIBRA_KIT_VERSION is the headers').
QUIBRA_KIT_API const char* TDKitVersion(void);
QUIBRA_KIT_API int TDTimeOn(void);
QUIBRA_KIT_API int TDTimeLeft(void);
QUIBRA_KIT_API long TDSecondsLeft(void);  // the same to the second (for a program that runs meanwhile)
QUIBRA_KIT_API void TDReadConfig(void);
QUIBRA_KIT_API void TDExitHandler(void);
QUIBRA_KIT_API char* TDFileGets(PCFile* stream, char* buf, int size);
QUIBRA_KIT_API char* TDReadLine(void);
QUIBRA_KIT_API int TDFileExists(const char* path);

// ---- Drop-file readers ----------------------------------------------------
QUIBRA_KIT_API void TDReadDoorSys(void);
QUIBRA_KIT_API void TDReadDorinfoDef(void);
QUIBRA_KIT_API void TDReadCallinfoBbs(void);
QUIBRA_KIT_API void TDReadSfdoorsDat(void);
QUIBRA_KIT_API void TDReadPcboardSys(void);
QUIBRA_KIT_API void TDReadChainTxt(void);
QUIBRA_KIT_API void TDReadTribbsSys(void);
QUIBRA_KIT_API void TDReadDoor32Sys(void);
QUIBRA_KIT_API char* TDStripSpaces(char* s);

// ---- Output and colour ---------------------------------------------------
QUIBRA_KIT_API void TDPutch(int c);
QUIBRA_KIT_API int TDPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QUIBRA_KIT_API void TDPuts(const char* s);
QUIBRA_KIT_API void TDSetColor(int fg, int bg);
QUIBRA_KIT_API int TDGetForeground(void);
QUIBRA_KIT_API int TDGetBackground(void);
QUIBRA_KIT_API void TDClrScr(void);
// Sends the text area saved in cells (rows 1-23, the last two cells of row
// 23 left out) again, in its colours, each row placed by a cursor position.
QUIBRA_KIT_API void TDRepaint(const unsigned char* cells);
QUIBRA_KIT_API void TDGotoXY(int x, int y);
QUIBRA_KIT_API void TDBeepRemote(void);
// A line for the sysop alone (a bad index line, say); never sent to the caller.
QUIBRA_KIT_API void TDSysopNote(const char* text);
QUIBRA_KIT_API char* TDIbmToAnsi(int attr, char* buf);
QUIBRA_KIT_API int TDSetTextAttribute(int attr, int param);
QUIBRA_KIT_API char* TDStrChar(char* s, int c);
// Upper case as DOS has it: a-z folded, every other byte (CP437 letters
// too) as it is, whatever the host's locale.
inline int TDUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// ---- Input and the limits of the call ------------------------------------
QUIBRA_KIT_API int TDGetch(void);
QUIBRA_KIT_API char* TDGets(char* buf, int n);
QUIBRA_KIT_API int TDKeyPressed(void);
// The caller's keys alone, decoded as TDGetch decodes them (DEL is
// Backspace, a cursor or function key one extended key).
QUIBRA_KIT_API int TDCallerKeyPressed(void);
QUIBRA_KIT_API int TDCallerGetch(void);
// Ends the call as used-up time does, with its message. The kit calls it
// itself when the time is up at a key wait, and while the door's output
// waits on the line (CTS low, the caller's XOFF, a line that takes
// nothing), where the sysop's quit key ends the call too, the line given up
// first so that nothing waits again on the way out.
[[noreturn]] QUIBRA_KIT_API void TDTimeExpired(void);
// For long work between key waits (a search through a big file): ends the
// call on carrier loss, the sysop's quit key or used-up time.
QUIBRA_KIT_API void TDCheckCall(void);
// Runs a program (a transfer) and waits for it: the time limit and the
// sysop's quit key end it and the call; a lost call ends at the next key
// wait. Its exit code, or -1 when it cannot be run. ended (may be null)
// hears how it ended (pc_spawn's result) before the call's end is acted on.
QUIBRA_KIT_API int TDRunProgram(const char* program, const char* const* args, void (*ended)(int result));

// ---- The blocks of a door ----------------------------------------------------
// Keys as TDGetch and TDGetKey give them: a character, or 256 + the scan
// code of a key without one (the caller's escape sequences are the same).
enum {
    TD_KEY_NONE = -1,  // TDGetKey's time-out
    TD_KEY_BACKSPACE = 8,
    TD_KEY_TAB = 9,
    TD_KEY_ENTER = 13,
    TD_KEY_ESC = 27,
    TD_KEY_F1 = 256 + 59,
    TD_KEY_F2,
    TD_KEY_F3,
    TD_KEY_F4,
    TD_KEY_F5,
    TD_KEY_F6,
    TD_KEY_F7,
    TD_KEY_F8,
    TD_KEY_F9,
    TD_KEY_F10,
    TD_KEY_HOME = 256 + 71,
    TD_KEY_UP = 256 + 72,
    TD_KEY_PGUP = 256 + 73,
    TD_KEY_LEFT = 256 + 75,
    TD_KEY_RIGHT = 256 + 77,
    TD_KEY_END = 256 + 79,
    TD_KEY_DOWN = 256 + 80,
    TD_KEY_PGDN = 256 + 81,
    TD_KEY_INSERT = 256 + 82,
    TD_KEY_DELETE = 256 + 83
};
// The colours of TDSetColor (a background takes 0-7).
enum {
    TD_BLACK,
    TD_BLUE,
    TD_GREEN,
    TD_CYAN,
    TD_RED,
    TD_MAGENTA,
    TD_BROWN,
    TD_LIGHTGRAY,
    TD_DARKGRAY,
    TD_LIGHTBLUE,
    TD_LIGHTGREEN,
    TD_LIGHTCYAN,
    TD_LIGHTRED,
    TD_LIGHTMAGENTA,
    TD_YELLOW,
    TD_WHITE
};
// A key, as TDGetch waits for it, or TD_KEY_NONE after timeout_ms (a
// negative time-out: none).
QUIBRA_KIT_API int TDGetKey(long timeout_ms);
// The call ends after seconds without a key (0: three minutes in each key
// wait, as by default), counted in every wait and look of the kit, with a
// warning warn_seconds before the end (0: none).
QUIBRA_KIT_API void TDSetInactivity(long seconds, long warn_seconds);
// A line for the caller when the time left falls to each of the minutes
// given (5, 3, 2 and 1 by default; none with count 0).
QUIBRA_KIT_API void TDSetTimeWarnings(const int* minutes, int count);
// How those warnings reach the caller: set by a door that shows them its
// own way (text is the one line, without a line end); null, as by default,
// each is a line of its own below what the screen shows, in yellow.
QUIBRA_KIT_API extern void (*TDShowWarning)(const char* text);
// A line of at most size - 1 printable characters (no control code is
// taken): Backspace takes one back, Ctrl-U all, Enter ends it, ESC cancels
// (-1, the line empty); mask, when not 0, is echoed for each character.
// Returns the line's length.
QUIBRA_KIT_API int TDInputLine(char* buf, int size, int mask);
// The caller's terminal: ANSI sequences (TDAnsiColor), UTF-8 (code page
// 437 sent as UTF-8), and its rows and columns.
QUIBRA_KIT_API int TDCallerAnsi(void);
QUIBRA_KIT_API int TDCallerUtf8(void);
QUIBRA_KIT_API int TDCallerRows(void);
QUIBRA_KIT_API int TDCallerColumns(void);
// A hot-key menu: the title and the items drawn (a box in colour for an
// ANSI caller, plain lines for the others), then a key of one of the items
// waited for; returns that item's key (letters in either case).
struct TDMenuItem {
    int key;
    const char* text;
};
QUIBRA_KIT_API int TDMenu(const char* title, const TDMenuItem* items, int count);
// A box in the middle of the caller's screen with the title and the text
// (lines split at \n), plain text for a non-ANSI caller; waits for a key
// and returns it. The door draws its screen again after it.
QUIBRA_KIT_API int TDPopup(const char* title, const char* text);
// Replaces a file safely between nodes: under the lock PATH.lck (waited
// for about five seconds), writer(f, data) writes the new contents to
// PATH.new (it may read the old file first), which is then renamed over
// PATH. Returns 0, 1 when another node held the lock, -1 when writer
// returned nonzero or the file could not be written (the old one stays).
QUIBRA_KIT_API int TDReplaceFile(const char* path, int (*writer)(PCFile* f, void* data), void* data);

// ---- File display with paging ----------------------------------------------
QUIBRA_KIT_API void TDDisplayFile(const char* path);
QUIBRA_KIT_API void TDDisplayBreakableFile(const char* path);

// ---- The sysop's local screen --------------------------------------------
QUIBRA_KIT_API extern int16_t TDStatusLineShown;  // nonzero: the status line is painted
QUIBRA_KIT_API extern int16_t TDHotKeysShown;     // nonzero: the status line shows the hot keys
QUIBRA_KIT_API extern int16_t TDInChat;           // nonzero while chat mode runs
QUIBRA_KIT_API void TDLocalPutch(int c);
QUIBRA_KIT_API void TDUpdateStatusLine(void);
QUIBRA_KIT_API int TDSysopKey(void);
QUIBRA_KIT_API void TDChat(void);
QUIBRA_KIT_API void TDChatScroll(int colour);
QUIBRA_KIT_API void TDChatWrap(char* line, char* carry, int c);
QUIBRA_KIT_API void TDChatPutch(int c);

// ---- The log of calls (QUIBRA_LOG or -l PATH) -------------------------------
// Appends one line: date and time, node, the caller's name, the text. Every
// string in it from a file or a caller goes through TDLogField.
QUIBRA_KIT_API void TDLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A field of a log line (code page 437) as the log holds it: UTF-8, as it is
// when plain, else in double quotes with \" \\ \n \xHH escapes. Returns
// one of four buffers, reused in turn.
QUIBRA_KIT_API const char* TDLogField(const char* text);
// Why the call ends, given where it is ended (the first reason given holds):
// "caller's choice", "carrier lost", "inactivity", "time used", "sysop".
QUIBRA_KIT_API void TDEndReason(const char* reason);

// ---- Checks of the door's files (--check) ------------------------------------
// Set by --check: start-up reads the configuration and the drop file as a
// call would, reports what is wrong and opens nothing; the door then checks
// its own files and ends.
QUIBRA_KIT_API extern int16_t TDChecking;
// One finding about a file the door reads, at a line (0: the whole file;
// a null file: no file): "FILE:LINE: TEXT" on standard output under --check,
// else a note for the sysop. stop: the finding would stop a call.
QUIBRA_KIT_API void TDCheckReport(const char* file, int line, int stop, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
QUIBRA_KIT_API int TDCheckStops(void);  // the findings so far that would stop a call

// ---- Probes of the caller's terminal ----------------------------------------
QUIBRA_KIT_API int TDDetectANSI(void);
QUIBRA_KIT_API int TDDetectRIPScrip(void);
QUIBRA_KIT_API int TDWaitRemoteChar(int seconds);

// The names of old without the kit's prefix, for a door that asks for them
// (#define TD_CLASSIC_NAMES before the include); a door that does not may
// use them for its own.
#ifdef TD_CLASSIC_NAMES
[[maybe_unused]] static int16_t& statusline = TDStatusLineShown;
[[maybe_unused]] static int16_t& help = TDHotKeysShown;
[[maybe_unused]] static int16_t& chat = TDInChat;
static inline char* ibmtoansi(int attr, char* buf) { return TDIbmToAnsi(attr, buf); }
static inline int SetTextAttribute(int attr, int param) { return TDSetTextAttribute(attr, param); }
static inline char* StrChar(char* s, int c) { return TDStrChar(s, c); }
#endif
