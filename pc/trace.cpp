/*
 * Turns a list of words into a set of trace bits and writes trace lines to one stream. start_trace
 * opens that stream, g_out, before it stores the bits in g_tracing, which PC_TRACE tests before it
 * calls trace_line.
 */
#include "trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "settings.h"

namespace pc {

unsigned g_tracing = 0;

namespace {

FILE* g_out = nullptr;

struct Word {
    const char* name;
    unsigned kinds;
};
constexpr Word kWords[] = {
    {"services", kTraceServices},
    {"ports", kTracePorts},
    {"polls", kTracePolls},
    {"waits", kTraceWaits},
    {"all", kTraceServices | kTracePorts | kTracePolls | kTraceWaits},
};

const char* name_of(Trace what) {
    switch (what) {
        case kTraceServices: return "service";
        case kTracePorts: return "port";
        case kTracePolls: return "poll";
        case kTraceWaits: return "wait";
    }
    return "?";
}

}  // namespace

unsigned parse_trace(const std::string& value) {
    unsigned kinds = 0;
    size_t start = 0;
    // The <= lets an empty word at the end be looked at too, so "" and "ports," are refused as
    // unknown kinds. "ports,waits" gives 2 | 8 = 10.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string word = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const Word& w : kWords)
            if (word == w.name) {
                kinds |= w.kinds;
                known = true;
            }
        if (!known)
            throw SettingError("PC_TRACE", "unknown kind '" + word + "' (use services, ports, polls, waits or all)");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return kinds;
}

void start_trace(unsigned kinds, const std::string& path) {
    // A second start closes the earlier file, but standard error belongs to the whole process and
    // stays open.
    if (g_out && g_out != stderr) std::fclose(g_out);
    g_out = stderr;
    if (!path.empty()) {
        g_out = std::fopen(path.c_str(), "a");
        if (!g_out) throw SettingError("PC_TRACE_FILE", "cannot open " + path + ": " + std::strerror(errno));
        // Line buffering hands each line over as it ends, so the last ones survive a crash.
        setvbuf(g_out, nullptr, _IOLBF, 0);
    }
    g_tracing = kinds;
}

void trace_line(Trace what, const char* format, ...) {
    // Null before the first start and after a failed open.
    if (!g_out) return;
    std::fprintf(g_out, "%s: ", name_of(what));
    va_list args;
    va_start(args, format);
    std::vfprintf(g_out, format, args);
    va_end(args);
    std::fputc('\n', g_out);
}

}  // namespace pc
