// The kit as it is when the program loads (every global of the session
// record, the kit, the serial line, the screen library and the multitasker
// set back, so that no test sees what one before it left), and a line and a
// call set up as start-up sets them up.
#pragma once

#include <string>

#include "kit.h"
#include "line.h"
#include "machine.h"
#include "quibra.h"
#include "serial.h"

inline void reset_kit() {
    for (char* s :
         {TDUserName, TDUserFirstName, TDAlias, TDCityState, TDPhoneNumber, TDBBSName, TDSysopName, TDDoorName})
        s[0] = 0;
    doorfilepath[0] = 0;
    TDSecurityLevel = 0;
    TDMinutesLeft = 60;
    TDNode = 1;
    TDAnsiColor = 1;
    TDErrorCorrecting = 0;
    TDSerialPort = 0;
    TDNonStandardIRQ = 0;
    TDFOSSIL = 0;
    TDBaudRate = 0;
    TDLockedBaudRate = 0;
    TDDropToDOS = nullptr;
    TDDoorCode[0] = 0;
    TDScreenRows = TDScreenColumns = 0;
    if (gfile) pc_fclose(gfile);
    gfile = nullptr;
    td_argc = 0;
    td_argv = nullptr;
    td_droppath[0] = td_dropname[0] = td_logpath[0] = td_bbstype[0] = 0;
    td_node = 0;
    td_guest = 0;
    td_doorserver_line = 0;
    timeonh = timeonm = timeons = 0;
    statusline = 1;
    help = 0;
    chat = 0;
    port_open = 0;
    tx_lost = 0;
    UIDirect = 1;
    UIDisplaySeg = 0xB800;
    UIDisplayOff = 0;
    UIFore = 7;
    UIBack = 0;
    multitasker_type = 0;
    TDResetInput();
    TDResetRenderer();
    TDResetLog();
    TDResetCheck();
    quibra::reset_transfer();
}

// COMn (1-4) on a descriptor of this process, as PC_COMn=fd:N gives it.
inline void attach_fd_line(int n, int fd, bool telnet = false) {
    pc::LineSpec spec;
    spec.kind = pc::LineSpec::Fd;
    spec.fd = fd;
    spec.telnet = telnet;
    pc::machine().attach_line(n - 1, pc::make_line(pc::machine(), "PC_COM" + std::to_string(n), spec));
}

// A remote call at this rate on COMn, the port opened and the call's start
// stamped now, as start-up does it.
inline void open_call(int32_t rate, int port = 1) {
    TDSerialPort = int16_t(port);
    TDBaudRate = rate;
    TDCommOpen(port);
    TDStampStart();
}
