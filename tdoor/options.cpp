// The door's own options, read by the kit's command line beside its own.
#include <cstdio>
#include <cstring>

#include "kit.h"

namespace {

const TDOption* door_options = nullptr;
int door_option_count = 0;

[[noreturn]] void bad(const char* text) {
    char message[TD_MESSAGE];
    std::snprintf(message, sizeof message, "%s\n", TDShown(text));
    pc_con_puts(message);
    pc_exit(1);
}

}  // namespace

void TDSetOptions(const TDOption* options, int count) {
    door_options = count > 0 ? options : nullptr;
    door_option_count = door_options ? count : 0;
}

bool TDTakeDoorOption(int argc, char** argv, int* i) {
    const char* a = argv[*i];
    for (int n = 0; n < door_option_count; ++n) {
        const TDOption& o = door_options[n];
        if (!o.name || std::strcmp(a, o.name) != 0) continue;
        const char* value = nullptr;
        if (o.takes_value) {
            if (*i + 1 >= argc) {
                char message[TD_MESSAGE];
                std::snprintf(message, sizeof message, "%.40s: missing its value (see --help)", a);
                bad(message);
            }
            value = argv[++*i];
        }
        if (o.given)
            if (const char* why = o.given(value)) bad(why);
        return true;
    }
    return false;
}

void TDDoorOptionsHelp(void) {
    if (!door_option_count) return;
    pc_con_puts("the door's own options:\n");
    for (int n = 0; n < door_option_count; ++n) {
        const char* help = door_options[n].help ? door_options[n].help : door_options[n].name;
        pc_con_puts(help);
        pc_con_puts("\n");
    }
}
