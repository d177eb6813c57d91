// The line reader shared by the configuration and drop-file readers, and
// the conversions they use.
#include <climits>
#include <cstdio>
#include <cstring>

#include "kit.h"

// The line's length is the bytes read, not where a NUL in it stands: a long
// line with a NUL is cut and its rest skipped like any other.
char* TDFileGets(PCFile* stream, char* buf, int size) {
    if (pc_feof(stream) || size <= 0) return nullptr;
    int len = 0, c = -1;
    while (len < size - 1 && (c = pc_fgetc(stream)) >= 0 && c != '\n') buf[len++] = char(c);
    if (len == 0 && c < 0) return nullptr;
    buf[len] = 0;
    if (len == size - 1) {
        // An over-long line is cut here; its rest is not the next line.
        while ((c = pc_fgetc(stream)) >= 0 && c != '\n') {
        }
    }
    return buf;
}

char* TDReadLine(void) {
    if (!TDFileGets(gfile, gline, sizeof gline)) {
        if (TDChecking) {
            TDCheckReport(TDFileShown(), 0, 1, "the file ends before line %d", gline_number + 1);
            TDCheckFailure(nullptr);
        }
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "\xfe Error reading file: %s!\n\x07\x07", TDFileShown());
        TDStartupFailure(message);
    }
    ++gline_number;
    return gline;
}

int TDFileExists(const char* path) { return pc_file_exists(path); }

const char* TDShown(const char* text) {
    static char shown[2 * TD_PATH + 1];
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n + 2 < sizeof shown; ++p) {
        if (*p < 32 || *p == 127) {
            shown[n++] = '^';
            shown[n++] = char(*p == 127 ? '?' : *p + 64);
        } else {
            shown[n++] = char(*p);
        }
    }
    shown[n] = 0;
    return shown;
}

char gwritten[2 * TD_PATH];
char td_written_dir[TD_PATH];

// The door's own console shows the file in its DOS form, upper case (the
// name looked up stays as written); a check's findings name it as written
// wherever they are printed.
const char* TDFileShown(void) {
    if ((TDChecking || !pc_con_is_terminal()) && gwritten[0]) return TDShown(gwritten);
    char dos[sizeof gfilename];
    size_t n = 0;
    for (; gfilename[n] && n + 1 < sizeof dos; ++n) dos[n] = char(TDUpper(static_cast<unsigned char>(gfilename[n])));
    dos[n] = 0;
    return TDShown(pc_con_is_terminal() ? dos : gfilename);
}

const char* TDLookedIn(void) {
    static char where[TD_PATH + 8];
    where[0] = 0;
    const char* name = gwritten[0] ? gwritten : gfilename;
    bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
    if (absolute || (!TDChecking && pc_con_is_terminal())) return where;
    char cwd[TD_PATH];
    if (pc_host_path(".", cwd, sizeof cwd) != 0) return where;
    // Its own buffer: a message shows the file's name (TDShown's) beside it.
    for (char* p = cwd; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32 || *p == 127) *p = '?';
    std::snprintf(where, sizeof where, " (in %s)", cwd);
    return where;
}

void TDStartupFailure(const char* message) {
    if (TDChecking) TDCheckFailure(message);
    pc_con_puts(message);
    pc_exit(1);
}

int32_t TDParseLong(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return int32_t(v);
}

bool TDIsDecimal(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '+' || *s == '-') ++s;
    const char* digits = s;
    while (*s >= '0' && *s <= '9') ++s;
    bool any = s > digits;
    while (*s == ' ' || *s == '\t') ++s;
    return any && !*s;
}

int16_t TDParseInt(const char* s) {
    int32_t v = TDParseLong(s);
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    return int16_t(v);
}

bool TDSameWord(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (TDUpper(static_cast<unsigned char>(*a)) != TDUpper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

void TDCopyField(char* field, const char* line) {
    std::strncpy(field, line, TD_STRING - 1);
    field[TD_STRING - 1] = 0;
}
