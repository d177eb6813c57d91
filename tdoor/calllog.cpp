// The log of calls: one line per event, each with the date and time, the
// node and the caller's name, appended whole so that several nodes can
// share one file. The caller's password is never read, so never written.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit.h"

namespace {

PCFile* logfile = nullptr;
const char* end_reason = nullptr;
char log_path[TD_PATH];
bool write_failed = false;  // the sysop has been told once

void note_write_failure() {
    if (write_failed) return;
    write_failed = true;
    char note[TD_MESSAGE];
    std::snprintf(note, sizeof note, "The call log %s cannot be written: lines of this call are missing from it",
                  TDShown(log_path));
    TDSysopNote(note);
}

}  // namespace

void TDLogOpen(const char* path) {
    if (!path || !*path) return;
    if (logfile) pc_fclose(logfile);
    logfile = pc_fopen(path, "ab");
    std::snprintf(log_path, sizeof log_path, "%s", path);
    write_failed = false;
    if (!logfile) {
        char note[TD_MESSAGE];
        std::snprintf(note, sizeof note, "The call log %s cannot be opened: the door goes on without it",
                      TDShown(path));
        TDSysopNote(note);
    }
}

void TDLog(const char* format, ...) {
    if (!logfile) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PCDate d;
    PCTime t;
    pc_getdate(&d);
    pc_gettime(&t);
    char line[TD_MESSAGE];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d node %d %s: %s\n", d.year, d.month, d.day, t.hour,
                  t.minute, t.second, TDNode, TDUserName[0] ? TDShown(TDUserName) : "-", text);
    // One write of the whole line: nodes sharing the file never mix lines.
    bool written = pc_fputs(line, logfile) >= 0;
    if (pc_fflush(logfile) != 0 || !written) note_write_failure();
}

void TDEndReason(const char* reason) {
    if (!end_reason) end_reason = reason;
}

void TDLogEnd(void) {
    if (!logfile) return;
    const char* reason = end_reason;
    if (pc_hangup_signalled() && (!reason || !std::strcmp(reason, "carrier lost"))) reason = "signal";
    TDLog("call ends: %s, exit code %d", reason ? reason : "carrier lost", pc_exit_status());
    pc_fclose(logfile);
    logfile = nullptr;
}

void TDResetLog(void) {
    if (logfile) pc_fclose(logfile);
    logfile = nullptr;
    end_reason = nullptr;
}
