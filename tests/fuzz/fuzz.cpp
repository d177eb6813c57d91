#include "fuzz.h"

#include "kit_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

namespace {
struct Scratch {
    std::string dir = (std::filesystem::temp_directory_path() / ("quibra-fuzz-" + std::to_string(getpid()))).string();
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};
}  // namespace

const std::string& scratch() {
    static Scratch s;
    return s.dir;
}

InScratch::InScratch() : saved_(std::filesystem::current_path().string()) { pc_chdir(scratch().c_str()); }
InScratch::~InScratch() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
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
