// The configuration file, the local logon, and the choice of drop-file
// reader by BBS type.
#include <cstdio>
#include <cstring>

#include "kit.h"

extern int td_argc;
extern char** td_argv;

namespace {

struct BbsType {
    const char* keyword;
    void (*reader)(void);
};
// Compared exactly and in this order.
const BbsType kBbsTypes[] = {
    {"GAP", TDReadDoorSys},       {"PCB", TDReadPcboardSys},   {"SF", TDReadSfdoorsDat},
    {"RBBS", TDReadDorinfoDef},   {"WC", TDReadCallinfoBbs},   {"TRIBBS", TDReadTribbsSys},
    {"WWIV", TDReadChainTxt},
};

void upper_case(char* s) {
    for (; *s; ++s) *s = char(TDUpper(static_cast<unsigned char>(*s)));
}

void local_logon() {
    pc_con_puts("\xfe Local Logon\n");
    char line[256];
    do {
        pc_con_puts("\xfe Please enter your name: ");
        // The end of the console's input leaves no way to give a name.
        if (!pc_con_gets(line, sizeof line)) pc_exit(1);
    } while (!line[0]);
    TDCopyField(TDUserName, line);
    std::strcpy(TDAlias, TDUserName);
}

}  // namespace

void TDReadConfig(void) {
    char message[300];
    if (td_argc < 2) TDStartupFailure("\xfe ERROR: Config file name not specified on command line!\x07\x07\n");

    upper_case(td_argv[1]);
    std::snprintf(gfilename, sizeof gfilename, "%s", td_argv[1]);
    gfile = pc_fopen(gfilename, "rt", PC_SH_DENYNONE);
    if (!gfile) {
        std::snprintf(message, sizeof message, "\xfe ERROR: Unable to open file: %s!\x07\x07\n", gfilename);
        TDStartupFailure(message);
    }

    char bbstype[256];
    std::strcpy(bbstype, TDReadLine());
    TDCopyField(doorfilepath, TDReadLine());
    TDCopyField(TDBBSName, TDReadLine());
    TDCopyField(TDSysopName, TDReadLine());
    TDLockedBaudRate = TDParseLong(TDReadLine());
    pc_fclose(gfile);
    gfile = nullptr;

    if (td_argc > 2) {
        upper_case(td_argv[2]);
        if (!std::strcmp(td_argv[2], "LOCAL")) {
            local_logon();
            return;
        }
    }

    size_t len = std::strlen(doorfilepath);
    if (len == 0 || doorfilepath[len - 1] != '\\') {
        // Cut to make room for the backslash: the directory stays a directory.
        if (len >= TD_STRING - 1) len = TD_STRING - 2;
        doorfilepath[len] = '\\';
        doorfilepath[len + 1] = 0;
    }
    upper_case(doorfilepath);
    upper_case(bbstype);

    for (const BbsType& t : kBbsTypes)
        if (!std::strcmp(bbstype, t.keyword)) {
            t.reader();
            return;
        }
    std::snprintf(message, sizeof message, "\xfe Invalid BBS type %s!\x07\x07\n", bbstype);
    TDStartupFailure(message);
}
