// The machine's settings, read once from the environment at start.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pc {

enum class ConsoleKind { Terminal, None };
enum class Adapter { VGA, EGA, CGA, MDA };

// What the caller's terminal speaks: code page 437 bytes, UTF-8, or found
// out when the line comes up.
enum class Charset { Cp437, Utf8, Auto };

struct LineSpec {
    enum Kind { None, Tty, Fd, Stdio, Listen, Connect, Pty } kind = None;
    std::string path;  // tty device (empty: fd is an open device), pty link
    int fd = -1;
    std::string host;
    int port = 0;
    bool telnet = false;
    bool rlogin = false;  // fd: or stdio that starts with an RLogin hand-off
    bool proxy = false;   // and before it a PROXY protocol header (a balancer's)
    Charset charset = Charset::Cp437;
    std::string source;  // the setting that named it, for its messages
};

// Parses a PC_COMn value; throws SettingError naming the variable.
LineSpec parse_line_spec(const std::string& variable, const std::string& value);

// The multitasking host the machine answers as.
struct Host {
    bool desqview = false;
    uint8_t windows_al = 0x00;  // answer of int 2Fh AX=1600h
    int dos_major = 5, dos_minor = 0;
};

struct Settings {
    ConsoleKind console = ConsoleKind::None;
    bool virtual_clock = false;
    int virtual_start = -1;  // second of the day; -1: the real time of day
    int keys_fd = -1;
    std::string screen_path;
    std::string attach_path;  // PC_ATTACH: where a sysop attaches
    Host host;
    Adapter adapter = Adapter::VGA;
    int video_mode = 3;                  // mode at power-on
    std::map<char, std::string> drives;  // drive letter -> host directory
    LineSpec lines[4];                   // COM1 to COM4
    int uart_irq[4] = {4, 3, 4, 3};      // the interrupt line of each
    bool fossil = false;
    bool warn = false;            // PC_WARN: the caller is warned before the time or the idle limit ends the call
    bool handover_telnet = true;  // PC_DOOR32_SOCKET: a socket handed over speaks telnet
    bool console_chosen = false;  // PC_CONSOLE was given
    bool console_on_tty = false;  // the console is /dev/tty, not stdin and stdout
    unsigned trace = 0;           // PC_TRACE: the kinds traced (trace.h)
    std::string trace_path;       // PC_TRACE_FILE; empty: standard error
};

// A bad setting: the variable's name and what is wrong with it.
struct SettingError : std::runtime_error {
    SettingError(const std::string& variable, const std::string& why) : std::runtime_error(variable + ": " + why) {}
};

// Reads the settings from the environment; throws SettingError. A line
// given on the command line (give_line) stands in place of its PC_COMn.
Settings settings_from_environment();
void give_line(int n, const LineSpec& spec);
std::vector<int> given_line_fds();  // the descriptors of the lines given on the command line

}  // namespace pc
