// A door with names of its own that the kit has, or had, inside: a global
// base and gline, functions help and chat. Built by tests/kit_install on
// the installed kit, shared and fully static; after a call of the kit's
// (start-up, output, a key) its own are as it set them, or it ends with 3.
#include <quibra/tdoor.h>

#include <cstring>

int base = 10;
long gline = 0;
int help(void) { return 42; }
int chat(int times) { return times * 2; }

int main(int argc, char** argv) {
    std::strcpy(TDDoorName, "Own Names 1.0");
    TDInitialize(argc, argv);
    TDPrintf("Hello, %s. Kit %s, headers %d.\n", TDUserName, TDKitVersion(), QUIBRA_KIT_VERSION);
    TDGetch();
    bool own = base == 10 && gline == 0 && help() == 42 && chat(2) == 4;
    TDPrintf("own names %s\n", own ? "untouched" : "overwritten");
    TDEndReason("caller's choice");
    pc_exit(own ? 0 : 3);
}
