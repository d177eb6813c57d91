// Quibra: a BBS door for browsing the sysop's library of text files.
#include "quibra.h"

int main(int argc, char** argv) { quibra::run(argc, argv); }
