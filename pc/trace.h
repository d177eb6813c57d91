// The trace channel (PC_TRACE): why the machine did what it did - service
// functions it does not handle, port accesses, the poll rule's decisions and
// every wait with its reason - one line each, to PC_TRACE_FILE or standard
// error. Off by default; a test of one word when off.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

enum Trace : unsigned {
    kTraceServices = 1,
    kTracePorts = 2,
    kTracePolls = 4,
    kTraceWaits = 8,
};

extern unsigned g_tracing;
inline bool tracing(Trace what) { return (g_tracing & what) != 0; }

// Parses a PC_TRACE value ("services,ports,polls,waits" or "all"); throws
// SettingError naming the setting for an unknown word.
unsigned parse_trace(const std::string& value);
// Starts tracing the given kinds to path (standard error when empty).
void start_trace(unsigned kinds, const std::string& path);
void trace_line(Trace what, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A service function the machine does not have: what a newcomer looks for
// first when a program does not do what it should.
#define PC_TRACE_UNHANDLED(vector, ax) \
    PC_TRACE(::pc::kTraceServices, "int %02Xh AX=%04Xh: a function the machine does not have", (vector), unsigned(ax))

}  // namespace pc

// Costs one test when the kind is off; the arguments are not evaluated.
#define PC_TRACE(what, ...)                                           \
    do {                                                              \
        if (::pc::tracing(what)) ::pc::trace_line(what, __VA_ARGS__); \
    } while (0)
