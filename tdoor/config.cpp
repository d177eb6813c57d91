// The configuration file, the local and guest logons, and the choice of
// drop-file reader by BBS type.
#include <cstdio>
#include <cstring>

#include "kit.h"

extern int td_argc;
extern char** td_argv;

namespace {

struct BbsType {
    const char* keyword;
    void (*reader)(void);
    int minutes_line;  // the drop file's line of the caller's time (0: a binary record)
};
// Compared exactly and in this order.
const BbsType kBbsTypes[] = {
    {"GAP", TDReadDoorSys, 19},     {"PCB", TDReadPcboardSys, 0},   {"SF", TDReadSfdoorsDat, 7},
    {"RBBS", TDReadDorinfoDef, 12}, {"WC", TDReadCallinfoBbs, 5},   {"TRIBBS", TDReadTribbsSys, 7},
    {"WWIV", TDReadChainTxt, 16},   {"DOOR32", TDReadDoor32Sys, 9},
};

constexpr int kGuestMinutes = 30;  // when the configuration's sixth line gives none
constexpr int kGuestNameLen = 30;
constexpr int32_t kGuestRate = 38400;  // a line with no modem has no connect rate of its own

void upper_case(char* s) {
    for (; *s; ++s) *s = char(TDUpper(static_cast<unsigned char>(*s)));
}

void local_logon() {
    pc_con_puts("\xfe Local Logon\n");
    char line[256];
    do {
        pc_con_puts("\xfe Please enter your name: ");
        // The end of the console's input leaves no way to give a name; a
        // hang-up signal ends the call as it does any other.
        if (!pc_con_gets(line, sizeof line)) pc_exit(pc_hangup_signalled() ? 0 : 1);
    } while (!line[0]);
    TDCopyField(TDUserName, line);
    std::strcpy(TDAlias, TDUserName);
}

// A guest: the caller on the port, level 0, the configuration's minutes.
// The name is asked once the line is open (TDGuestLogon).
void guest_call(int minutes) {
    td_guest = 1;
    TDSerialPort = 1;
    TDBaudRate = TDLockedBaudRate > 0 ? TDLockedBaudRate : kGuestRate;
    TDSecurityLevel = 0;
    TDMinutesLeft = int16_t(minutes);
    TDAnsiColor = 1;
}

// The optional sixth line: the minutes of a guest call, 1-1440.
int guest_minutes(const char* line, bool present) {
    if (!present || !line[0]) return kGuestMinutes;
    int32_t v = TDParseLong(line);
    if (!TDIsDecimal(line) || v < 1 || v > 1440) {
        if (TDChecking) {
            TDCheckReport(TDFileShown(), 6, 1, "guest minutes must be 1-1440, not '%.20s'", line);
            TDCheckFailure(nullptr);
        }
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message,
                      "\xfe ERROR: %s line 6: guest minutes must be 1-1440, not '%.20s'!\x07\x07\n", TDFileShown(),
                      line);
        TDStartupFailure(message);
    }
    return int(v);
}

// The line the sysop gave (PC_COM1 or -c) carries the call, whatever the
// drop file says of it: BBSes write comm type 0, COM0: or a handle of -1
// for calls that are on a line.
void on_the_sysops_line() {
    bool on_a_port =
        TDCommMode() != TD_COMM_CONSOLE && TDSerialPort >= 1 && TDSerialPort <= 4 && pc_com_connected(TDSerialPort);
    if (on_a_port) return;
    TDSerialPort = 1;
    if (TDBaudRate <= 0) TDBaudRate = kGuestRate;
}

}  // namespace

void TDGuestLogon(void) {
    char name[kGuestNameLen + 1];
    int len = 0;
    for (;;) {
        TDPrintf("\xfe Please enter your name: ");
        len = 0;
        for (;;) {
            int key = TDGetch();
            if (key == 13) break;
            if ((key == 8 || key == 127) && len > 0) {
                --len;
                TDPrintf("\b \b");
            } else if (key >= 32 && key < 256 && key != 127 && len < kGuestNameLen && (len > 0 || key != ' ')) {
                name[len++] = char(key);
                TDPutch(key);
            }
        }
        while (len > 0 && name[len - 1] == ' ') --len;
        TDPutch(10);
        if (len > 0) break;
    }
    name[len] = 0;
    TDCopyField(TDUserName, name);
    std::strcpy(TDAlias, TDUserName);
}

void TDReadConfig(void) {
    char message[TD_MESSAGE];
    if (td_argc < 2) TDStartupFailure("\xfe ERROR: Config file name not specified on command line!\x07\x07\n");

    std::snprintf(gwritten, sizeof gwritten, "%s", td_argv[1]);
    // Host paths are used as written (the command line is left as the BBS
    // gave it): letter case is folded only where no such name exists.
    std::snprintf(gfilename, sizeof gfilename, "%s", td_argv[1]);
    gfile = pc_fopen(gfilename, "rt");
    gline_number = 0;
    if (!gfile) {
        std::snprintf(message, sizeof message, "\xfe ERROR: Unable to open file: %s!%s\x07\x07\n", TDFileShown(),
                      TDLookedIn());
        TDStartupFailure(message);
    }

    char bbstype[256];
    std::strcpy(bbstype, TDReadLine());
    std::snprintf(doorfilepath, sizeof doorfilepath, "%s", TDReadLine());
    TDCopyField(TDBBSName, TDReadLine());
    TDCopyField(TDSysopName, TDReadLine());
    TDLockedBaudRate = TDParseLong(TDReadLine());
    const char* second = td_argc > 2 ? td_argv[2] : "";
    bool guest = TDSameWord(second, "GUEST");
    int minutes = kGuestMinutes;
    if (guest) {
        // Only a guest call reads on: older files may hold anything there.
        char sixth[256];
        bool present = TDFileGets(gfile, sixth, sizeof sixth) != nullptr;
        minutes = guest_minutes(sixth, present);
    }
    pc_fclose(gfile);
    gfile = nullptr;

    if (!guest && !TDSameWord(second, "LOCAL") && (pc_com_rlogin(1) || (TDChecking && td_doorserver_line))) {
        TDDoorServerCall();  // a door server: the call comes with its line
        return;
    }
    if (TDSameWord(second, "LOCAL")) {
        std::strcpy(td_bbstype, "local logon");
        if (!TDChecking) local_logon();
        return;
    }
    if (guest) {
        std::strcpy(td_bbstype, "guest");
        guest_call(minutes);
        return;
    }

    if (td_droppath[0]) std::snprintf(doorfilepath, sizeof doorfilepath, "%s", td_droppath);
    std::snprintf(td_written_dir, sizeof td_written_dir, "%s", doorfilepath);
    size_t len = std::strlen(doorfilepath);
    if (len == 0 || doorfilepath[len - 1] != '\\') {
        // Cut to make room for the backslash: the directory stays a directory.
        if (len >= TD_PATH - 1) len = TD_PATH - 2;
        doorfilepath[len] = '\\';
        doorfilepath[len + 1] = 0;
    }
    upper_case(bbstype);

    for (const BbsType& t : kBbsTypes)
        if (!std::strcmp(bbstype, t.keyword)) {
            std::snprintf(td_bbstype, sizeof td_bbstype, "%s", t.keyword);
            bool sysops_line = pc_com_connected(1) != 0;  // before a drop file hands one over
            t.reader();
            if (sysops_line) on_the_sysops_line();
            if (TDChecking) TDCheckSession(t.minutes_line);
            return;
        }
    if (TDChecking) {
        char config[sizeof gwritten];  // TDShown's buffer is the type's below
        std::snprintf(config, sizeof config, "%s", TDFileShown());
        TDCheckReport(config, 1, 1, "Invalid BBS type %s", TDShown(bbstype));
        TDCheckFailure(nullptr);
    }
    std::snprintf(message, sizeof message, "\xfe Invalid BBS type %s!\x07\x07\n", TDShown(bbstype));
    TDStartupFailure(message);
}
