// The session record, start-up (TDInitialize) and the exit routine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit.h"

char TDUserName[TD_STRING];
char TDUserFirstName[TD_STRING];
char TDAlias[TD_STRING];
char TDCityState[TD_STRING];
char TDPhoneNumber[TD_STRING];
char TDBBSName[TD_STRING];
char TDSysopName[TD_STRING];
char TDDoorName[TD_STRING];
char TDDoorFilePath[TD_PATH];
int16_t TDSecurityLevel = 0;
int16_t TDMinutesLeft = 60;
int16_t TDNode = 1;
int16_t TDAnsiColor = 1;
int16_t TDErrorCorrecting = 0;
int32_t TDLockedBaudRate = 0;
void (*TDDropToDOS)(void) = nullptr;

PCFile* gfile = nullptr;
char gline[256];
char gfilename[2 * TD_PATH];
int timeonh, timeonm, timeons;

// The command line without its options, kept for TDReadConfig.
int td_argc;
char** td_argv;
char td_droppath[TD_PATH];
char td_dropname[TD_PATH];
int td_node = 0;
int td_guest = 0;
int td_doorserver_line = 0;
char td_logpath[TD_PATH];
char td_bbstype[16];
int td_line_given = 0;
const char* (*TDCanServe)(void) = nullptr;

namespace {

enum { kMaxArgs = 16 };
char* positional[kMaxArgs + 1];

const char* program_name(const char* argv0) {
    const char* name = argv0 ? argv0 : "quibra";
    for (const char* p = name; *p; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

[[noreturn]] void option_error(const char* text) {
    pc_con_puts(text);
    pc_exit(1);
}

void usage(const char* name) {
    char text[1536];
    std::snprintf(text, sizeof text,
                  "usage: %s [--check] [-c LINE] [-d PATH] [-n NODE] [-l LOG] CONFIG [LOCAL | GUEST | IRQ]\n"
                  "  CONFIG   the door's configuration file\n"
                  "  LOCAL    a local logon: the sysop types the caller's name\n"
                  "  GUEST    the caller on the line without a drop file (inetd, systemd):\n"
                  "           asked for a name, security level 0\n"
                  "  IRQ      the serial port's interrupt line, 0-15 (0: the port's own)\n"
                  "  -c LINE, --line=LINE  the caller's line, as PC_COM1 names one (fd:N,telnet,\n"
                  "           stdio, connect:HOST:PORT ...), whatever the drop file says\n"
                  "  -d PATH  the drop file, or the directory that holds it (instead of\n"
                  "           line 2 of CONFIG)\n"
                  "  -n NODE  the node number (instead of the drop file's); it also names\n"
                  "           the download list\n"
                  "  -l LOG   append a line per event of the call to LOG (or QUIBRA_LOG);\n"
                  "           syslog: to the system log\n"
                  "  --check  read the configuration, the drop file and the library as a\n"
                  "           call would, print what is wrong (exit code 1 if it would stop\n"
                  "           a call) and start nothing\n"
                  "  -h, --help  this text      --version  the door's name and version\n"
                  "  A value may follow its option in the same word (-n2, --line=stdio); \"--\"\n"
                  "  ends the options (before a CONFIG that starts with -).\n",
                  name);
    pc_con_puts(text);
    TDDoorOptionsHelp();
}

// -d: a directory, or a drop file (its directory, and its name for the
// reader).
void drop_path(const char* path) {
    if (std::strlen(path) >= TD_PATH - 1) option_error("-d: the path is longer than 254 characters\n");
    if (pc_file_exists(path) && !pc_dir_exists(path)) {
        const char* last = path;
        for (const char* p = path; *p; ++p)
            if (*p == '/' || *p == '\\') last = p + 1;
        std::snprintf(td_dropname, sizeof td_dropname, "%s", last);
        std::snprintf(td_droppath, sizeof td_droppath, "%.*s", int(last - path), path);
        if (!td_droppath[0]) std::strcpy(td_droppath, ".");
    } else {
        std::snprintf(td_droppath, sizeof td_droppath, "%s", path);
    }
}

// The kit's options: each name as it is typed, whether it takes a value,
// and what it does with it. Every form of each (TDTakeOption) is read the
// same way, the door's own options (TDSetOptions) after them.
struct KitOption {
    const char* name;
    int takes_value;
    void (*take)(const char* name, const char* value);
};

const char* line_option = nullptr;
const char* line_value = nullptr;
const char* drop_value = nullptr;
const char* argv0 = nullptr;

void take_help(const char*, const char*) {
    usage(program_name(argv0));
    pc_exit(0);
}
void take_version(const char*, const char*) {
    char message[TD_MESSAGE];
    std::snprintf(message, sizeof message, "%s\n", TDDoorName[0] ? TDDoorName : program_name(argv0));
    pc_con_puts(message);
    pc_exit(0);
}
void take_check(const char*, const char*) { TDChecking = 1; }
void take_line(const char* name, const char* value) {
    line_option = name;
    line_value = value;
}
void take_drop(const char*, const char* value) { drop_value = value; }
void take_log(const char*, const char* value) {
    if (std::strlen(value) >= TD_PATH) option_error("-l: the path is longer than 255 characters\n");
    std::snprintf(td_logpath, sizeof td_logpath, "%s", value);
}
void take_node(const char*, const char* value) {
    int32_t node = TDParseLong(value);
    if (!TDIsDecimal(value) || node < 1 || node > 32767) {
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "-n: bad value '%.40s' (use a node number 1-32767)\n", value);
        option_error(message);
    }
    td_node = int(node);
}

const KitOption kKitOptions[] = {
    {"-h", 0, take_help},       {"--help", 0, take_help}, {"--version", 0, take_version},
    {"--check", 0, take_check}, {"-c", 1, take_line},     {"--line", 1, take_line},
    {"-d", 1, take_drop},       {"-n", 1, take_node},     {"-l", 1, take_log},
};

bool take_kit_option(int argc, char** argv, int* i) {
    for (const KitOption& o : kKitOptions) {
        const char* value = nullptr;
        if (!TDTakeOption(argc, argv, i, o.name, o.takes_value, &value)) continue;
        o.take(o.name, value);
        return true;
    }
    return false;
}

// Takes the options (before the configuration file's name, or "--") out
// of the command line; what is left is kept for TDReadConfig.
void take_options(int argc, char** argv) {
    char message[TD_MESSAGE];
    argv0 = argv[0];
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--")) {
            ++i;
            break;
        }
        if (take_kit_option(argc, argv, &i) || TDTakeDoorOption(argc, argv, &i)) continue;
        std::snprintf(message, sizeof message, "%s: unknown option '%.40s' (see --help)\n", program_name(argv[0]), a);
        option_error(message);
    }
    // The line before anything that starts the machine (a look at -d's
    // path does), so that the machine boots with it; a check opens no line,
    // it only reads the value.
    td_line_given = line_value != nullptr;
    // A check has no line open, but reads a door server's boards.
    td_doorserver_line = line_value && !std::strncmp(line_value, "rlogin:", 7);
    if (line_value)
        if (const char* why = pc_com_line(1, line_option, line_value, TDChecking)) {
            std::snprintf(message, sizeof message, "%s\n", why);
            option_error(message);
        }
    if (drop_value) drop_path(drop_value);
    int n = 0;
    positional[n++] = argv[0];
    for (; i < argc && n < kMaxArgs; ++i) positional[n++] = argv[i];
    positional[n] = nullptr;
    td_argc = n;
    td_argv = positional;
}

// LOCAL and GUEST are words; anything else must be an interrupt line (a
// FOSSIL driver has its own).
void nonstandard_irq(int argc, char** argv) {
    if (TDFOSSIL || argc <= 2 || TDSameWord(argv[2], "LOCAL") || TDSameWord(argv[2], "GUEST")) return;
    int32_t irq = TDParseLong(argv[2]);
    if (TDIsDecimal(argv[2]) && irq >= 0 && irq <= 15) {
        TDNonStandardIRQ = int16_t(irq);
        return;
    }
    if (TDChecking)
        TDCheckReport(nullptr, 0, 1, "Invalid Nonstandard IRQ '%s' (use 0-15; 0 for the port's own)", TDShown(argv[2]));
    else TDStartupFailure("\xfe ERROR: Invalid Nonstandard IRQ!\x07\x07\n");
}

void log_call_begins() {
    char peer[64];
    pc_com_peer(TDLocalCall() ? 0 : TDSerialPort, peer, sizeof peer);
    char from[80] = "";
    if (peer[0]) std::snprintf(from, sizeof from, ", from %s", TDLogField(peer));
    char window[32] = "";
    if (pc_com_rlogin(TDSerialPort)) TDDoorServerWindow(window, sizeof window);
    TDLog("call begins: %s, %ld bps, level %d, %d minutes%s%s", td_bbstype, long(TDBaudRate), TDSecurityLevel,
          TDMinutesLeft, window, from);
}

}  // namespace

void TDInitialize(int argc, char** argv) {
    take_options(argc, argv);
    argc = td_argc;
    argv = td_argv;
    if (TDChecking) {
        TDCheckStartup();
        if (td_node) TDNode = int16_t(td_node);
        TDDetectFOSSIL();
        nonstandard_irq(argc, argv);
        return;
    }
    // Open first: where the caller's line is the only other way out, a
    // start-up error is written there.
    const char* log = td_logpath[0] ? td_logpath : std::getenv("QUIBRA_LOG");
    TDLogOpen(log);

    detect_multitasker();
    UIInitialize();

    TDReadConfig();
    if (td_node) TDNode = int16_t(td_node);
    if (const char* why = pc_attach_node(TDNode)) {
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "%s\n", why);
        option_error(message);
    }

    std::strcpy(TDUserFirstName, TDUserName);
    if (char* blank = std::strchr(TDUserFirstName, ' ')) *blank = 0;

    TDDetectFOSSIL();
    nonstandard_irq(argc, argv);

    // A remote call on a port with nothing connected would wait minutes for
    // every byte: the sysop is told what to set instead.
    if (TDCommMode() == TD_COMM_CLOSED && TDSerialPort >= 1 && TDSerialPort <= 4 && !pc_com_connected(TDSerialPort)) {
        char message[96];
        std::snprintf(message, sizeof message, "\xfe ERROR: COM%d is not connected: set PC_COM%d!\x07\x07\n",
                      TDSerialPort, TDSerialPort);
        TDStartupFailure(message);
    }

    // No probe of its character set for a terminal without ANSI.
    if (!TDAnsiColor && TDCommMode() != TD_COMM_CONSOLE) pc_com_plain_terminal(TDSerialPort);
    TDCommOpen(TDSerialPort);
    TDCommSetPort(TDLockedBaudRate ? TDLockedBaudRate : TDBaudRate, 8, 0, 1);

    pc_atexit(TDExitHandler);
    TDStampStart();

    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    TDUpdateStatusLine();

    // The caller hears why the door cannot serve the call before being
    // asked anything.
    if (TDCanServe)
        if (const char* refusal = TDCanServe()) {
            TDPrintf("%s\n", refusal);
            log_call_begins();  // a guest's without a name
            TDEndReason("door closed");
            pc_exit(1);
        }

    if (td_guest) {
        TDGuestLogon();
        std::strcpy(TDUserFirstName, TDUserName);
        if (char* blank = std::strchr(TDUserFirstName, ' ')) *blank = 0;
        TDUpdateStatusLine();
    }

    log_call_begins();
}

void TDExitHandler(void) {
    TDLogEnd();
    TDSetColor(7, 0);
    // The wait lets the last output leave; a line that is gone, or a call
    // ended by SIGHUP or SIGTERM, has nothing more to take.
    if (!pc_hangup_signalled() && (TDLocalCall() || TDCommIsCarrier())) pc_delay(1000);
    TDCommClose();
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
}
