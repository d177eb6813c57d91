// quibra-library scan: an archive as folders of its text members, read in
// place through the PC's own archive reading (nothing of it is written).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scan_text.h"

namespace scan {

struct ArchiveFolder {
    std::string sub;                       // "" for the archive itself, else "rules/golf" inside it
    Described title;                       // from FILE_ID.DIZ's first line (where empty when none)
    std::vector<std::string> names;        // its text members, by name
    std::map<std::string, Described> own;  // by name: each one's first line
};

using Report = std::function<void(const std::string& where, int line, const std::string& text)>;

// The folders of the archive at host (where names it in a report), each
// with its text members; a member whose name is a path out of the archive,
// absolute, with a control code, over the cap, or damaged is a line of the
// report and left out. False when host is no archive.
bool read_archive(const std::string& host, const std::string& where, std::vector<ArchiveFolder>& out,
                  const Report& report);

}  // namespace scan
