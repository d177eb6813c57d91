// The PC as the door sees it: ports, the interrupt flag, vectors and
// software interrupts, real-mode memory, time, the DOS file and directory
// services, the console's standard streams and the program's exit.
//
// Everything above pc/ talks to the machine through this header only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit_api.h"

// A register set for software interrupts. Byte halves are read and written
// through the accessors so that code reads like the register it means.
struct PCRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    bool zf = false;  // zero flag on return (keyboard status)
    bool cf = false;  // carry flag on return (errors)

    uint8_t al() const { return uint8_t(ax & 0xFF); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx & 0xFF); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx & 0xFF); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx & 0xFF); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
};

// ---- CPU ------------------------------------------------------------------
typedef void (*PCIsr)(void);  // an interrupt handler of the program

QUIBRA_KIT_API void pc_disable(void);  // CLI
QUIBRA_KIT_API void pc_enable(void);   // STI
QUIBRA_KIT_API int pc_interrupts_enabled(void);

QUIBRA_KIT_API uint32_t pc_getvect(int vector);                   // far address segment:offset
QUIBRA_KIT_API void pc_setvect(int vector, PCIsr handler);        // installs a program handler
QUIBRA_KIT_API void pc_setvect_far(int vector, uint32_t farptr);  // puts back a saved address
QUIBRA_KIT_API void pc_int86(int vector, PCRegs* regs);           // INT n with a register set

// HLT followed by the given code bytes (the idle call some hosts define).
QUIBRA_KIT_API void pc_hlt(const uint8_t* following, int count, PCRegs* regs);

// ---- Ports ----------------------------------------------------------------
QUIBRA_KIT_API uint8_t pc_inportb(uint16_t port);
QUIBRA_KIT_API void pc_outportb(uint16_t port, uint8_t value);

// 1 when serial port n (1-4) is connected to a line (its PC_COMn setting),
// 0 when nothing is on the other side of its connector.
QUIBRA_KIT_API int pc_com_connected(int port);
// Connects serial port n (1-4) to a descriptor the BBS handed over open, as
// its drop file names it: a socket (speaking telnet unless
// PC_DOOR32_SOCKET=raw) or, with serial set, a serial device or terminal.
// A port the sysop connected with PC_COMn keeps that line. Returns 0, -1
// when the descriptor is not open, -2 when it is not of its kind (a socket,
// or with serial a terminal).
QUIBRA_KIT_API int pc_com_handover(int port, int fd, int serial);
// The caller on serial port n (1-4) has a terminal that takes no escape
// sequences: its line sends none of its own, and is code page 437 unless
// its setting names a character set. Before the port is opened.
QUIBRA_KIT_API void pc_com_plain_terminal(int port);
// The address of the far end of serial port n's line when it is a TCP
// connection ("203.0.113.5:40112"), else an empty string.
QUIBRA_KIT_API void pc_com_peer(int port, char* buf, size_t size);
// 1 when the caller on serial port n's line has a UTF-8 terminal (the line
// sends code page 437 as UTF-8), as its setting says or its probe found.
QUIBRA_KIT_API int pc_com_utf8(int port);
// Connects serial port n (1-4) to the line value names, in the words of a
// PC_COMn value and in place of that setting: the line the sysop gave on
// the command line (-c). Given before the machine's first use, the machine
// boots with it, choosing its console as for PC_COMn. Returns null, or the
// one-line message (starting with name) for a bad value. With parse_only
// set, the value is only read.
QUIBRA_KIT_API const char* pc_com_line(int port, const char* name, const char* value, int parse_only);

// The call's node is known: a PC_ATTACH path with %N in it is opened now,
// the node in its place. Null, or the one-line message for a path that
// cannot be used.
QUIBRA_KIT_API const char* pc_attach_node(int node);

// ---- A door server's hand-off ------------------------------------------------
// The RLogin start on a line named rlogin: (fd:N or stdio), each field up
// to 256 bytes.
struct PCRloginStart {
    char client_user[257];  // the board's password, where a board sends one
    char server_user[257];  // [TAG]name or name
    char terminal[257];     // terminal type/speed, or xtrn=CODE
};
// 1 when serial port n's line starts with an RLogin hand-off.
QUIBRA_KIT_API int pc_com_rlogin(int port);
// Reads the start within 3 seconds: 0, or -1 when it is not one (no NUL
// first, a field of more than 256 bytes, cut short by a hang-up or the
// time limit). The fields read so far are left in start either way.
QUIBRA_KIT_API int pc_com_rlogin_start(int port, PCRloginStart* start);
// Answers the start: with refusal null the call is taken (the NUL, then the
// request for the caller's window size); else the NUL, the refusal as one
// line, and the line closed.
QUIBRA_KIT_API void pc_com_rlogin_answer(int port, const char* refusal);
// The caller's window on serial port n's line: 1 with rows and columns as
// the caller's side told them last (a door server's window message, waited
// for up to wait_ms; telnet's window size; the size of the terminal the line
// is), 2 as the probe of the caller's terminal measured them, 0 when
// nothing told or measured them.
QUIBRA_KIT_API int pc_com_window(int port, int* rows, int* cols, int wait_ms);
// 1 when the address of the line's far end ("203.0.113.5:40112",
// "[2001:db8::1]:40112") is in list, a comma-separated list of addresses and
// networks (203.0.113.0/24, 2001:db8::/32) or "*" for any; 0 when it is not
// (or there is no address); -1 when the list is not such a list.
QUIBRA_KIT_API int pc_address_in(const char* peer, const char* list);
// 1 when given is the password stored, which is a crypt(3) hash ($y$...
// yescrypt, $6$... and the other methods libcrypt has) or the password
// itself; either way compared in constant time.
QUIBRA_KIT_API int pc_password_matches(const char* given, const char* stored);
// 1 when stored is a hash crypt(3) can check (it begins with $ and libcrypt
// knows its method), 0 for a plain password, -1 for a hash it cannot use.
QUIBRA_KIT_API int pc_password_hashed(const char* stored);
// Takes the first free one of count lock files, host paths prefix + N +
// ".lock" for N from 1 to count, held until the program ends however it
// ends: its number, 0 when every one is held, -1 when one cannot be made.
QUIBRA_KIT_API int pc_take_lock(const char* prefix, int count);

// ---- Memory ---------------------------------------------------------------
QUIBRA_KIT_API uint8_t pc_peekb(uint16_t seg, uint16_t off);
QUIBRA_KIT_API uint16_t pc_peekw(uint16_t seg, uint16_t off);
QUIBRA_KIT_API void pc_pokeb(uint16_t seg, uint16_t off, uint8_t value);
QUIBRA_KIT_API void pc_pokew(uint16_t seg, uint16_t off, uint16_t value);
// Copies within real-mode memory (memmove semantics), and to and from the
// program's own buffers.
QUIBRA_KIT_API void pc_movedata(uint16_t srcseg, uint16_t srcoff, uint16_t dstseg, uint16_t dstoff, size_t n);
QUIBRA_KIT_API void pc_fillw(uint16_t seg, uint16_t off, uint16_t word, size_t count);
QUIBRA_KIT_API void pc_memread(uint16_t seg, uint16_t off, void* dst, size_t n);
QUIBRA_KIT_API void pc_memwrite(uint16_t seg, uint16_t off, const void* src, size_t n);

// ---- Time -----------------------------------------------------------------
// clang-format off
struct PCTime { int hour, minute, second, hundredths; };
struct PCDate { int year, month, day; };
// clang-format on
QUIBRA_KIT_API void pc_gettime(PCTime* t);  // DOS time of day (int 21h, 2Ch)
QUIBRA_KIT_API void pc_getdate(PCDate* d);
QUIBRA_KIT_API void pc_delay(unsigned milliseconds);
QUIBRA_KIT_API void pc_sleep(unsigned seconds);
QUIBRA_KIT_API long pc_clock(void);  // program clock in ticks of 1/18.2 s
// Waits with nothing to do until the program's own next deadline, at most
// milliseconds: a key, a byte or hang-up on a line, a modem change or a
// signal ends it at once (as HLT does with only the timer masked). A key
// wait calls it with the time to the next moment it acts on.
QUIBRA_KIT_API void pc_idle(unsigned long milliseconds);
#define PC_CLK_TCK 18.2

// ---- Console standard streams -------------------------------------------
// Code page 437 bytes to the sysop's console (shown as glyphs on a UTF-8
// terminal), and one line from it.
QUIBRA_KIT_API void pc_con_write(const char* bytes, size_t n);
QUIBRA_KIT_API void pc_con_puts(const char* s);
// Reads one line (without its line end) of at most size-1 characters;
// returns 0 at end of input.
QUIBRA_KIT_API int pc_con_gets(char* buf, int size);
// One line for the sysop only, never for the caller: on standard error when
// there is no local screen, else kept and shown when the door gives the
// terminal back.
QUIBRA_KIT_API void pc_con_note(const char* line);
// 1 when the console is the sysop's own terminal; 0 when there is none and
// messages go to standard output or error (as UTF-8, without bells), or,
// where those are the caller's line, to the fallback.
QUIBRA_KIT_API int pc_con_is_terminal(void);
// 1 when the sysop asked for the caller to be warned before the time or
// the idle limit ends a call (PC_WARN=1), else 0.
QUIBRA_KIT_API int pc_warnings(void);
// Where messages go when no descriptor may take them: one UTF-8 line a
// call (the door's log); without one, the system log.
QUIBRA_KIT_API void pc_con_fallback(void (*sink)(const char* line));
// One line to the system log under the identifier given.
QUIBRA_KIT_API void pc_syslog(const char* ident, const char* line);
// Code page 437 text as UTF-8 (for host files and logs), cut to size-1
// bytes at a whole character; returns its length.
QUIBRA_KIT_API size_t pc_cp437_to_utf8(const char* cp437, char* out, size_t size);
// A UTF-8 text read a character at a time: the bytes the character that
// lead begins takes (1 for ASCII and for a byte that begins none); the
// character bytes[0, n) are (U+FFFD when they are not exactly one
// well-formed character); and how code page 437 shows it: its byte, the
// nearest form of a character it lacks (’ as ', … as ..., an accented letter
// as the bare letter) or '?', never a control byte (ASCII as it is).
// pc_cp437_form writes at most PC_FORM_MAX bytes, no NUL; its length.
enum { PC_FORM_MAX = 4 };
QUIBRA_KIT_API int pc_utf8_length(int lead);
QUIBRA_KIT_API unsigned long pc_utf8_decode(const char* bytes, int n);
QUIBRA_KIT_API int pc_cp437_form(unsigned long cp, char* out);
// A code page 437 byte as the library's search folds it, case and accents
// alike (e, E, é and É are all E), a NUL as a blank.
QUIBRA_KIT_API int pc_cp437_folded(int byte);

// Gives the heap's free memory back to the host (after a big piece of
// work, so that an idle program holds little).
QUIBRA_KIT_API void pc_release_memory(void);

// ---- Program exit ---------------------------------------------------------
QUIBRA_KIT_API void pc_atexit(void (*routine)(void));
// The code the program is ending with (0 until pc_exit is called), and
// whether a SIGHUP or SIGTERM has come.
QUIBRA_KIT_API int pc_exit_status(void);
QUIBRA_KIT_API int pc_hangup_signalled(void);
[[noreturn]] QUIBRA_KIT_API void pc_exit(int code);
// Called before the PC's first use: SIGHUP, SIGTERM, SIGINT and SIGQUIT stay
// the program's own (a command-line tool that ends on them at once); the PC
// installs no handler for them.
QUIBRA_KIT_API void pc_leave_signals(void);

// ---- Files ----------------------------------------------------------------
struct PCFile;
// mode as for fopen ("r", "w", "a", with "b" for no translation; text mode
// otherwise). Every open shares (DOS's deny-none): nodes read the same
// files at once.
QUIBRA_KIT_API PCFile* pc_fopen(const char* dospath, const char* mode);
QUIBRA_KIT_API int pc_fclose(PCFile* f);
QUIBRA_KIT_API int pc_fgetc(PCFile* f);  // -1 at end of file
QUIBRA_KIT_API int pc_ungetc(int c, PCFile* f);
QUIBRA_KIT_API char* pc_fgets(char* buf, int size, PCFile* f);
QUIBRA_KIT_API int pc_fputc(int c, PCFile* f);
QUIBRA_KIT_API int pc_fputs(const char* s, PCFile* f);
QUIBRA_KIT_API size_t pc_fread(void* buf, size_t size, size_t count, PCFile* f);
// Writes count items of size bytes (in text mode each \n as CR LF); the
// items written.
QUIBRA_KIT_API size_t pc_fwrite(const void* buf, size_t size, size_t count, PCFile* f);
QUIBRA_KIT_API long pc_ftell(PCFile* f);
QUIBRA_KIT_API int pc_fseek(PCFile* f, long offset, int whence);  // 0 set, 1 cur, 2 end
QUIBRA_KIT_API int pc_feof(PCFile* f);
QUIBRA_KIT_API int pc_file_exists(const char* dospath);
// Opens a file for writing in text mode under an exclusive lock that other
// doors see (DOS's deny-all sharing, held until pc_fclose): emptied only
// once it is held. Null, with *busy set, when another running door holds
// it. Neither follows a link at the path's end.
QUIBRA_KIT_API PCFile* pc_fopen_exclusive(const char* dospath, int* busy);
// The same for a file that must be new: null when anything is at the path.
QUIBRA_KIT_API PCFile* pc_fcreate_exclusive(const char* dospath);
QUIBRA_KIT_API int pc_fflush(PCFile* f);
QUIBRA_KIT_API int pc_remove(const char* dospath);      // 0 on success
QUIBRA_KIT_API int pc_process_id(void);                 // this door's process, to name a file of its own
QUIBRA_KIT_API int pc_dir_exists(const char* dospath);  // 1 when the path names a directory
// Renames a file (over one at the new path, at once: a reader sees the old
// file or the new, never a part); 0 on success.
QUIBRA_KIT_API int pc_rename(const char* from, const char* to);
// The size of a file in bytes; -1 when there is no file at the path.
QUIBRA_KIT_API long pc_file_size(const char* dospath);
// Calls each for every entry of a directory (not . and ..), in name order,
// with its name, its size (0 for a directory) and whether it is one;
// returns the entries given, -1 when the path is no directory.
QUIBRA_KIT_API int pc_dir_list(const char* dospath, void (*each)(const char* name, long size, int is_dir, void* data),
                               void* data);
// The size and the modification time (in nanoseconds) of a regular file;
// 0 on success.
QUIBRA_KIT_API int pc_file_stamp(const char* dospath, long long* size, long long* mtime_ns);
// Archives and compressed files are read in place, told by their content:
// a path that leads into an archive (TEXTS\SPORTS.ZIP\RULES\GOLF.TXT)
// names its member, which pc_fopen opens for reading and pc_file_exists
// sees (with the archive's stamp); the archive and its folders are
// directories to pc_dir_exists; a compressed file (gzip, bzip2, xz, zstd)
// opened for reading reads as the bytes it holds. Either is read whole,
// at most PC_MEMBER_CAP bytes: over it, or damaged, it does not open.
// Nothing of a member is ever written to the disk.
enum { PC_MEMBER_CAP = 8 << 20 };
// The host path of the file on the disk that holds dospath: the archive
// for a member, else the path itself (as pc_host_path); 0 on success.
QUIBRA_KIT_API int pc_file_on_disk(const char* dospath, char* buf, size_t size);

// ---- Programs -------------------------------------------------------------
// Runs a program (found in the current directory without regard to case, or
// on the search path) with the given NULL-terminated argument list, never
// through a shell, and waits for it. With a caller on line its standard
// input and output are the caller's line, and it runs in a process group of
// its own that ends with the call: on carrier loss, SIGHUP or SIGTERM, or
// after seconds (when not 0), every process of the group gets SIGHUP and,
// after a grace of two seconds, SIGKILL. Returns its exit code; -1 when it
// cannot be found or started; PC_SPAWN_CALL_LOST or PC_SPAWN_TIME_LIMIT
// when the call or the time ended it; PC_SPAWN_STOPPED when the sysop
// pressed stop_key (as int 16h gives it, scan code high; 0 for none). What
// it leaves behind, in its group or not, ends with it. After it the caller's
// bytes are dropped for half a second: a late frame of the caller's
// transfer program is never keys.
enum { PC_SPAWN_STOPPED = -4, PC_SPAWN_CALL_LOST = -3, PC_SPAWN_TIME_LIMIT = -2 };
QUIBRA_KIT_API int pc_spawn(const char* program, const char* const* args, long seconds, unsigned stop_key);
// Runs the sysop's command shell ($SHELL, else /bin/sh) on the local
// console and waits for it; the local screen is drawn again afterwards.
QUIBRA_KIT_API int pc_shell(void);
// The host path a DOS path names, made absolute; 0 on success.
QUIBRA_KIT_API int pc_host_path(const char* dospath, char* buf, size_t size);

// ---- Drives and directories ----------------------------------------------
QUIBRA_KIT_API int pc_getdisk(void);  // 0 = A:
QUIBRA_KIT_API void pc_setdisk(int drive);
QUIBRA_KIT_API int pc_getcurdir(char* buf, int size);  // "C:\DIR\SUB" form; 0 on success
QUIBRA_KIT_API int pc_chdir(const char* dospath);      // 0 on success
// Splits a DOS path into its drive ("C:"), directory (with trailing
// backslash), file name and extension (with its dot). Each buffer must hold
// the part's DOS limit: 3, 66, 9 and 5 bytes.
QUIBRA_KIT_API void pc_fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);
