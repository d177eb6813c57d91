// The transfer batch file: "sendfile.bat" run with the port, the connect
// rate and the file (or "@" and the download list) as its three arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "quibra.h"

namespace quibra {

namespace {

// A download in the log when its transfer has ended: what it sent and
// how the transfer program ended.
std::string logged_names;
void log_download(int result) {
    char how[48];
    if (result == PC_SPAWN_CALL_LOST) std::snprintf(how, sizeof how, "carrier lost");
    else if (result == PC_SPAWN_TIME_LIMIT) std::snprintf(how, sizeof how, "time used");
    else if (result == PC_SPAWN_STOPPED) std::snprintf(how, sizeof how, "sysop");
    else if (result == -1) std::snprintf(how, sizeof how, "not run");
    else std::snprintf(how, sizeof how, "exit code %d", result);
    TDLog("downloads %s, %s", logged_names.c_str(), how);
}

void run_sendfile(const std::string& third, const std::string& names) {
    // A call that runs as a local one has no line to send on: 0 0, whatever
    // the drop file said.
    bool local = TDLocalCall();
    std::string port = std::to_string(local ? 0 : TDSerialPort);
    std::string rate = std::to_string(local ? 0L : long(TDBaudRate));
    const char* args[] = {port.c_str(), rate.c_str(), third.c_str(), nullptr};
    logged_names = names;
    int result = TDRunProgram("sendfile.bat", args, log_download);
    if (result == -1) {
        TDSysopNote(TDFileExists("sendfile.bat") ? "sendfile.bat cannot be run: downloads are off"
                                                 : "sendfile.bat is not in the door's directory: downloads are off");
        TDSetColor(12, 0);
        TDPrintf("\nDownloads are not available right now");
        pc_sleep(2);
    }
    // A call lost meanwhile ends at the next key wait, as any hang-up does.
}

}  // namespace

// What run_sendfile finds when a caller downloads.
void check_transfer(void) {
    if (pc_dir_exists("sendfile.bat"))
        TDCheckReport("sendfile.bat", 0, 0, "a directory, not a script: downloads would be off");
    else if (!TDFileExists("sendfile.bat"))
        TDCheckReport("sendfile.bat", 0, 0, "not found in %s: downloads would be off", host_path(".").c_str());
}

namespace {

char list_name[32];  // the list written last
bool list_is_own;    // named after this door's process, removed after use

}  // namespace

const char* download_list_name(void) {
    if (list_name[0]) return list_name;
    // Each node of a board keeps its own list while its transfer runs.
    static char name[24];
    if (TDNode > 1) std::snprintf(name, sizeof name, "dlbatch%d.lst", TDNode);
    else std::snprintf(name, sizeof name, "dlbatch.lst");
    return name;
}

PCFile* open_download_list(void) {
    // The node's list, held while its transfer runs; when another door
    // holds it (drop files without a node number, or one node number twice)
    // a list of this door's own.
    list_name[0] = 0;
    list_is_own = false;
    std::snprintf(list_name, sizeof list_name, "%s", download_list_name());
    int busy = 0;
    PCFile* f = pc_fopen_exclusive(list_name, &busy);
    if (!f && busy) {
        std::snprintf(list_name, sizeof list_name, "dlbatch-%d.lst", pc_process_id());
        list_is_own = true;
        f = pc_fcreate_exclusive(list_name);
    }
    if (!f) download_list_unwritable();
    return f;
}

bool write_download_list(PCFile* f, const std::vector<std::string>& paths) {
    bool written = true;
    for (const std::string& p : paths) written = pc_fputs((p + "\n").c_str(), f) >= 0 && written;
    written = pc_fflush(f) == 0 && written;
    if (!written) download_list_unwritable();
    return written;
}

void download_list_unwritable(void) {
    // A read-only directory, a full filesystem, a link where the list
    // belongs: the caller is told, the sysop is told what.
    char note[96];
    std::snprintf(note, sizeof note, "The download list %s cannot be written: no download", list_name);
    TDSysopNote(note);
    TDPrintf("\nThe download list cannot be written; please tell your sysop.\n");
    pc_sleep(2);
}

void close_download_list(PCFile* f) {
    pc_fclose(f);
    if (list_is_own) pc_remove(list_name);
    list_is_own = false;
    list_name[0] = 0;
}

std::string host_path(const char* dospath) {
    char buf[4096];
    if (pc_host_path(dospath, buf, sizeof buf) != 0) return dospath;
    return buf;
}

std::string disk_path(const char* dospath) {
    char buf[4096];
    if (pc_file_on_disk(dospath, buf, sizeof buf) != 0) return dospath;
    return buf;
}

void send_file(const char* dospath) {
    const char* name = dospath;
    for (const char* p = dospath; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    run_sendfile(disk_path(dospath), TDLogField(name));
}

void send_list(void) {
    std::string names;
    for (const char* l = ch2; *l; ++l) {
        if (!names.empty()) names += ' ';
        names += TDLogField(fname[*l - 'A']);
    }
    std::string list = "@";
    list += host_path(download_list_name());
    run_sendfile(list, names);
}

void reset_transfer(void) {
    list_name[0] = 0;
    list_is_own = false;
}

}  // namespace quibra
