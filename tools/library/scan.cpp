// quibra-library scan: quibra.idx and the lists made from folders of texts.
#include <cstdio>

#include "library.h"

int library_scan(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "quibra-library scan: not built yet\n");
    return 1;
}
