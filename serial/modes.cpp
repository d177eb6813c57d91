// The way each serial operation goes, decided in one place: a table of the
// operations for each mode of the line, chosen on every call in one order -
// a local call first, then a FOSSIL driver, then a port that is not open,
// then the UART. What else asks which the mode is asks the table
// (TDCommMode, TDLocalCall), so a "local" call means one thing.
#include "serial.h"

int16_t TDSerialPort = 0;
int16_t TDNonStandardIRQ = 0;
int16_t TDFOSSIL = 0;
int32_t TDBaudRate = 0;

namespace {

struct Mode {
    TDCommModeKind kind;
    int (*local)(void);  // the call runs as a local one: no line to talk over
    void (*open)(int port);
    void (*close)(void);
    void (*set_fifo)(int level);
    int (*key_pressed)(void);
    int (*getch)(void);
    void (*putch)(int c);
    void (*set_rate)(int32_t rate);
    void (*set_format)(int databits, int parity, int stopbits);
    void (*set_dtr)(int raise);
    int (*is_carrier)(void);
    void (*modem_string)(const char* s);
    void (*hang_up)(void);
};

const Mode& line_mode();

// A call without a line of its own has its carrier until SIGHUP or SIGTERM,
// which end it as a hang-up ends a remote one.
int carrier_until_signalled() { return pc_hangup_signalled() ? 0 : 1; }

int yes() { return 1; }
int no() { return 0; }

// The console's own call sends, takes and waits for nothing (no modem
// string's pauses either, no hang-up); the port it names is still opened,
// set and closed as the line's own mode does.
const Mode kConsole = {
    .kind = TD_COMM_CONSOLE,
    .local = yes,
    .open = [](int port) { line_mode().open(port); },
    .close = [] { line_mode().close(); },
    .set_fifo = [](int level) { line_mode().set_fifo(level); },
    .key_pressed = [] { return 0; },
    .getch = [] { return 0; },
    .putch = [](int) {},
    .set_rate = [](int32_t rate) { line_mode().set_rate(rate); },
    .set_format = [](int databits, int parity, int stopbits) { line_mode().set_format(databits, parity, stopbits); },
    .set_dtr = [](int) {},
    .is_carrier = carrier_until_signalled,
    .modem_string = [](const char*) {},
    .hang_up = [] {},
};

// The driver keeps its own FIFO and format.
const Mode kFossil = {
    .kind = TD_COMM_FOSSIL,
    .local = [] { return port_open ? 0 : 1; },
    .open = TDFossilOpen,
    .close = TDFossilClose,
    .set_fifo = [](int) {},
    .key_pressed = TDFossilKeyPressed,
    .getch = TDFossilGetch,
    .putch = TDFossilPutch,
    .set_rate = TDFossilSetBaudRate,
    .set_format = [](int, int, int) {},
    .set_dtr = TDFossilSetDTR,
    .is_carrier = [] { return tx_lost && port_open ? 0 : TDFossilIsCarrier(); },
    .modem_string = TDLineModemString,
    .hang_up = TDLineHangUp,
};

// A rate with no port open (port 0, say): the call runs as a local one.
const Mode kClosed = {
    .kind = TD_COMM_CLOSED,
    .local = yes,
    .open = TDUartOpen,
    .close = [] {},
    .set_fifo = TDUartSetFIFO,
    .key_pressed = TDUartKeyPressed,
    .getch = [] { return -1; },
    .putch = [](int) {},
    .set_rate = [](int32_t) {},
    .set_format = [](int, int, int) {},
    .set_dtr = [](int) {},
    .is_carrier = carrier_until_signalled,
    .modem_string = TDLineModemString,
    .hang_up = TDLineHangUp,
};

// A line given up counts as one without carrier.
const Mode kUart = {
    .kind = TD_COMM_UART,
    .local = no,
    .open = [](int) {},
    .close = TDUartClose,
    .set_fifo = TDUartSetFIFO,
    .key_pressed = TDUartKeyPressed,
    .getch = TDCommGetch8250,
    .putch = [](int c) { TDCommPutch8250(c); },
    .set_rate = TDUartSetBaudRate,
    .set_format = TDUartSetDataFormat,
    .set_dtr = TDUartSetDTR,
    .is_carrier = [] { return tx_lost ? 0 : TDUartIsCarrier(); },
    .modem_string = TDLineModemString,
    .hang_up = TDLineHangUp,
};

const Mode& line_mode() { return TDFOSSIL ? kFossil : port_open ? kUart : kClosed; }

const Mode& mode() { return TDBaudRate == 0 ? kConsole : line_mode(); }

}  // namespace

int TDCommMode(void) { return mode().kind; }
int TDLocalCall(void) { return mode().local(); }
void TDCommModemString(const char* s) { mode().modem_string(s); }
void TDHangUp(void) { mode().hang_up(); }
void TDCommOpen(int port) { mode().open(port); }
void TDCommClose(void) { mode().close(); }
void TDCommSetFIFO(int level) { mode().set_fifo(level); }
int TDCommKeyPressed(void) { return mode().key_pressed(); }
int TDCommGetch(void) { return mode().getch(); }
void TDCommPutch(int c) { mode().putch(c); }
void TDCommSetDTR(int raise) { mode().set_dtr(raise); }
int TDCommIsCarrier(void) { return mode().is_carrier(); }
void TDCommSetDataFormat(int databits, int parity, int stopbits) { mode().set_format(databits, parity, stopbits); }

void TDCommSetBaudRate(int32_t rate) {
    if (rate != 0) mode().set_rate(rate);
}
