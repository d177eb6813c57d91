// The caller's end of a line: a terminal emulator (libvterm) fed with what
// the door sends, optionally through a telnet client (libtelnet).
#pragma once

#include <vterm.h>

#include <string>
#include <vector>

#include "screen_view.h"

struct telnet_t;

class Caller;

// A cell of the caller's text area as the caller sees it; a BBS terminal's
// default colours are light grey on black.
struct Cell {
    uint32_t ch;
    int fg, bg;
    bool bold;
};
// Rows 1-23, the last two cells of row 23 left out (a repaint skips them).
std::vector<Cell> caller_cells(const Caller& c);
bool same(const std::vector<Cell>& a, const std::vector<Cell>& b);
// Where two screens differ first, for a failure message.
std::string first_difference(const std::vector<Cell>& a, const std::vector<Cell>& b);

class Caller {
   public:
    // A terminal as callers have them: an ANSI-BBS terminal (one byte, one
    // character; a clear homes the cursor), or an xterm-like one (a clear
    // does not home), which may speak UTF-8. Either answers the door's
    // cursor-position requests.
    enum class Kind { AnsiBbs, Xterm, XtermUtf8 };
    Caller(int fd, bool telnet, Kind kind = Kind::AnsiBbs);
    ~Caller();

    void send(const std::string& bytes);
    bool wait_for(const std::string& text, int timeout_ms = 10000);
    // Reads until these bytes have come (after telnet decoding) at or
    // after the offset `from` of received().
    bool wait_for_bytes(const std::string& bytes, size_t from, int timeout_ms = 10000);
    // Reads until `gone` has come (a transfer's output, say) and left the
    // screen again (drawn afresh after it), and `then` shows.
    bool wait_for_redraw(const std::string& gone, const std::string& then, int timeout_ms = 10000);
    // Reads on until the line ends or has been quiet for quiet_ms.
    void read_on(int quiet_ms);
    std::string row(int r) const { return view_.row(r); }  // 1-based
    std::string screen() const { return view_.screen(); }
    VTermScreenCell cell(int r, int c) const { return view_.cell(r, c); }  // 1-based
    VTermPos cursor() const { return view_.cursor(); }                     // 0-based, as libvterm gives it
    const std::string& received() const { return data_; }                  // after telnet decoding
    const std::string& wire() const { return wire_; }                      // as it came
    void hang_up();
    // Called by the telnet layer.
    void decoded(const char* p, size_t n);
    void to_wire(const char* p, size_t n);

   private:
    bool pump(int timeout_ms);
    int fd_;
    telnet_t* telnet_ = nullptr;
    ScreenView view_;
    std::string data_, wire_;
};

// rz -b -y in dir, started once the caller has seen the first ZMODEM header
// after byte `from`, on a socketpair of its own relayed to the line until rz
// ends; with telnet, the relay is the terminal's telnet client (IAC IAC is
// FFh, a command left out; FFh from rz is sent doubled). rz's exit code,
// -2 when no header came within 15 s.
int receive_with_rz(Caller& caller, int line, const std::string& dir, size_t from, bool telnet = false);
