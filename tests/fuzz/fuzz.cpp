#include "fuzz.h"

#include "kit_state.h"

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
