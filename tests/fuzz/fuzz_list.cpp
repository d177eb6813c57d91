// The door's list reader (read_list_entry) over a list of any bytes: each
// entry a name of at most 255 characters without a blank and a description
// of at most 19, both ended; lines that only grow; and an end, never a
// loop (each entry takes at least one byte).
#include <cstring>

#include "fuzz.h"
#include "quibra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = [] {
        fuzz::fresh();
        return true;
    }();
    (void)booted;
    fuzz::write_file("a.lst", data, size);
    fuzz::InScratch here;
    PCFile* f = pc_fopen("a.lst", "rt");
    if (!f) return 0;
    quibra::LibraryFile in{f, 1};
    quibra::ListEntry e;
    size_t entries = 0;
    int last_line = 0;
    while (quibra::read_list_entry(in, e)) {
        fuzz::check(++entries <= size, "every entry takes a byte of the list");
        size_t name = strnlen(e.name, sizeof e.name), desc = strnlen(e.desc, sizeof e.desc);
        fuzz::check(name < sizeof e.name && name <= size_t(quibra::kNameLen), "a name is ended, within 255");
        fuzz::check(desc < size_t(quibra::kDescLen), "a description is ended, within 19");
        fuzz::check(int(name) <= e.name_len && int(desc) <= e.desc_len, "the lengths count what is kept");
        fuzz::check(std::strpbrk(e.name, " \t\r\n\v\f") == nullptr, "a name holds no blank");
        fuzz::check(std::strchr(e.desc, '\n') == nullptr, "a description is one line");
        fuzz::check(e.line >= last_line && e.line >= 1, "lines only grow");
        last_line = e.line;
    }
    pc_fclose(f);
    return 0;
}
