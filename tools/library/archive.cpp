// quibra-library scan: an archive as folders of its text members (see
// archive.h).
#include "archive.h"

#include <algorithm>

#include "archives.h"

namespace scan {

bool read_archive(const std::string& host, const std::string& where, std::vector<ArchiveFolder>& out,
                  const Report& report) {
    std::vector<pc::archive::Member> members;
    bool damaged = false;
    std::string why;
    if (!pc::archive::list(host, members, true, damaged, why)) return false;
    if (damaged) {
        // The member it broke off in, and what would follow: one line.
        std::string at;
        if (!members.empty() && members.back().fault.rfind("damaged", 0) == 0) {
            at = " in '" + shown(members.back().path) + "'";
            members.pop_back();
        }
        report(where, 0, "is damaged" + at + " (" + why + "); what follows is left out");
    }
    std::map<std::string, ArchiveFolder> by_sub;
    by_sub[""];
    for (const pc::archive::Member& m : members) {
        if (!m.fault.empty()) {
            report(where, 0, "'" + shown(m.path) + "': " + m.fault + "; left out");
            continue;
        }
        if (m.folder) continue;
        size_t slash = m.path.rfind('/');
        std::string sub = slash == std::string::npos ? "" : m.path.substr(0, slash);
        std::string name = m.path.substr(slash == std::string::npos ? 0 : slash + 1);
        const char* fault = name_fault(name);
        for (size_t at = 0; !fault && at < sub.size();) {
            size_t end = std::min(sub.find('/', at), sub.size());
            fault = name_fault(std::string_view(sub).substr(at, end - at), true);
            at = end + 1;
        }
        if (fault) {
            report(where, 0, "'" + shown(m.path) + "' " + fault + "; left out");
            continue;
        }
        ArchiveFolder& f = by_sub[sub];
        if (sub.empty() && lower(name) == "file_id.diz") {
            for (const std::string& line : lines_of(m.head))
                if (std::string p = plain(line); !p.empty()) {
                    f.title = {p, where + ":" + m.path, 0};
                    break;
                }
            continue;
        }
        if (!is_text(m.head, m.size)) continue;
        f.names.push_back(name);
        if (Described first = first_line(m.head, m.size, utf8_head(m.head, m.head.size() >= m.size));
            !first.text.empty())
            f.own[name] = {first.text, where + ":" + m.path, first.line};
    }
    for (auto& [sub, f] : by_sub) {
        if (f.names.empty()) continue;
        std::sort(f.names.begin(), f.names.end());
        f.sub = sub;
        out.push_back(std::move(f));
    }
    return true;
}

}  // namespace scan
