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

// One argument against one option, in the forms getopt_long takes: "--line
// VALUE" and "--line=VALUE", "-c VALUE" and "-cVALUE"; a flag alone.
bool TDTakeOption(int argc, char** argv, int* i, const char* name, int takes_value, const char** value) {
    const char* a = argv[*i];
    size_t length = std::strlen(name);
    if (std::strncmp(a, name, length) != 0) return false;
    const char* rest = a + length;
    bool is_long = name[1] == '-';
    const char* attached = nullptr;
    if (*rest) {
        if (is_long && *rest == '=') attached = rest + 1;
        else if (!is_long && length == 2 && takes_value) attached = rest;
        else return false;
    }
    char message[TD_MESSAGE];
    if (!takes_value) {
        if (attached) {
            std::snprintf(message, sizeof message, "%.40s: takes no value (see --help)", name);
            bad(message);
        }
        *value = nullptr;
        return true;
    }
    if (!attached) {
        if (*i + 1 >= argc) {
            std::snprintf(message, sizeof message, "%.40s: missing its value (see --help)", name);
            bad(message);
        }
        attached = argv[++*i];
    }
    *value = attached;
    return true;
}

bool TDTakeDoorOption(int argc, char** argv, int* i) {
    for (int n = 0; n < door_option_count; ++n) {
        const TDOption& o = door_options[n];
        const char* value = nullptr;
        if (!o.name || !TDTakeOption(argc, argv, i, o.name, o.takes_value, &value)) continue;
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
