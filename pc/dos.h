// DOS's view of the file system: drives, the current directory and the
// resolution of DOS paths to host paths.
#pragma once

#include <string>

namespace pc {

class Machine;

// The host path a DOS path names: \ and / both separate, a drive letter
// maps to its host directory (the root unless set), and each component that
// does not exist as written is matched without regard to case (the first
// such match in byte order). Components that match nothing are kept as
// written, so a new file can be created.
std::string resolve_dos_path(const Machine& m, const std::string& dospath);
// The current directory in DOS form ("C:\WORK\MAIN"), and changing it.
std::string dos_current_directory(const Machine& m);
bool dos_change_directory(const Machine& m, const std::string& dospath);
void dos_select_drive(Machine& m, int drive);  // 0 = A:; out of range: no change

}  // namespace pc
