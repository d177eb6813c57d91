// quibra-library: builds and checks the door's library. The subcommands are
// a table; each lives in a file of its own.
#include <cstdio>
#include <cstring>

#include "library.h"

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

// A new subcommand needs a row here and a declaration in library.h. The usage text repeats the
// name, because usage() prints it straight after the program's name.
const Subcommand kSubcommands[] = {
    {"scan", library_scan, "scan [--dry-run] ROOT...  make quibra.idx and the lists from folders of texts"},
    {"check", library_check, "check                     report what is wrong with the library"},
    {"index", library_index, "index                     make or bring up to date the full-text index quibra.db"},
};

// Help that was asked for goes to stdout with exit code 0; a call without a subcommand gets the
// same text on stderr and 1.
void usage(FILE* to) {
    std::fprintf(to, "usage: quibra-library SUBCOMMAND [ARGUMENTS]\n");
    for (const Subcommand& s : kSubcommands) std::fprintf(to, "  quibra-library %s\n", s.usage);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 1;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return 0;
    }
    // The subcommand becomes argv[0]: for "quibra-library scan --dry-run texts", argc 4 is passed
    // on as 3.
    for (const Subcommand& s : kSubcommands)
        if (std::strcmp(argv[1], s.name) == 0) return s.run(argc - 1, argv + 1);
    std::fprintf(stderr, "quibra-library: unknown subcommand '%s' (see --help)\n", argv[1]);
    return 1;
}
