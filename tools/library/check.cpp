// quibra-library check: the door's own checks of the library in the working
// directory (quibra.idx, its directories and lists, every file they name),
// the same ones quibra --check runs.
#include <cstdio>

#include "library.h"
#include "quibra.h"

int library_check(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "quibra-library check: no arguments (it checks the library in the working directory)\n");
        return 1;
    }
    TDChecking = 1;
    quibra::check_library(true);
    return TDCheckStops() ? 1 : 0;
}
