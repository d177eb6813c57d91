// The configuration and the drop-file readers: the first byte picks the BBS
// type, the rest is the drop file (for PCB: PCBOARD.SYS, then USERS). Every
// string field stays within its 80 characters, whatever the file.
#include <cstring>

#include "fuzz.h"

namespace {
struct Type {
    const char* keyword;
    const char* file;
};
constexpr Type kTypes[] = {{"GAP", "DOOR.SYS"},      {"PCB", "PCBOARD.SYS"},  {"SF", "SFDOORS.DAT"},
                           {"RBBS", "DORINFO1.DEF"}, {"WC", "CALLINFO.BBS"},  {"TRIBBS", "TRIBBS.SYS"},
                           {"WWIV", "CHAIN.TXT"},    {"DOOR32", "DOOR32.SYS"}};
}  // namespace

// DOOR32.SYS's second line is a descriptor the door was handed: whatever
// number the input holds there becomes the harness's own line.
std::string with_handle_of_the_harness(std::string drop) {
    size_t first = drop.find('\n');
    if (first == std::string::npos) return drop;
    size_t second = drop.find('\n', first + 1);
    size_t end = second == std::string::npos ? drop.size() : second;
    std::string handle = drop.substr(first + 1, end - first - 1);
    bool number = handle.find_first_of("0123456789") != std::string::npos;
    if (!number) return drop;
    return drop.substr(0, first + 1) + std::to_string(fuzz::line_fd()) + drop.substr(end);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Type& t = kTypes[data[0] % 8];
    fuzz::fresh();
    std::string cfg = std::string(t.keyword) + "\n" + fuzz::scratch() + "\nBoard\nSysop\n0\n";
    fuzz::write_file("door.cfg", reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
    size_t split = size > 129 && t.file == std::string("PCBOARD.SYS") ? 129 : size;
    if (t.file == std::string("DOOR32.SYS")) {
        std::string drop = with_handle_of_the_harness(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        fuzz::write_file(t.file, reinterpret_cast<const uint8_t*>(drop.data()), drop.size());
    } else {
        fuzz::write_file(t.file, data + 1, split - 1);
    }
    if (split < size) fuzz::write_file("USERS", data + split, size - split);
    std::string arg0 = "quibra", arg1 = fuzz::scratch() + "/door.cfg";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    td_argc = 2;
    td_argv = argv;
    fuzz::run([] { TDReadConfig(); });
    for (const char* f : {TDUserName, TDAlias, TDCityState, TDPhoneNumber, TDBBSName, TDSysopName})
        fuzz::check(std::strlen(f) <= 80, "a string field holds at most 80 characters");
    return 0;
}
