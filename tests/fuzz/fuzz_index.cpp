// The directory index and a file list: the menu and the list pages read
// them, the caller choosing the first directory and leaving each page. The
// door ends or waits for a key within a bounded number of waits.
#include <cstring>

#include "fuzz.h"
#include "idle_hook.h"
#include "quibra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The index, a NUL, the list.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t index_size = nul ? size_t(nul - data) : size;
    fuzz::fresh();
    UIInitialize();
    fuzz::write_file("quibra.idx", data, index_size);
    fuzz::InScratch here;
    quibra::index = pc_fopen("quibra.idx", "rt");
    if (!quibra::index) return 0;
    int waits = 0;
    // A for the first directory, then X at every prompt.
    IdleHook keys([&waits] {
        fuzz::check(++waits < 2000, "the menu and the lists wait for keys, never loop");
        if (pc::machine().keyboard.empty()) pc::machine().keyboard.push(pc::key_for_char(waits == 1 ? 'a' : 'x'));
    });
    quibra::count = quibra::maxfiles = quibra::lines = 0;
    fuzz::run([&] {
        quibra::option = '!';
        quibra::header();
        quibra::showdirs();
        if (quibra::option == 'X') return;
        std::string list(reinterpret_cast<const char*>(nul ? nul + 1 : data + size), nul ? size - index_size - 1 : 0);
        PCFile* f = quibra::open_list();
        if (f) pc_fclose(f);
        fuzz::write_file(quibra::listfile, reinterpret_cast<const uint8_t*>(list.data()), list.size());
        quibra::file_desc = quibra::open_list();
        if (!quibra::file_desc) return;
        quibra::count = quibra::maxfiles = 0;
        quibra::listing();
    });
    if (quibra::file_desc) pc_fclose(quibra::file_desc);
    quibra::file_desc = nullptr;
    pc_fclose(quibra::index);
    quibra::index = nullptr;
    return 0;
}
