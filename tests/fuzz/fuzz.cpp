#include "fuzz.h"

#include "kit_state.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

const std::string& scratch() {
    static TempDir dir("quibra-fuzz");
    return dir.path();
}

void write_file(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream(scratch() + "/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

namespace {
int pair[2] = {-1, -1};
ino_t door_end = 0;  // the door's end, told apart from a descriptor that took its number
}  // namespace

// A new pair for each input: the door closes its end when the line it was
// given goes with the machine.
int line_fd() {
    struct stat st {};
    if (pair[0] >= 0 && ::fstat(pair[0], &st) == 0 && st.st_ino == door_end) ::close(pair[0]);
    if (pair[1] >= 0) ::close(pair[1]);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
    door_end = ::fstat(pair[0], &st) == 0 ? st.st_ino : 0;
    return pair[0];
}

void fresh() {
    pc::trap_exits(true);
    pc::Settings s;
    s.console = pc::ConsoleKind::None;
    s.virtual_clock = true;
    s.virtual_start = 12 * 3600;
    pc::boot_machine(s);
    reset_kit();
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
