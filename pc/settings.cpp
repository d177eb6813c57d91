#include "settings.h"

#include "trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

bool parse_int(const std::string& s, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < 0 || v > 65535) return false;
    out = int(v);
    return true;
}

int parse_time_of_day(const std::string& s) {
    int h, m, sec;
    char tail;
    if (std::sscanf(s.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &tail) != 3) return -1;
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return -1;
    return h * 3600 + m * 60 + sec;
}

void read_console(Settings& s) {
    const char* v = env("PC_CONSOLE");
    if (!v) {
        s.console = (isatty(0) && isatty(1)) ? ConsoleKind::Terminal : ConsoleKind::None;
        return;
    }
    s.console_chosen = true;
    if (!std::strcmp(v, "terminal")) {
        s.console = ConsoleKind::Terminal;
    } else if (!std::strcmp(v, "none")) {
        s.console = ConsoleKind::None;
    } else {
        throw SettingError("PC_CONSOLE", std::string("unknown console '") + v + "' (use terminal or none)");
    }
}

void read_clock(Settings& s) {
    const char* v = env("PC_CLOCK");
    if (!v || std::strcmp(v, "real") == 0) return;
    std::string text = v;
    if (text == "virtual" ||
        (text.rfind("virtual@", 0) == 0 && (s.virtual_start = parse_time_of_day(text.substr(8))) >= 0)) {
        s.virtual_clock = true;
    } else {
        throw SettingError("PC_CLOCK", "bad value '" + text + "' (use real, virtual or virtual@HH:MM:SS)");
    }
}

void read_keys(Settings& s) {
    const char* v = env("PC_KEYS");
    if (!v) return;
    std::string text = v;
    if (text.rfind("fd:", 0) != 0 || !parse_int(text.substr(3), s.keys_fd))
        throw SettingError("PC_KEYS", "bad value '" + text + "' (use fd:N)");
    if (fcntl(s.keys_fd, F_GETFD) < 0)
        throw SettingError("PC_KEYS", "descriptor " + std::to_string(s.keys_fd) + " is not open");
}

void read_host(Settings& s) {
    const char* v = env("PC_HOST");
    if (!v || !std::strcmp(v, "dos")) return;
    std::string text = v;
    unsigned al = 0;
    int major = 0, minor = 0;
    char tail;
    if (text == "desqview") {
        s.host.desqview = true;
    } else if (text == "windows") {
        s.host.windows_al = 0x03;
    } else if (std::sscanf(text.c_str(), "windows:%2x%c", &al, &tail) == 1) {
        s.host.windows_al = uint8_t(al);
    } else if (text == "os2") {
        s.host.dos_major = 20;
    } else if (std::sscanf(text.c_str(), "os2:%d.%d%c", &major, &minor, &tail) == 2 && major >= 20 && minor >= 0 &&
               minor < 100) {
        s.host.dos_major = major;
        s.host.dos_minor = minor;
    } else {
        throw SettingError("PC_HOST",
                           "unknown host '" + text + "' (use dos, desqview, windows, windows:XX, os2 or os2:20.NN)");
    }
}

void read_adapter(Settings& s) {
    const char* v = env("PC_VIDEO");
    if (!v) return;
    // clang-format off
    static const struct { const char* name; Adapter adapter; int mode; } kinds[] = {
        {"vga", Adapter::VGA, 3}, {"ega", Adapter::EGA, 3}, {"cga", Adapter::CGA, 3},
        // clang-format on
        {"mda", Adapter::MDA, 7},
        {"vga:40", Adapter::VGA, 1},
        {"vga:mono", Adapter::VGA, 7},
    };
    for (const auto& k : kinds)
        if (!std::strcmp(v, k.name)) {
            s.adapter = k.adapter;
            s.video_mode = k.mode;
            return;
        }
    throw SettingError("PC_VIDEO",
                       std::string("unknown adapter '") + v + "' (use vga, ega, cga, mda, vga:40 or vga:mono)");
}

void read_drives(Settings& s) {
    for (char d = 'A'; d <= 'Z'; ++d) {
        char name[] = "PC_DRIVE_X";
        name[9] = d;
        if (const char* v = env(name)) {
            struct stat st {};
            if (v[0] != '/') throw SettingError(name, std::string("not an absolute directory '") + v + "'");
            if (::stat(v, &st) != 0 || !S_ISDIR(st.st_mode))
                throw SettingError(name, std::string("no such directory '") + v + "'");
            s.drives[d] = v;
        }
    }
}

// A controlling terminal that is not standard input. (/dev/tty names the
// controlling terminal but is a device of its own: only the terminal knows
// whether it is the session's.)
bool other_controlling_terminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return tcgetsid(0) < 0;
}

LineSpec g_given_lines[4];  // from the command line, before the machine boots

void read_lines(Settings& s) {
    for (int n = 0; n < 4; ++n) {
        std::string name = "PC_COM" + std::to_string(n + 1);
        if (g_given_lines[n].kind != LineSpec::None) s.lines[n] = g_given_lines[n];
        else if (const char* v = env(name.c_str())) s.lines[n] = parse_line_spec(name, v);
        std::string irq_name = name + "_IRQ";
        if (const char* v = env(irq_name.c_str())) {
            int irq;
            if (!parse_int(v, irq) || irq < 1 || irq > 15 || irq == 2)
                throw SettingError(irq_name, std::string("bad value '") + v + "' (use an IRQ line 1-15 other than 2)");
            s.uart_irq[n] = irq;
        }
    }
    if (const char* v = env("PC_DOOR32_SOCKET")) {
        if (std::strcmp(v, "raw") == 0) s.handover_telnet = false;
        else if (std::strcmp(v, "telnet") != 0)
            throw SettingError("PC_DOOR32_SOCKET", std::string("bad value '") + v + "' (use telnet or raw)");
    }
    if (const char* v = env("PC_FOSSIL")) {
        if (std::strcmp(v, "1") == 0) s.fossil = true;
        else if (std::strcmp(v, "0") != 0)
            throw SettingError("PC_FOSSIL", std::string("bad value '") + v + "' (use 1 or 0)");
    }
    if (const char* v = env("PC_WARN")) {
        if (std::strcmp(v, "1") == 0) s.warn = true;
        else if (std::strcmp(v, "0") != 0)
            throw SettingError("PC_WARN", std::string("bad value '") + v + "' (use 1 or 0)");
    }
    bool stdio = false;
    for (const LineSpec& l : s.lines) stdio = stdio || l.kind == LineSpec::Stdio;
    if (stdio) {
        // Standard input and output are the caller's; the sysop's screen is
        // the controlling terminal when that is another device.
        s.console_on_tty = true;
        if (!s.console_chosen) s.console = other_controlling_terminal() ? ConsoleKind::Terminal : ConsoleKind::None;
    }
}

}  // namespace

void give_line(int n, const LineSpec& spec) { g_given_lines[n] = spec; }

std::vector<int> given_line_fds() {
    std::vector<int> fds;
    for (const LineSpec& l : g_given_lines) {
        if (l.kind == LineSpec::Stdio) fds.insert(fds.end(), {0, 1});
        if (l.kind == LineSpec::Fd) fds.push_back(l.fd);
    }
    return fds;
}

Settings settings_from_environment() {
    Settings s;
    read_console(s);
    read_clock(s);
    read_keys(s);
    if (const char* v = env("PC_SCREEN")) {
        // A file the door may replace: in a directory that is there, and not
        // a directory itself.
        std::string path = v;
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw SettingError("PC_SCREEN", "no such directory '" + dir + "'");
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw SettingError("PC_SCREEN", "'" + path + "' is a directory");
        s.screen_path = path;
    }
    if (const char* v = env("PC_ATTACH")) s.attach_path = v;
    if (const char* v = env("PC_TRACE")) s.trace = parse_trace(v);
    if (const char* v = env("PC_TRACE_FILE")) {
        s.trace_path = v;
        if (!s.trace) throw SettingError("PC_TRACE_FILE", "set without PC_TRACE");
    }
    read_host(s);
    read_adapter(s);
    read_drives(s);
    read_lines(s);
    return s;
}

}  // namespace pc
