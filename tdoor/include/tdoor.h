// The door kit: the session record of the call (session.h) and the TD
// operations a door is written with (start-up, output and colour, key input
// with the limits of the call, file display, the local screen's status
// line, the sysop's keys), on top of the serial line and the local screen
// library.
#pragma once

#include <cstdint>

#include "comm.h"
#include "pc.h"
#include "session.h"
#include "slice.h"
#include "ui.h"

// ---- Start-up, time accounting, exit -------------------------------------
void TDInitialize(int argc, char** argv);
int TDTimeOn(void);
int TDTimeLeft(void);
long TDSecondsLeft(void);  // the same to the second (for a program that runs meanwhile)
void TDReadConfig(void);
void TDExitHandler(void);
char* TDFileGets(PCFile* stream, char* buf, int size);
char* TDReadLine(void);
int TDFileExists(const char* path);

// ---- Drop-file readers ----------------------------------------------------
void TDReadDoorSys(void);
void TDReadDorinfoDef(void);
void TDReadCallinfoBbs(void);
void TDReadSfdoorsDat(void);
void TDReadPcboardSys(void);
void TDReadChainTxt(void);
void TDReadTribbsSys(void);
void TDReadDoor32Sys(void);
char* TDStripSpaces(char* s);

// ---- Output and colour ---------------------------------------------------
void TDPutch(int c);
int TDPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TDPuts(const char* s);
void TDSetColor(int fg, int bg);
int TDGetForeground(void);
int TDGetBackground(void);
void TDClrScr(void);
// Sends the text area saved in cells (rows 1-23, the last two cells of row
// 23 left out) again, in its colours, each row placed by a cursor position.
void TDRepaint(const unsigned char* cells);
void TDGotoXY(int x, int y);
void TDBeepRemote(void);
// A line for the sysop alone (a bad index line, say); never sent to the caller.
void TDSysopNote(const char* text);
char* ibmtoansi(int attr, char* buf);
int SetTextAttribute(int attr, int param);
char* StrChar(char* s, int c);
// Upper case as DOS has it: a-z folded, every other byte (CP437 letters
// too) as it is, whatever the host's locale.
inline int TDUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// ---- Input and the limits of the call ------------------------------------
int TDGetch(void);
char* TDGets(char* buf, int n);
int TDKeyPressed(void);
// The caller's keys alone, decoded as TDGetch decodes them (DEL is
// Backspace, a cursor or function key one extended key).
int TDCallerKeyPressed(void);
int TDCallerGetch(void);
// Ends the call as used-up time does, with its message. The kit calls it
// itself when the time is up at a key wait, and while the door's output
// waits on the line (CTS low, the caller's XOFF, a line that takes
// nothing), where the sysop's quit key ends the call too, the line given up
// first so that nothing waits again on the way out.
[[noreturn]] void TDTimeExpired(void);
// For long work between key waits (a search through a big file): ends the
// call on carrier loss, the sysop's quit key or used-up time.
void TDCheckCall(void);
// Runs a program (a transfer) and waits for it: the time limit and the
// sysop's quit key end it and the call; a lost call ends at the next key
// wait. Its exit code, or -1 when it cannot be run. ended (may be null)
// hears how it ended (pc_spawn's result) before the call's end is acted on.
int TDRunProgram(const char* program, const char* const* args, void (*ended)(int result));

// ---- File display with paging ----------------------------------------------
void TDDisplayFile(const char* path);
void TDDisplayBreakableFile(const char* path);

// ---- The sysop's local screen --------------------------------------------
extern int16_t statusline;  // nonzero: the status line is painted
extern int16_t help;        // nonzero: the status line shows the hot keys
extern int16_t chat;        // nonzero while chat mode runs
void TDLocalPutch(int c);
void TDUpdateStatusLine(void);
int TDSysopKey(void);
void TDChat(void);
void TDChatScroll(int colour);
void TDChatWrap(char* line, char* carry, int c);
void TDChatPutch(int c);

// ---- The log of calls (QUIBRA_LOG or -l PATH) -------------------------------
// Appends one line: date and time, node, the caller's name, the text. Every
// string in it from a file or a caller goes through TDLogField.
void TDLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A field of a log line (code page 437) as the log holds it: UTF-8, as it is
// when plain, else in double quotes with \" \\ \n \xHH escapes. Returns
// one of four buffers, reused in turn.
const char* TDLogField(const char* text);
// Why the call ends, given where it is ended (the first reason given holds):
// "caller's choice", "carrier lost", "inactivity", "time used", "sysop".
void TDEndReason(const char* reason);

// ---- Checks of the door's files (--check) ------------------------------------
// Set by --check: start-up reads the configuration and the drop file as a
// call would, reports what is wrong and opens nothing; the door then checks
// its own files and ends.
extern int16_t TDChecking;
// One finding about a file the door reads, at a line (0: the whole file;
// a null file: no file): "FILE:LINE: TEXT" on standard output under --check,
// else a note for the sysop. stop: the finding would stop a call.
void TDCheckReport(const char* file, int line, int stop, const char* format, ...) __attribute__((format(printf, 4, 5)));
int TDCheckStops(void);  // the findings so far that would stop a call

// ---- Probes of the caller's terminal ----------------------------------------
int TDDetectANSI(void);
int TDDetectRIPScrip(void);
int TDWaitRemoteChar(int seconds);
