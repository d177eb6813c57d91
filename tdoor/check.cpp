// --check: the door reads its configuration, its drop file and its library
// as a call would, starts nothing, and prints what is wrong, file and line.
// Without --check the same findings are notes for the sysop.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit.h"

int16_t TDChecking = 0;
int gline_number = 0;

namespace {

int stops = 0;

// A failure of start-up as a finding: the message without its decoration
// (the 0xFE, "ERROR", the bells, the "!" that closes it, before where the
// file was looked for or at the end).
void report_failure(const char* message) {
    char text[TD_MESSAGE];
    const char* p = message;
    if (static_cast<unsigned char>(*p) == 0xFE) ++p;
    while (*p == ' ') ++p;
    if (!std::strncmp(p, "ERROR", 5)) {
        p += 5;
        if (*p == ':') ++p;
        while (*p == ' ') ++p;
    }
    size_t n = 0;
    for (; *p && n + 1 < sizeof text; ++p)
        if (*p != '\a' && *p != '\n' && !(*p == '!' && !std::strncmp(p + 1, " (in ", 5))) text[n++] = *p;
    while (n > 0 && text[n - 1] == '!') --n;
    text[n] = 0;
    TDCheckReport(gfile ? TDFileShown() : nullptr, gfile ? gline_number : 0, 1, "%s", text);
}

}  // namespace

void TDCheckReport(const char* file, int line, int stop, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char finding[1200];
    if (file && line > 0) std::snprintf(finding, sizeof finding, "%s:%d: %s", file, line, text);
    else if (file) std::snprintf(finding, sizeof finding, "%s: %s", file, text);
    else std::snprintf(finding, sizeof finding, "%s", text);
    if (stop) ++stops;
    if (!TDChecking) {
        TDSysopNote(finding);
        return;
    }
    std::strcat(finding, "\n");
    pc_con_puts(finding);
}

int TDCheckStops(void) { return stops; }

void TDResetCheck(void) {
    TDChecking = 0;
    gline_number = 0;
    stops = 0;
}

void TDCheckFailure(const char* message) {
    if (message) report_failure(message);
    if (gfile) pc_fclose(gfile);
    gfile = nullptr;
    throw TDCheckStopped{};
}

void TDCheckSession(int minutes_line) {
    const char* drop = TDFileShown();  // as messages name it
    if (TDMinutesLeft < 1)
        TDCheckReport(drop, minutes_line, 1, "%d minutes: the call would end at once", TDMinutesLeft);
    else if (TDMinutesLeft > 24 * 60)
        TDCheckReport(drop, minutes_line, 0, "%d minutes, more than a day", TDMinutesLeft);
}

void TDCheckStartup(void) {
    try {
        TDReadConfig();
    } catch (const TDCheckStopped&) {
    }
}
