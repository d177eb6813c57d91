// The sysop's console: the local screen the text buffer is drawn on, its
// keyboard, and the standard output used for start-up messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "keyboard.h"

namespace pc {

struct ScreenState {
    const uint8_t* cells;        // 25 rows x 80 cells, character then attribute
    int cursor_row, cursor_col;  // 0-based
    bool cursor_visible;
};

class Console {
   public:
    virtual ~Console() = default;
    // Code page 437 bytes for the standard output (start-up messages, bell).
    virtual void write_stdout(const char* bytes, size_t n) = 0;
    // One line for the sysop (CP437), never shown to the caller.
    virtual void note(const std::string& line) = 0;
    // Draws what changed; the first call takes over the whole screen.
    virtual void present(const ScreenState& screen) = 0;
    // The descriptor to watch for keys, or -1.
    virtual int key_fd() const = 0;
    // Moves waiting keys into the keyboard buffer while it has room.
    virtual void read_keys(Keyboard& kb) = 0;
    // Gives the terminal back as it was found.
    virtual void shutdown() = 0;
    // Restores the terminal's modes from a signal handler (async-signal-safe).
    virtual void emergency_restore() = 0;
    // Lends the terminal to a child program, and takes it back with the
    // whole screen drawn again.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Draws the whole screen again at the next present (after a program
    // may have written over it).
    virtual void redraw() = 0;
    // Where a child program's standard error goes: the sysop's terminal;
    // and what becomes of what it wrote there once it has ended.
    virtual int child_stderr_fd() = 0;
    virtual void child_done(const std::string& /*program*/) {}
    // The terminal a program run on the local console uses, or -1 to keep
    // the door's own standard input and output.
    virtual int child_terminal_fd() const = 0;
};

// On the process's standard input and output, or on /dev/tty.
std::unique_ptr<Console> make_terminal_console(bool on_tty);
// No terminal: messages never go to a descriptor the test says is the
// caller's (sysop_messages.h).
std::unique_ptr<Console> make_null_console(std::function<bool(int)> callers);

// Writes the screen dump to path: the characters, then the attributes
// (screen_dump.cpp).
void write_screen_dump(const std::string& path, const uint8_t* cells);

}  // namespace pc
