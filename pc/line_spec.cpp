// The PC_COMn settings and the line each one names.
#include <fcntl.h>

#include <cstdlib>

#include "line_stream.h"

namespace pc {

std::unique_ptr<Line> open_tty_line(const std::string& variable, const std::string& path);
std::unique_ptr<Line> adopt_tty_line(int fd);
std::unique_ptr<Line> open_listen_line(DeviceHost& m, const std::string& variable, const std::string& host, int port,
                                       bool telnet, Charset charset);
std::unique_ptr<Line> open_pty_line(DeviceHost& m, const std::string& variable, const std::string& link,
                                    Charset charset);
std::unique_ptr<Line> open_connect_line(const std::string& variable, const std::string& host, int port, bool telnet,
                                        Charset charset);
std::unique_ptr<Line> open_stdio_line(bool telnet, Charset charset);
std::unique_ptr<Line> open_rlogin_line(int in_fd, int out_fd, bool proxy, Charset charset);

namespace {

bool number(const std::string& s, int& out, int max) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6) return false;
    out = std::atoi(s.c_str());
    return out <= max;
}

}  // namespace

LineSpec parse_line_spec(const std::string& variable, const std::string& value) {
    // A door server's line: a descriptor or standard input and output that
    // start with an RLogin hand-off, code page 437 unless an option says.
    if (value.rfind("rlogin:", 0) == 0) {
        std::string rest = value.substr(7);
        bool proxy = false;
        for (size_t at; (at = rest.find(",proxy")) != std::string::npos && !proxy;) {
            size_t end = at + 6;
            if (end != rest.size() && rest[end] != ',') break;
            rest.erase(at, 6);
            proxy = true;
        }
        LineSpec spec;
        try {
            spec = parse_line_spec(variable, rest);
        } catch (const SettingError&) {
            spec.kind = LineSpec::None;
        }
        if ((spec.kind != LineSpec::Fd && spec.kind != LineSpec::Stdio) || spec.telnet)
            throw SettingError(
                variable, "bad value '" + value +
                              "' (use rlogin:fd:N or rlogin:stdio, then ,proxy and ,cp437 ,utf8 or ,auto as wanted)");
        spec.rlogin = true;
        spec.proxy = proxy;
        if (rest.find(',') == std::string::npos) spec.charset = Charset::Cp437;
        return spec;
    }
    LineSpec spec;
    spec.source = variable;
    // The line, then its options after commas: telnet, and a character set.
    std::string v = value.substr(0, value.find(','));
    bool charset_given = false;
    auto unknown = [&](const std::string& opt) {
        return SettingError(variable,
                            "unknown option '" + opt + "' in '" + value + "' (use telnet, cp437, utf8 or auto)");
    };
    for (size_t at = value.find(','); at != std::string::npos;) {
        size_t next = value.find(',', at + 1);
        std::string opt = value.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        static const struct {
            const char* name;
            Charset charset;
        } kCharsets[] = {{"cp437", Charset::Cp437}, {"utf8", Charset::Utf8}, {"auto", Charset::Auto}};
        bool known = false;
        if (opt == "telnet") {
            spec.telnet = known = true;
        }
        for (auto& c : kCharsets)
            if (opt == c.name) {
                if (charset_given)
                    throw SettingError(variable,
                                       "two character sets in '" + value + "' (use one of cp437, utf8 or auto)");
                spec.charset = c.charset;
                charset_given = known = true;
            }
        if (!known) throw unknown(opt);
    }
    auto bad = [&]() {
        return SettingError(variable, "bad value '" + value +
                                          "' (use tty:DEVICE, fd:N, stdio, listen:HOST:PORT, connect:HOST:PORT or "
                                          "pty:PATH, then ,telnet and ,cp437 ,utf8 or ,auto as wanted)");
    };
    if (v.rfind("tty:", 0) == 0 && v.size() > 4 && !spec.telnet) {
        spec.kind = LineSpec::Tty;
        spec.path = v.substr(4);
    } else if (v.rfind("fd:", 0) == 0 && number(v.substr(3), spec.fd, 65535)) {
        spec.kind = LineSpec::Fd;
    } else if (v == "stdio") {
        spec.kind = LineSpec::Stdio;
    } else if (v.rfind("listen:", 0) == 0 || v.rfind("connect:", 0) == 0) {
        bool listen = v[0] == 'l';
        size_t prefix = listen ? 7 : 8;
        size_t colon = v.rfind(':');
        if (colon < prefix || !number(v.substr(colon + 1), spec.port, 65535)) throw bad();
        spec.kind = listen ? LineSpec::Listen : LineSpec::Connect;
        spec.host = v.substr(prefix, colon - prefix);
        // An IPv6 address in brackets, as in a URL: [::1]:2323.
        if (spec.host.size() >= 2 && spec.host.front() == '[' && spec.host.back() == ']')
            spec.host = spec.host.substr(1, spec.host.size() - 2);
        if (spec.port == 0 || (!listen && spec.host.empty())) throw bad();
    } else if (v.rfind("pty:", 0) == 0 && v.size() > 4 && !spec.telnet) {
        spec.kind = LineSpec::Pty;
        spec.path = v.substr(4);
    } else {
        throw bad();
    }
    // A serial device has a terminal of its era on it; every other line
    // finds out what its caller speaks.
    if (!charset_given) spec.charset = spec.kind == LineSpec::Tty ? Charset::Cp437 : Charset::Auto;
    return spec;
}

std::unique_ptr<Line> make_line(DeviceHost& m, const std::string& variable, const LineSpec& spec) {
    switch (spec.kind) {
        case LineSpec::Tty:
            if (spec.path.empty()) return adopt_tty_line(spec.fd);  // a device the BBS handed over open
            return open_tty_line(variable, spec.path);
        case LineSpec::Fd:
            if (fcntl(spec.fd, F_GETFD) < 0)
                throw SettingError(variable, "descriptor " + std::to_string(spec.fd) + " is not open");
            if (spec.rlogin) return open_rlogin_line(spec.fd, spec.fd, spec.proxy, spec.charset);
            return std::make_unique<StreamLine>(spec.fd, spec.fd, spec.telnet, spec.charset);
        case LineSpec::Stdio:
            if (spec.rlogin) return open_rlogin_line(0, 1, spec.proxy, spec.charset);
            return open_stdio_line(spec.telnet, spec.charset);
        case LineSpec::Listen: return open_listen_line(m, variable, spec.host, spec.port, spec.telnet, spec.charset);
        case LineSpec::Connect: return open_connect_line(variable, spec.host, spec.port, spec.telnet, spec.charset);
        case LineSpec::Pty: return open_pty_line(m, variable, spec.path, spec.charset);
        case LineSpec::None: break;
    }
    return nullptr;
}

}  // namespace pc
