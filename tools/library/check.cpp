// quibra-library check: the door's own checks of its library.
#include <cstdio>

#include "library.h"

int library_check(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "quibra-library check: not built yet\n");
    return 1;
}
