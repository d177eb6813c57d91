// The transfer batch file: "sendfile.bat" run with the port, the connect
// rate and the file (or "@" and the download list) as its three arguments.
#include <cstdio>
#include <string>

#include "quibra.h"

namespace quibra {

namespace {

void run_sendfile(const std::string& third) {
    // A call that runs as a local one has no line to send on: 0 0, whatever
    // the drop file said.
    bool local = TDLocalCall();
    std::string port = std::to_string(local ? 0 : TDSerialPort);
    std::string rate = std::to_string(local ? 0L : long(TDBaudRate));
    const char* args[] = {port.c_str(), rate.c_str(), third.c_str(), nullptr};
    pc_spawn("sendfile.bat", args);
}

}  // namespace

const char* download_list_name(void) {
    // Each node of a board keeps its own list while its transfer runs.
    static char name[24];
    if (TDNode > 1) std::snprintf(name, sizeof name, "dlbatch%d.lst", TDNode);
    else std::snprintf(name, sizeof name, "dlbatch.lst");
    return name;
}

std::string host_path(const char* dospath) {
    char buf[4096];
    if (pc_host_path(dospath, buf, sizeof buf) != 0) return dospath;
    return buf;
}

void send_file(const char* dospath) { run_sendfile(host_path(dospath)); }

void send_list(void) { run_sendfile("@" + host_path(download_list_name())); }

}  // namespace quibra
