// What the fuzz targets share: a fresh machine on the virtual clock with no
// console, a scratch directory, and the program's exits turned into
// exceptions so that one process runs it many times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit.h"
#include "machine.h"
#include "test_kit.h"

namespace fuzz {

// The directory each input's files are written in (made once, emptied).
const std::string& scratch();
void write_file(const std::string& name, const uint8_t* data, size_t size);
// The door's working directory is the scratch directory while this lives
// (the fuzzer's own, where it reads its corpus, is given back after).
struct InScratch : InDirectory {
    InScratch() : InDirectory(scratch()) {}
};
// A fresh machine and a kit in its load state, with exits trapped.
void fresh();
// A descriptor of the harness's own that a handle in an input stands for
// (one end of a socketpair; what the door sends it is thrown away), so that
// no input can hand the door the fuzzer's own descriptors.
int line_fd();
// Runs f; a ProgramExit ends it as the door would end. Open start-up files
// are closed.
template <typename F>
void run(F&& f) {
    try {
        f();
    } catch (const pc::ProgramExit&) {
    }
    if (gfile) pc_fclose(gfile);
    gfile = nullptr;
}
// Aborts (a finding) when the condition does not hold.
void check(bool holds, const char* what);

}  // namespace fuzz
