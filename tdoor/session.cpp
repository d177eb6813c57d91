// The session record, start-up (TDInitialize) and the exit routine.
#include <cstdio>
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
char doorfilepath[TD_STRING];
int16_t TDSecurityLevel = 0;
int16_t TDMinutesLeft = 60;
int16_t TDNode = 1;
int16_t TDAnsiColor = 1;
int16_t TDErrorCorrecting = 0;
int16_t TDSerialPort = 0;
int16_t TDNonStandardIRQ = 0;
int16_t TDFOSSIL = 0;
int32_t TDBaudRate = 0;
int32_t TDLockedBaudRate = 0;
void (*TDDropToDOS)(void) = nullptr;

PCFile* gfile = nullptr;
char gline[256];
char gfilename[256];
int timeonh, timeonm, timeons;

// The command line, kept for TDReadConfig.
int td_argc;
char** td_argv;

void TDInitialize(int argc, char** argv) {
    td_argc = argc;
    td_argv = argv;

    detect_multitasker();
    UIInitialize();

    TDReadConfig();

    std::strcpy(TDUserFirstName, TDUserName);
    if (char* blank = std::strchr(TDUserFirstName, ' ')) *blank = 0;

    TDDetectFOSSIL();

    if (!TDFOSSIL && argc > 2) {
        int32_t irq = TDParseLong(argv[2]);
        if (irq < 0 || irq > 15) TDStartupFailure("\xfe ERROR: Invalid Nonstandard IRQ!\x07\x07\n");
        TDNonStandardIRQ = int16_t(irq);
    }

    // A remote call on a port with nothing connected would wait minutes for
    // every byte: the sysop is told what to set instead.
    if (!TDFOSSIL && TDBaudRate != 0 && TDSerialPort >= 1 && TDSerialPort <= 4 && !pc_com_connected(TDSerialPort)) {
        char message[96];
        std::snprintf(message, sizeof message, "\xfe ERROR: COM%d is not connected: set PC_COM%d!\x07\x07\n",
                      TDSerialPort, TDSerialPort);
        TDStartupFailure(message);
    }

    TDCommOpen(TDSerialPort);
    TDCommSetPort(TDLockedBaudRate ? TDLockedBaudRate : TDBaudRate, 8, 0, 1);

    pc_atexit(TDExitHandler);

    PCTime now;
    pc_gettime(&now);
    timeonh = now.hour;
    timeonm = now.minute;
    timeons = now.second;

    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    TDUpdateStatusLine();
}

void TDExitHandler(void) {
    TDSetColor(7, 0);
    // The wait lets the last output leave; a line that is gone has nothing
    // more to take.
    if (TDLocalCall() || TDCommIsCarrier()) pc_delay(1000);
    TDCommClose();
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
}
