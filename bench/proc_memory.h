// A process's proportional set size (PSS: its private pages and its share
// of those it shares), as the kernel counts it, in kB; 0 when unreadable.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

inline double pss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double kb = 0;
    while (f >> key) {
        if (key == "Pss:") {
            f >> kb;
            return kb;
        }
        f.ignore(1 << 12, '\n');
    }
    return 0;
}
