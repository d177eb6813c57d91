// What a COM port is connected to: a serial device, an inherited descriptor
// (optionally speaking telnet), standard input and output, a TCP listener
// or a pseudo-terminal. The UART and the FOSSIL driver see only this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace pc {

struct ModemLines {
    bool dcd = false, cts = false, dsr = false, ri = false;
};
static_assert(sizeof(ModemLines) == 4);

class Line {
   public:
    virtual ~Line() = default;

    // The machine it is connected to (Machine::attach_line), whose wait and
    // clock are the line's.
    void attached(DeviceHost& host) { host_ = &host; }

    // Waits for the caller where the line needs one (a listener, a
    // pseudo-terminal); the other lines are open from the start.
    virtual void open() {}

    // Every byte it receives comes through one of its watches (the machine
    // then knows when to look); a line that says no is looked at always.
    virtual bool announces_input() const { return false; }
    // Received bytes, taken one at a time from what has been read.
    virtual bool has_input() const = 0;
    virtual uint8_t take_input() = 0;

    // Bytes to send: queued, and written out when the machine flushes.
    virtual bool can_output() const = 0;
    virtual void output(uint8_t byte) = 0;
    virtual void flush() = 0;

    virtual ModemLines modem() = 0;
    // Modem lines that can change with no event on a descriptor (a serial
    // device's): the machine never sleeps longer than a second.
    virtual bool modem_lines_unwatched() const { return false; }
    virtual void set_dtr_rts(bool dtr, bool rts) = 0;
    virtual void set_rate(long bits_per_second) = 0;
    virtual void set_format(uint8_t lcr) = 0;

    // While a transfer program has the line: every byte as it is, both ways
    // (no character set, no line-end folding).
    virtual void set_transparent(bool) {}

    // The caller's terminal takes no escape sequences (so says the drop
    // file): the line sends none of its own, and a character set it would
    // have found out with one is code page 437. Before the line is opened.
    virtual void plain_terminal() {}

    // SIGHUP or SIGTERM: the call is over.
    virtual void drop_carrier() = 0;
    // At exit: closed without dropping DTR.
    virtual void close() = 0;

    // Descriptors the idle wait watches for this line.
    virtual std::vector<Watch*> watches() = 0;

    // The descriptors the caller is on (a message for the sysop never goes
    // to one of these), and the address of the far end when the line is a
    // TCP connection ("203.0.113.5:40112", "[2001:db8::1]:40112"), else "".
    virtual std::vector<int> descriptors() const { return {}; }
    virtual std::string peer() const { return {}; }
    // The caller's terminal takes UTF-8 (the line turns code page 437 into it).
    virtual bool speaks_utf8() const { return false; }

    // A door server's line (rlogin:): its start read (the client's user, the
    // server's user, the terminal type; false when it is not whole and well
    // formed within its limits), then answered (taken, or refused with the
    // line given and closed).
    virtual bool is_rlogin() const { return false; }
    virtual bool read_start(std::string fields[3]) {
        (void)fields;
        return false;
    }
    virtual void answer(const char* refusal) { (void)refusal; }
    // The caller's window as the caller's side told it last (the RLogin
    // window message, telnet's window size, a terminal's own size), waiting
    // up to wait_ms for a door server's first; false when none came.
    virtual bool window(int& rows, int& cols, int wait_ms) {
        (void)rows, (void)cols, (void)wait_ms;
        return false;
    }
    // The screen a probe of the caller's terminal measured, when it did.
    virtual bool measured_window(int& rows, int& cols) const {
        (void)rows, (void)cols;
        return false;
    }

   protected:
    DeviceHost* host_ = nullptr;
};

std::unique_ptr<Line> make_line(DeviceHost& m, const std::string& variable, const LineSpec& spec);

}  // namespace pc
