// The log of calls: one line per event, each with the date and time, the
// node and the caller's name, appended whole so that several nodes can
// share one file; or the system log (-l syslog). UTF-8, and every field
// from a file or a caller escaped, so that nothing in one can end its line
// or pass for another field. The caller's password is never read, so
// never written.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit.h"

namespace {

PCFile* logfile = nullptr;
bool to_syslog = false;
const char* end_reason = nullptr;
char log_path[TD_PATH];
bool write_failed = false;  // the sysop has been told once
constexpr const char* kIdent = "quibra";
constexpr size_t kFieldRoom = 1536;  // 255 characters of code page 437, all escaped
constexpr size_t kEventRoom = 2048;  // a line stays well inside one write

// The length of the UTF-8 character at s (1-4), or 0 when it is not one.
size_t utf8_length(const unsigned char* s) {
    auto tail = [&](size_t n) {
        for (size_t i = 1; i < n; ++i)
            if ((s[i] & 0xC0) != 0x80) return false;
        return true;
    };
    if (s[0] < 0x80) return 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) return tail(2) ? 2 : 0;
    if (s[0] >= 0xE0 && s[0] <= 0xEF) return tail(3) && !(s[0] == 0xE0 && s[1] < 0xA0) ? 3 : 0;
    if (s[0] >= 0xF0 && s[0] <= 0xF4) return tail(4) && !(s[0] == 0xF0 && s[1] < 0x90) ? 4 : 0;
    return 0;
}

bool is_c1(const unsigned char* s) { return s[0] == 0xC2 && s[1] >= 0x80 && s[1] <= 0x9F; }

// Appends the UTF-8 text, every control code (C0, DEL, C1) and byte that is
// not UTF-8 as an escape; in quotes, " and \ escaped too.
void append_escaped(std::string& out, const char* text, bool quoted) {
    char hex[8];
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        size_t n = utf8_length(p);
        if (n == 1 && *p >= 0x20 && *p != 0x7F) {
            if (quoted && (*p == '"' || *p == '\\')) out += '\\';
            out += char(*p++);
        } else if (n == 1 && (*p == '\n' || *p == '\t' || *p == '\r')) {
            out += *p == '\n' ? "\\n" : *p == '\t' ? "\\t" : "\\r";
            ++p;
        } else if (n == 2 && is_c1(p)) {
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(p[1]));
            out += hex;
            p += 2;
        } else if (n > 1) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(*p++));
            out += hex;
        }
    }
}

// A field is written as it is when it reads back as itself: not empty, no
// blank at either end, nothing that is escaped, no ", and (for the name,
// which ": " ends) no ": ".
bool plain(const char* text, bool name) {
    size_t len = std::strlen(text);
    if (len == 0 || text[0] == ' ' || text[len - 1] == ' ' || std::strchr(text, '"')) return false;
    if (name && (std::strstr(text, ": ") || !std::strcmp(text, "-"))) return false;
    std::string escaped;
    append_escaped(escaped, text, false);
    return escaped == text;
}

std::string utf8_field(const char* utf8, bool name) {
    if (plain(utf8, name)) return utf8;
    std::string out = "\"";
    append_escaped(out, utf8, true);
    return out + '"';
}

std::string cp437_field(const char* text, bool name) {
    char utf8[kFieldRoom];
    pc_cp437_to_utf8(text, utf8, sizeof utf8);
    return utf8_field(utf8, name);
}

void note_write_failure() {
    if (write_failed) return;
    write_failed = true;
    char note[TD_MESSAGE];
    std::snprintf(note, sizeof note, "The call log %s cannot be written: lines of this call are missing from it",
                  TDShown(log_path));
    TDSysopNote(note);
}

// One line: the time (the system log has its own), the node, the name and
// the event, which is UTF-8 with its fields escaped already.
void write_event(const char* event) {
    std::string line;
    if (!to_syslog) {
        PCDate d;
        PCTime t;
        pc_getdate(&d);
        pc_gettime(&t);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", d.year, d.month, d.day, t.hour, t.minute,
                      t.second);
        line = stamp;
    }
    line += "node " + std::to_string(TDNode) + " " + (TDUserName[0] ? cp437_field(TDUserName, true) : "-") + ": ";
    append_escaped(line, event, false);  // nothing raw, whatever the event holds
    if (to_syslog) {
        pc_syslog(kIdent, line.c_str());
        return;
    }
    line += '\n';
    // One write of the whole line: nodes sharing the file never mix lines.
    bool written = pc_fputs(line.c_str(), logfile) >= 0;
    if (pc_fflush(logfile) != 0 || !written) note_write_failure();
}

// A message for the sysop with nowhere else to go: an event of the log,
// or the system log.
void sysop_message(const char* utf8) {
    if ((!logfile && !to_syslog) || write_failed) {
        pc_syslog(kIdent, utf8);
        return;
    }
    write_event(("note: " + utf8_field(utf8, false)).c_str());
}

}  // namespace

const char* TDLogField(const char* text) {
    static char fields[4][kFieldRoom];
    static int next = 0;
    char* out = fields[next];
    next = (next + 1) % 4;
    std::snprintf(out, kFieldRoom, "%s", cp437_field(text, false).c_str());
    return out;
}

void TDLogOpen(const char* path) {
    pc_con_fallback(sysop_message);
    if (!path || !*path) return;
    if (logfile) pc_fclose(logfile);
    logfile = nullptr;
    to_syslog = !std::strcmp(path, "syslog");
    std::snprintf(log_path, sizeof log_path, "%s", path);
    write_failed = false;
    if (to_syslog) return;
    logfile = pc_fopen(path, "ab");
    if (!logfile) {
        char note[TD_MESSAGE];
        std::snprintf(note, sizeof note, "The call log %s cannot be opened: the door goes on without it",
                      TDShown(path));
        TDSysopNote(note);
    }
}

void TDLog(const char* format, ...) {
    if (!logfile && !to_syslog) return;
    char text[kEventRoom];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    write_event(text);
}

void TDEndReason(const char* reason) {
    if (!end_reason) end_reason = reason;
}

void TDLogEnd(void) {
    if (!logfile && !to_syslog) return;
    const char* reason = end_reason;
    if (pc_hangup_signalled() && (!reason || !std::strcmp(reason, "carrier lost"))) reason = "signal";
    TDLog("call ends: %s, exit code %d", reason ? reason : "carrier lost", pc_exit_status());
    if (logfile) pc_fclose(logfile);
    logfile = nullptr;
    to_syslog = false;
}

void TDResetLog(void) {
    if (logfile) pc_fclose(logfile);
    logfile = nullptr;
    to_syslog = false;
    end_reason = nullptr;
}
