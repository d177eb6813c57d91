// The line-oriented drop-file readers: DOOR.SYS, DORINFO1.DEF,
// CALLINFO.BBS, SFDOORS.DAT, CHAIN.TXT and TRIBBS.SYS.
#include <cstdio>
#include <cstring>

#include "dropfile.h"
#include "kit.h"

void TDOpenDropFile(const char* name, const char* mode) {
    char message[TD_MESSAGE];
    // -d named the drop file itself: its name instead of the format's, for
    // the drop file (not for the files it leads to, as USERS).
    char own[TD_PATH];
    if (td_dropname[0]) {
        std::snprintf(own, sizeof own, "%s", td_dropname);
        td_dropname[0] = 0;
        name = own;
    }
    std::snprintf(gfilename, sizeof gfilename, "%s%s", doorfilepath, name);
    size_t dir = std::strlen(td_written_dir);
    bool separated = dir > 0 && (td_written_dir[dir - 1] == '/' || td_written_dir[dir - 1] == '\\');
    std::snprintf(gwritten, sizeof gwritten, "%s%s%s", td_written_dir, separated ? "" : "/", name);
    if (!TDFileExists(gfilename)) {
        std::snprintf(message, sizeof message, "\xfe ERROR: %s not found!%s\x07\x07\n", TDFileShown(), TDLookedIn());
        TDStartupFailure(message);
    }
    // Found without regard to case: named as the BBS wrote it (a name -d
    // gave stays as the sysop wrote it).
    char host[2 * TD_PATH];
    if (name != own && pc_host_path(gfilename, host, sizeof host) == 0) {
        const char* last = std::strrchr(host, '/');
        std::snprintf(gwritten, sizeof gwritten, "%s%s%.*s", td_written_dir, separated ? "" : "/", int(TD_PATH - 1),
                      last ? last + 1 : host);
    }
    gfile = pc_fopen(gfilename, mode);
    gline_number = 0;
    if (!gfile) {
        std::snprintf(message, sizeof message, "\xfe ERROR opening file: %s!%s\x07\x07\n", TDFileShown(), TDLookedIn());
        TDStartupFailure(message);
    }
}

void TDCloseDropFile(void) {
    pc_fclose(gfile);
    gfile = nullptr;
}

namespace {

void skip(int lines) {
    while (lines-- > 0) TDReadLine();
}
int16_t number() { return TDParseInt(TDReadLine()); }
int32_t long_number() { return TDParseLong(TDReadLine()); }
void text(char* field) { TDCopyField(field, TDReadLine()); }
int16_t flag(const char* literal) { return std::strcmp(TDReadLine(), literal) == 0 ? 1 : 0; }
void set_if(int16_t& field, const char* literal) {
    if (!std::strcmp(TDReadLine(), literal)) field = 1;
}
// "COM2:" and "COM2" give 2: the first three characters are not examined.
int16_t port_after_3() {
    const char* line = TDReadLine();
    return std::strlen(line) < 4 ? 0 : TDParseInt(line + 3);
}

}  // namespace

void TDReadDoorSys(void) {
    TDOpenDropFile("DOOR.SYS", "rt");
    TDSerialPort = port_after_3();
    int32_t rate = long_number();
    TDBaudRate = TDSerialPort ? rate : 0;
    skip(1);
    TDNode = number();
    skip(5);
    text(TDUserName);
    text(TDCityState);
    text(TDPhoneNumber);
    skip(2);  // line 14 holds the caller's password: read past, never kept
    TDSecurityLevel = number();
    skip(3);
    TDMinutesLeft = number();
    TDAnsiColor = flag("GR");
    // Line 21, the caller's screen length: BBSes write 23 or 24 for the
    // screen of 25 rows, so only a taller one is taken as the caller's rows.
    int16_t length = number();
    if (length > 25 && length <= 255) TDScreenRows = length;
    skip(14);
    text(TDAlias);
    TDCloseDropFile();
}

void TDReadDorinfoDef(void) {
    TDOpenDropFile("DORINFO1.DEF", "rt");
    skip(3);
    TDSerialPort = port_after_3();
    TDBaudRate = long_number();
    skip(1);
    text(TDUserName);
    char last[TD_STRING * 4];
    std::snprintf(last, sizeof last, "%s %s", TDUserName, TDReadLine());
    TDCopyField(TDUserName, last);
    text(TDCityState);
    TDAnsiColor = flag("1");
    TDSecurityLevel = number();
    TDMinutesLeft = number();
    std::strcpy(TDAlias, TDUserName);
    TDCloseDropFile();
}

void TDReadCallinfoBbs(void) {
    static const int32_t kRates[] = {2400, 300, 1200, 9600, 19200, 0};
    TDOpenDropFile("CALLINFO.BBS", "rt");
    text(TDUserName);
    int16_t code = int16_t(long_number() & 0xFFFF);
    if (code >= 0 && code <= 5) TDBaudRate = kRates[code];
    text(TDCityState);
    TDSecurityLevel = number();
    TDMinutesLeft = number();
    TDAnsiColor = flag("COLOR");
    skip(10);
    text(TDPhoneNumber);
    skip(11);
    TDSerialPort = port_after_3();
    skip(3);
    set_if(TDErrorCorrecting, "MNP/ARQ Connection");
    skip(1);
    TDNode = number();
    std::strcpy(TDAlias, TDUserName);
    TDCloseDropFile();
}

void TDReadSfdoorsDat(void) {
    TDOpenDropFile("SFDOORS.DAT", "rt");
    skip(1);
    text(TDUserName);
    skip(2);
    TDBaudRate = long_number();
    TDSerialPort = number();
    TDMinutesLeft = number();
    skip(2);
    TDAnsiColor = flag("TRUE");
    TDSecurityLevel = number();
    skip(9);
    set_if(TDErrorCorrecting, "TRUE");
    skip(2);
    TDNode = number();
    std::strcpy(TDAlias, TDUserName);
    TDCloseDropFile();
}

void TDReadChainTxt(void) {
    TDOpenDropFile("CHAIN.TXT", "rt");
    skip(1);
    text(TDAlias);
    text(TDUserName);
    skip(7);
    TDSecurityLevel = number();
    skip(2);
    TDAnsiColor = flag("1");
    skip(1);
    // Seconds; a count beyond 16 bits still gives its minutes.
    int32_t minutes = long_number() / 60;
    TDMinutesLeft = int16_t(minutes > INT16_MAX ? INT16_MAX : minutes < INT16_MIN ? INT16_MIN : minutes);
    skip(3);
    TDBaudRate = long_number();
    TDSerialPort = number();
    TDCloseDropFile();
}

// DOOR32.SYS: comm type 0 local, 1 a serial device, 2 a socket; the
// handle is a descriptor the door inherited, connected to COM1.
void TDReadDoor32Sys(void) {
    enum { kLocal = 0, kSerial = 1, kTelnet = 2 };
    constexpr int32_t kRateOfALineWithoutOne = 38400;
    TDOpenDropFile("DOOR32.SYS", "rt");
    int16_t comm = number();
    int32_t handle = long_number();
    int32_t rate = long_number();
    skip(2);  // the BBS software, the caller's record
    text(TDUserName);
    text(TDAlias);
    TDSecurityLevel = number();
    TDMinutesLeft = number();
    int16_t emulation = number();  // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 the most the terminal has
    TDAnsiColor = (emulation == 1 || emulation == 3 || emulation == 4) ? 1 : 0;
    TDNode = number();
    TDCloseDropFile();
    if (!TDAlias[0]) std::strcpy(TDAlias, TDUserName);
    if (comm != kSerial && comm != kTelnet) return;  // local, as any unknown type
    TDSerialPort = 1;
    TDBaudRate = rate > 0 ? rate : kRateOfALineWithoutOne;
    if (TDChecking) {
        // The BBS's handle is the call's, not the check's: only one that
        // can be no descriptor at all is known to fail.
        if (handle < 0 && !td_line_given && !pc_com_connected(1))
            TDCheckReport(TDFileShown(), 2, 1, "handle %ld is no descriptor: the call would end at once", long(handle));
        return;
    }
    if (pc_com_connected(1)) return;  // a line the sysop gave is kept, the handle not looked at
    int taken = handle < 0 ? -1 : pc_com_handover(1, int(handle), comm == kSerial);
    if (taken != 0) {
        const char* what = taken == -1       ? ", which the door was not given"
                           : comm == kSerial ? " as the caller's serial line, but it is not a terminal"
                                             : " as the caller's socket, but it is not a socket";
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "\xfe ERROR: %s names handle %ld%s!\x07\x07\n", TDFileShown(),
                      long(handle), what);
        TDStartupFailure(message);
    }
}

void TDReadTribbsSys(void) {
    TDOpenDropFile("TRIBBS.SYS", "rt");
    skip(1);
    text(TDUserName);
    skip(1);
    TDSecurityLevel = number();
    skip(1);
    TDAnsiColor = flag("Y");
    TDMinutesLeft = number();
    text(TDPhoneNumber);
    skip(2);
    TDNode = number();
    TDSerialPort = number();
    TDBaudRate = long_number();
    skip(2);
    set_if(TDErrorCorrecting, "Y");
    skip(2);
    text(TDAlias);
    TDCloseDropFile();
}
