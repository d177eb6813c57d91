// Files as whole things: renamed, measured, a directory's entries listed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dos.h"
#include "machine.h"
#include "pc.h"

using pc::machine;

int pc_rename(const char* from, const char* to) {
    pc::Machine& m = machine();
    return std::rename(pc::resolve_dos_path(m, from).c_str(), pc::resolve_dos_path(m, to).c_str()) == 0 ? 0 : -1;
}

long pc_file_size(const char* dospath) {
    struct stat st {};
    if (::stat(pc::resolve_dos_path(machine(), dospath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return long(st.st_size);
}

int pc_dir_list(const char* dospath, void (*each)(const char* name, long size, int is_dir, void* data), void* data) {
    std::string dir = pc::resolve_dos_path(machine(), dospath);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return -1;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    int given = 0;
    for (const std::string& name : names) {
        std::string path = dir;
        path += '/';
        path += name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        if (!is_dir && !S_ISREG(st.st_mode)) continue;  // a FIFO or a device is no file of the door's
        each(name.c_str(), is_dir ? 0 : long(st.st_size), is_dir ? 1 : 0, data);
        ++given;
    }
    return given;
}
