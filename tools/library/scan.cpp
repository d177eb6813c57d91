// quibra-library scan: quibra.idx and the lists made from folders of texts.
//
// Every folder under the roots that holds text files becomes a record of
// the index (its title from a FILES.BBS or descript.ion header, else the
// folder's name; its level from .quibra-level, inherited by subfolders) and
// a list with a line per file (its description from FILES.BBS,
// descript.ion, FILE_ID.DIZ, a SAUCE record's title, else the file's first
// non-blank line). What the index and the lists already hold stays as the
// sysop wrote it; new folders and files are added at the end, and what is
// gone is dropped and reported. Every limit of the formats is reported with
// the file and line it comes from.
//
// A folder is listed once and each of its side files read once; only
// regular files are opened (without waiting, so a FIFO never holds the
// scan), side files up to a cap, texts for their first 4 KB and last 128
// bytes. A link is followed only where it lands inside a root. Each file
// written is a new one, created where no link can lead it, synced and
// checked before it takes the old one's place.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive.h"
#include "archives.h"
#include "library.h"
#include "quibra.h"
#include "scan_text.h"

namespace fs = std::filesystem;
using scan::Described;
using scan::lower;
using scan::shown;
using scan::trim;

namespace {

constexpr int kTitleRoom = quibra::kTitleLen - 2;  // after the blank that follows the path
constexpr int kDescRoom = quibra::kDescLen - 1;
constexpr char kIndex[] = "quibra.idx";
constexpr char kLevelFile[] = ".quibra-level";
constexpr size_t kOwnFileCap = 64u << 20;  // quibra.idx and a list, as read back

// ---- Reports -------------------------------------------------------------------

// What the scan reports, by kind: on standard error, a line of each kind
// with its count, or with --verbose each on a line of its own, its file and
// line.
enum Kind {
    kLinkNowhere,
    kLinkOutside,
    kLinkTwin,
    kNameBlank,
    kNameControl,
    kNamePath,
    kNameLong,
    kCaseTwins,
    kNotRegular,
    kNotText,
    kUnreadable,
    kPackedBad,
    kArchiveFault,
    kSideNotRegular,
    kSideUnread,
    kBadLevel,
    kNotEntered,
    kPathLong,
    kPathBlank,
    kListTaken,
    kRecordDropped,
    kEntryDropped,
    kTitleCut,
    kDescriptionCut,
    kMenuRoom,
    kKinds
};
// clang-format off
const struct { const char* one; const char* many; } kKindWords[kKinds] = {
    {"link that leads nowhere, left out", "links that lead nowhere, left out"},
    {"link leading outside the roots, left out", "links leading outside the roots, left out"},
    {"link to a file its folder lists already, left out", "links to files their folders list already, left out"},
    {"name with a blank, which a list cannot hold, left out", "names with a blank, which a list cannot hold, left out"},
    {"name with a control code, left out", "names with a control code, left out"},
    {"name with a \\, which the door reads as a path, left out",
     "names with a \\, which the door reads as a path, left out"},
    {"name over 255 characters, left out", "names over 255 characters, left out"},
    {"name that differs from another only in letter case, left out",
     "names that differ from another only in letter case, left out"},
    {"file that is not a regular file, left out", "files that are not regular files, left out"},
    {"file that is not text (a NUL byte in its first 4 KB), left out",
     "files that are not text (a NUL byte in their first 4 KB), left out"},
    {"file that cannot be read, left out", "files that cannot be read, left out"},
    {"compressed file that cannot be read, left out", "compressed files that cannot be read, left out"},
    {"archive or member that cannot be read, left out", "archives or members that cannot be read, left out"},
    {"side file that is not a regular file, not read", "side files that are not regular files, not read"},
    {"side file over its cap or unreadable, not read", "side files over their caps or unreadable, not read"},
    {".quibra-level that holds no security level", ".quibra-level files that hold no security level"},
    {"folder that cannot be entered, left out", "folders that cannot be entered, left out"},
    {"folder whose path is over 255 characters, left out with the folders under it",
     "folders whose paths are over 255 characters, left out with the folders under them"},
    {"folder whose path has a blank, not added", "folders whose paths have a blank, not added"},
    {"folder whose list name is taken, not added", "folders whose list names are taken, not added"},
    {"record dropped: no text files there now", "records dropped: no text files there now"},
    {"list entry dropped: its file is gone", "list entries dropped: their files are gone"},
    {"title cut to 18 characters", "titles cut to 18 characters"},
    {"description cut to 19 characters", "descriptions cut to 19 characters"},
    {"directory beyond the 16 of the top menu", "directories beyond the 16 of the top menu"},
};
// clang-format on

struct Reported {
    Kind kind;
    std::string line;
};
std::vector<Reported> reported;
bool verbose = false;

void report(Kind kind, const std::string& where, int line, const std::string& text) {
    std::string l = line > 0 ? where + ":" + std::to_string(line) + ": " + text : where + ": " + text;
    reported.push_back({kind, l});
}

// Said once, before any file is written or a change shown.
void say_reports() {
    if (verbose) {
        for (const Reported& r : reported) std::fprintf(stderr, "%s\n", r.line.c_str());
    } else {
        int counts[kKinds] = {};
        for (const Reported& r : reported) ++counts[r.kind];
        for (int k = 0; k < kKinds; ++k)
            if (counts[k] > 0)
                std::fprintf(stderr, "%d %s\n", counts[k], counts[k] == 1 ? kKindWords[k].one : kKindWords[k].many);
        if (!reported.empty()) std::fprintf(stderr, "(quibra-library scan --verbose names each)\n");
    }
    reported.clear();
}

Kind kind_of_fault(const char* fault) {
    if (std::strstr(fault, "blank")) return kNameBlank;
    if (std::strstr(fault, "control")) return kNameControl;
    if (std::strstr(fault, "path")) return kNamePath;
    return kNameLong;
}

std::vector<std::string> roots_canonical;  // the roots as the kernel resolves them

bool inside_roots(const std::string& host) {
    for (const std::string& r : roots_canonical)
        if (host == r ||
            (host.size() > r.size() && host.compare(0, r.size(), r) == 0 && (r.back() == '/' || host[r.size()] == '/')))
            return true;
    return false;
}

// ---- Reading without waiting or without end ------------------------------------

// Where a file is opened: relative to a folder's descriptor, never through
// a link (at a descriptor), or a link's target the kernel resolved (at
// AT_FDCWD).
struct Place {
    int at;
    std::string name;
    bool follow = false;  // the sysop's own files, and a root
};

// A regular file, opened without waiting; -1 and why when it is anything
// else or cannot be opened.
int open_regular(const Place& p, struct stat& st, std::string& why) {
    int fd = openat(p.at, p.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (p.follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

bool pread_all(int fd, std::string& out, size_t size, off_t from) {
    out.resize(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, out.data() + got, size - got, from + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    out.resize(got);
    return got == size;
}

std::string size_words(size_t cap) {
    return cap >= (1u << 20) ? std::to_string(cap >> 20) + " MiB" : std::to_string(cap >> 10) + " KiB";
}

// A file whole, when it is regular and at most cap bytes.
bool read_capped(const Place& p, size_t cap, std::string& out, std::string& why) {
    struct stat st {};
    int fd = open_regular(p, st, why);
    if (fd < 0) return false;
    bool ok = false;
    if (size_t(st.st_size) > cap)
        why = std::to_string(st.st_size) + " bytes, more than the " + size_words(cap) + " it may be";
    else if (!(ok = pread_all(fd, out, size_t(st.st_size), 0))) why = "cannot be read to its end";
    close(fd);
    return ok;
}

// What the scan reads of a text: its head and, for a SAUCE record, its tail.
struct Probe {
    std::string head, tail;
    size_t size = 0;
};

bool read_probe(const Place& p, Probe& probe, std::string& why) {
    struct stat st {};
    int fd = open_regular(p, st, why);
    if (fd < 0) return false;
    probe.size = size_t(st.st_size);
    bool ok = pread_all(fd, probe.head, std::min(probe.size, scan::kHead), 0);
    if (ok && probe.size >= scan::kSauce)
        ok = pread_all(fd, probe.tail, scan::kSauce, off_t(probe.size - scan::kSauce));
    if (!ok) why = "cannot be read to its end";
    close(fd);
    return ok;
}

// ---- Archives and compressed files ----------------------------------------------

// A file held open (as the scan opens it: never through a link, without
// waiting) under a path the PC's archive reading opens again: the same file,
// whatever is put at its name meanwhile.
struct Held {
    int fd = -1;
    std::string path;
    explicit Held(const Place& p) {
        struct stat st {};
        std::string why;
        fd = open_regular(p, st, why);
        if (fd >= 0) path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~Held() {
        if (fd >= 0) close(fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// What a probe found packed: an archive (listed as a folder), a compressed
// file (its probe now of the bytes it holds), one that cannot be read.
enum Packed { kPlain, kArchive, kCompressed, kPackedUnreadable };

int unpack_probe(const Place& place, Probe& probe, std::string& why) {
    const auto* head = reinterpret_cast<const unsigned char*>(probe.head.data());
    if (!pc::archive::may_be_packed(head, probe.head.size())) return kPlain;
    Held file(place);
    const std::string& host = file.path;
    if (file.fd < 0) return kPlain;
    if (pc::archive::is_archive(host)) return kArchive;
    std::string bytes;
    switch (pc::archive::read_compressed(host, bytes, why)) {
        case pc::archive::Got::kMissing: return kPlain;
        case pc::archive::Got::kRead: break;
        case pc::archive::Got::kOverCap:
            why = "holds more than the " + std::to_string(pc::archive::kCap >> 20) + " MiB it may be";
            return kPackedUnreadable;
        case pc::archive::Got::kDamaged: why = "damaged (" + why + ")"; return kPackedUnreadable;
    }
    probe.size = bytes.size();
    probe.tail.clear();
    bytes.resize(std::min(bytes.size(), scan::kHead));
    probe.head = std::move(bytes);
    return kCompressed;
}

// ---- The folders ------------------------------------------------------------

struct Folder {
    fs::path dir;      // as the walk reached it (from the root as given)
    std::string path;  // as the index names it
    int level = 0;
    scan::Descriptions d;
    std::vector<std::string> files;         // names as they are on disk, in the list's order
    std::map<std::string, Described> own;   // by name: the description the file gives itself
    std::set<std::string> present;          // every file the door may open here
    std::map<std::string, int> present_as;  // by lower-case name: how many
    int parent = -1;                        // the folder it is in, among those walked; -1 for a root
    int depth = 0;                          // 0 for a root
    std::string list;                       // its list's name, once the index has it
};

// One entry of a folder as the scan sees it.
struct Entry {
    std::string name;
    Place place;
    mode_t type;  // the target's, for a link
};

std::string index_path(const fs::path& dir) {
    std::string s = dir.lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The side files a folder may hold, each read once, up to its cap.
enum Side { kFilesBbs, kDescriptIon, kFileIdDiz, kLevel, kSides };
// clang-format off
const struct { const char* name; size_t cap; } kSideFiles[kSides] = {
    {"files.bbs", scan::kDescriptionsCap},
    {"descript.ion", scan::kDescriptionsCap},
    {"file_id.diz", scan::kDizCap},
    {kLevelFile, scan::kLevelCap},
};
// clang-format on

int side_of(const std::string& name) {
    if (name == kLevelFile) return kLevel;
    std::string l = lower(name);
    for (int s = 0; s < kLevel; ++s)
        if (l == kSideFiles[s].name) return s;
    return -1;
}

// An entry, its links followed where they stay inside the roots; false
// (reported) when the scan leaves it be.
bool look_at(int dfd, const fs::path& dir, const std::string& name, Entry& e) {
    struct stat st {};
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    e = {name, {dfd, name}, st.st_mode & S_IFMT};
    if (!S_ISLNK(st.st_mode)) return true;
    char resolved[PATH_MAX];
    if (!::realpath((dir / name).c_str(), resolved)) {
        report(kLinkNowhere, dir.string(), 0, "'" + shown(name) + "' is a link that leads nowhere; left out");
        return false;
    }
    if (!inside_roots(resolved)) {
        report(kLinkOutside, dir.string(), 0,
               "'" + shown(name) + "' leads outside the roots (to " + resolved + "); left out");
        return false;
    }
    if (stat(resolved, &st) != 0) return false;
    e.place = {AT_FDCWD, resolved};
    e.type = st.st_mode & S_IFMT;
    return !S_ISDIR(st.st_mode);  // a folder inside: walked where it is
}

// A folder's entries, each looked at once: its texts, its folders, its side files.
struct Listing {
    std::vector<Entry> texts;
    std::vector<std::string> subdirs;
    std::optional<Entry> sides[kSides];
};

Listing list_folder(int dfd, Folder& f) {
    Listing l;
    std::vector<std::string> names;
    if (DIR* d = fdopendir(dup(dfd))) {
        while (dirent* de = readdir(d))
            if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) names.emplace_back(de->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    const std::string here = f.dir.string();
    for (const std::string& n : names) {
        int side = side_of(n);
        if (n[0] == '.' && side != kLevel) continue;
        Entry e;
        if (!look_at(dfd, f.dir, n, e)) continue;
        if (S_ISDIR(e.type)) {
            const char* fault = scan::name_fault(n, true);
            if (fault) report(kind_of_fault(fault), here, 0, "'" + shown(n) + "' " + fault + "; left out");
            else l.subdirs.push_back(n);
            continue;
        }
        bool regular = S_ISREG(e.type);
        if (regular && !scan::name_fault(n)) {
            f.present.insert(n);
            ++f.present_as[lower(n)];
        }
        if (side >= 0) {
            if (!regular) report(kSideNotRegular, (f.dir / n).string(), 0, "not a regular file; not read");
            else if (!l.sides[side]) l.sides[side] = e;
            continue;
        }
        if (const char* fault = scan::name_fault(n))
            report(kind_of_fault(fault), here, 0, "'" + shown(n) + "' " + fault + "; left out");
        else if (!regular) report(kNotRegular, here, 0, "'" + shown(n) + "' is not a regular file; left out");
        else l.texts.push_back(e);
    }
    return l;
}

// The level, the descriptions and FILE_ID.DIZ's line, each side file read once.
void read_side_files(const Listing& l, Folder& f, int inherited) {
    std::string bytes, why;
    auto read_side = [&](int side) {
        if (!l.sides[side]) return false;
        if (read_capped(l.sides[side]->place, kSideFiles[side].cap, bytes, why)) return true;
        report(kSideUnread, (f.dir / l.sides[side]->name).string(), 0, why + "; not read");
        return false;
    };
    f.level = inherited;
    if (read_side(kLevel)) {
        scan::Level level = scan::parse_level(bytes);
        if (level.ok) f.level = level.value;
        else
            report(kBadLevel, (f.dir / kLevelFile).string(), 1,
                   "'" + shown(level.text) + "' is not a security level (-32768 to 32767); the level stays " +
                       std::to_string(inherited));
    }
    for (int side : {kFilesBbs, kDescriptIon})
        if (read_side(side))
            scan::read_descriptions(f.d, bytes, (f.dir / l.sides[side]->name).string(), side == kDescriptIon);
    // FILE_ID.DIZ describes what holds it: standing in a folder, the folder.
    if (read_side(kFileIdDiz))
        for (const std::string& line : scan::lines_of(bytes))
            if (std::string p = scan::plain(line); !p.empty()) {
                if (f.d.title.where.empty()) f.d.title = {p, (f.dir / l.sides[kFileIdDiz]->name).string(), 0};
                break;
            }
}

// The folder's texts (each read for its head and tail) with their
// descriptions, in the list's order: the description files' first, then
// the rest by name.
// An archive among them is left for the caller (archives), a compressed
// file is probed for the text it holds.
void take_texts(const Listing& l, Folder& f, std::vector<Entry>& archives) {
    // A text's own words in UTF-8 are converted as the reader shows them:
    // the folder's .quibra-charset says, else the text's head.
    int said = quibra::folder_charset((f.path + "\\.quibra-charset").c_str(), nullptr);
    auto utf8_text = [said](const Probe& probe, size_t body) {
        if (said == quibra::kUtf8Text || said == quibra::kCp437Text) return said == quibra::kUtf8Text;
        return scan::utf8_head(std::string_view(probe.head).substr(0, std::min(body, probe.head.size())),
                               probe.head.size() >= body);
    };
    std::map<std::string, std::vector<std::string>> by_lower;
    std::string why;
    std::string here;  // the folder as the kernel resolves it, once a link needs it
    for (const Entry& e : l.texts) {
        if (e.place.at == AT_FDCWD) {  // a link: left out where it leads to a text beside it
            if (here.empty()) {
                char resolved[PATH_MAX];
                here = ::realpath(f.dir.c_str(), resolved) ? resolved : "-";
            }
            fs::path target(e.place.name);
            bool beside =
                target.parent_path() == here && std::any_of(l.texts.begin(), l.texts.end(), [&](const Entry& t) {
                    return t.place.at != AT_FDCWD && t.name == target.filename().string();
                });
            if (beside) {
                report(kLinkTwin, f.dir.string(), 0,
                       "'" + shown(e.name) + "' leads to '" + shown(target.filename().string()) +
                           "', which the list has; left out");
                continue;
            }
        }
        Probe probe;
        if (!read_probe(e.place, probe, why)) {
            report(kUnreadable, f.dir.string(), 0, "'" + shown(e.name) + "' cannot be read (" + why + "); left out");
            continue;
        }
        if (int packed = unpack_probe(e.place, probe, why); packed == kArchive) {
            archives.push_back(e);
            continue;
        } else if (packed == kPackedUnreadable) {
            report(kPackedBad, f.dir.string(), 0, "'" + shown(e.name) + "' is compressed, and " + why + "; left out");
            continue;
        }
        size_t body = scan::is_sauce(probe.tail) ? probe.size - scan::kSauce : probe.size;
        if (!scan::is_text(probe.head, body)) {
            report(kNotText, f.dir.string(), 0,
                   "'" + shown(e.name) + "' is not text (a NUL byte in its first 4 KB); left out");
            continue;
        }
        std::string key = lower(e.name), where = (f.dir / e.name).string();
        by_lower[key].push_back(e.name);
        if (auto it = f.d.by_name.find(key); it != f.d.by_name.end()) f.own[e.name] = it->second;
        else if (std::string t = scan::sauce_title(probe.tail); !t.empty())
            f.own[e.name] = {t, where + " (SAUCE title)", 0};
        else if (Described first = scan::first_line(probe.head, body, utf8_text(probe, body)); !first.text.empty())
            f.own[e.name] = {first.text, where, first.line};
    }
    // Names that differ only in letter case: each is listed as it is, unless
    // a description file names them, and no one can tell which it means.
    std::vector<std::string> kept;
    for (auto& [key, group] : by_lower) {
        auto named = f.d.by_name.find(key);
        if (group.size() == 1 || named == f.d.by_name.end()) {
            kept.insert(kept.end(), group.begin(), group.end());
            continue;
        }
        std::string all;
        for (const std::string& n : group) all += (all.empty() ? "'" : " and '") + shown(n) + "'";
        report(kCaseTwins, f.dir.string(), 0,
               all + " differ only in letter case, and " + named->second.where + ":" +
                   std::to_string(named->second.line) + " could mean either; left out");
    }
    std::sort(kept.begin(), kept.end());
    std::set<std::string> placed;
    for (const std::string& key : f.d.order)
        if (auto it = by_lower.find(key);
            it != by_lower.end() && it->second.size() == 1 && placed.insert(it->second[0]).second)
            f.files.push_back(it->second[0]);
    for (const std::string& name : kept)
        if (placed.insert(name).second) f.files.push_back(name);
}

// An archive: a folder (a record of the index, a list) for it and for each
// folder inside it that holds texts, named by its path through the archive.
void add_archive(const Entry& e, const fs::path& dir, int level, int above, std::vector<Folder>& out) {
    std::vector<scan::ArchiveFolder> inside;
    const fs::path archive = dir / e.name;
    Held file(e.place);
    auto member_fault = [](const std::string& where, int line, const std::string& text) {
        report(kArchiveFault, where, line, text);
    };
    if (file.fd < 0 || !scan::read_archive(file.path, archive.string(), inside, member_fault)) return;
    for (scan::ArchiveFolder& a : inside) {
        Folder f;
        f.dir = a.sub.empty() ? archive : archive / a.sub;
        f.path = index_path(f.dir);
        f.parent = above;
        f.depth = out[size_t(above)].depth + 1;
        if (f.path.size() > size_t(quibra::kPathLen)) {
            report(kPathLong, f.dir.string(), 0,
                   "its path is " + std::to_string(f.path.size()) +
                       " characters, more than the index holds (255); left out");
            continue;
        }
        f.level = level;
        f.d.title = a.title;
        f.files = a.names;
        f.own = std::move(a.own);
        for (const std::string& n : a.names) {
            f.present.insert(n);
            ++f.present_as[lower(n)];
        }
        out.push_back(std::move(f));
    }
}

// A folder and the folders under it; a root is followed where it leads, a
// folder under it never through a link.
void walk(int parent, const std::string& name, const fs::path& dir, int level, int above, std::vector<Folder>& out) {
    bool root = above < 0;
    if (size_t length = index_path(dir).size(); length > size_t(quibra::kPathLen)) {
        report(kPathLong, dir.string(), 0,
               "its path is " + std::to_string(length) +
                   " characters, more than the index holds (255); left out, with the folders under it");
        return;
    }
    int dfd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
    if (dfd < 0) {
        report(kNotEntered, dir.string(), 0, std::string("cannot be entered (") + std::strerror(errno) + "); left out");
        return;
    }
    Folder f;
    f.dir = dir;
    f.path = index_path(dir);
    f.parent = above;
    f.depth = root ? 0 : out[size_t(above)].depth + 1;
    Listing l = list_folder(dfd, f);
    read_side_files(l, f, level);
    std::vector<Entry> archives;
    take_texts(l, f, archives);
    level = f.level;
    // Every folder walked is kept, with texts or without: a shelf may be one without.
    int at = int(out.size());
    out.push_back(std::move(f));
    for (const Entry& e : archives) add_archive(e, dir, level, at, out);
    for (const std::string& sub : l.subdirs) walk(dfd, sub, dir / sub, level, at, out);
    close(dfd);
}

// ---- The files the door reads ---------------------------------------------------

struct TextFile {
    std::string name;
    std::string old_bytes;  // empty: not there before
    bool existed = false;
    std::vector<std::string> lines;  // the new contents
};

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The host path a DOS path of the index names, made absolute and canonical,
// for comparing folders however each is written.
std::string same_folder_key(const std::string& dospath) {
    char buf[4096];
    std::string host = pc_host_path(dospath.c_str(), buf, sizeof buf) == 0 ? buf : dospath;
    std::error_code ec;
    fs::path c = fs::weakly_canonical(host, ec);
    return ec ? host : c.string();
}

bool inside(const std::string& key, const std::vector<std::string>& roots) {
    for (const std::string& r : roots)
        if (key == r || (key.size() > r.size() && key.compare(0, r.size(), r) == 0 && key[r.size()] == '/'))
            return true;
    return false;
}

std::string list_name_of(const std::string& path) {
    size_t last = path.find_last_of("\\/:");
    return (last == std::string::npos ? path : path.substr(last + 1)) + ".lst";
}

// A name the door opens in the folder: as written, or the one name there
// that differs from it only in letter case.
bool opens(const Folder& f, const std::string& name) {
    if (f.present.count(name)) return true;
    auto it = f.present_as.find(lower(name));
    return it != f.present_as.end() && it->second == 1;
}

// The list of one folder: the entries the sysop has kept, as written, then
// the folder's new files. False (why said) when the old list cannot be read.
bool make_list(const Folder& f, TextFile& out, std::string& why) {
    out.name = f.list;
    PCFile* old = pc_fopen(f.list.c_str(), "rt");
    std::set<std::string> listed, listed_as;  // the names of the entries, and in lower case
    // A file the list already names: as it is, or without regard to case
    // when no other name there differs from it only in case.
    auto is_listed = [&](const std::string& name) {
        auto same = f.present_as.find(lower(name));
        bool twin = same != f.present_as.end() && same->second > 1;
        return listed.count(name) || (!twin && listed_as.count(lower(name)));
    };
    if (old) {
        pc_fclose(old);
        if (!read_capped({AT_FDCWD, out.name, true}, kOwnFileCap, out.old_bytes, why)) return false;
        out.existed = true;
        std::vector<std::string> raw = scan::lines_of(out.old_bytes);
        PCFile* again = pc_fopen(out.name.c_str(), "rt");
        quibra::LibraryFile in{again, 1};
        quibra::ListEntry e;
        std::set<int> dropped;
        while (again && quibra::read_list_line(in, e)) {  // a refused name too: it is dropped
            if (opens(f, e.name)) {
                listed.insert(e.name);
                listed_as.insert(lower(e.name));
            } else {
                report(kEntryDropped, out.name, e.line, "dropped " + shown(e.name) + ": not in " + f.dir.string());
                dropped.insert(e.line);
            }
        }
        if (again) pc_fclose(again);
        for (size_t i = 0; i < raw.size(); ++i)
            if (!dropped.count(int(i + 1))) out.lines.push_back(raw[i]);
    }
    for (const std::string& name : f.files) {
        if (is_listed(name)) continue;
        auto spelled = f.d.spelled.find(lower(name));
        std::string shown_as =
            spelled != f.d.spelled.end() && spelled->second.find(' ') == std::string::npos ? spelled->second : name;
        auto own = f.own.find(name);
        Described d = own != f.own.end() ? own->second : Described{};
        if (int(d.text.size()) > kDescRoom) {
            report(kDescriptionCut, d.where, d.line,
                   "the description of " + name + " is " + std::to_string(d.text.size()) +
                       " characters; the list keeps " + std::to_string(kDescRoom));
            d.text = trim(d.text.substr(0, kDescRoom));
        }
        char line[600];
        std::snprintf(line, sizeof line, "%-12s %s", shown_as.c_str(), d.text.c_str());
        std::string l = trim(line) == shown_as ? shown_as : std::string(line);
        out.lines.push_back(l);
        listed.insert(name);
        listed_as.insert(lower(name));
    }
    return true;
}

// The title a folder's record has: its own (from FILES.BBS, descript.ion,
// FILE_ID.DIZ), else its name; on a shelf, its path from the shelf's folder.
std::string title_of(const Folder& f, const Folder* shelf = nullptr) {
    Described t = f.d.title;
    if (t.where.empty()) t = {f.dir.filename().string(), f.dir.string(), 0};
    if (shelf && f.d.title.where.empty() && &f != shelf) t.text = f.dir.lexically_relative(shelf->dir).generic_string();
    if (t.text.empty()) t.text = f.path;
    if (int(t.text.size()) > kTitleRoom) {
        report(kTitleCut, t.where, t.line,
               "the title '" + t.text + "' is " + std::to_string(t.text.size()) + " characters; the menu shows " +
                   std::to_string(kTitleRoom));
        t.text = trim(t.text.substr(0, kTitleRoom));
    }
    return t.text;
}

void show_diff(const TextFile& f) {
    std::string now = joined(f.lines);
    if (f.existed && now == f.old_bytes) return;
    char before[] = "/tmp/quibra-library-XXXXXX", after[] = "/tmp/quibra-library-XXXXXX";
    int a = mkstemp(before), b = mkstemp(after);
    bool written = a >= 0 && b >= 0 &&
                   write(a, f.old_bytes.data(), f.old_bytes.size()) == ssize_t(f.old_bytes.size()) &&
                   write(b, now.data(), now.size()) == ssize_t(now.size());
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (!written) {
        std::fprintf(stderr, "quibra-library scan: no room in /tmp to show the changes of %s\n", f.name.c_str());
        if (a >= 0) unlink(before);
        if (b >= 0) unlink(after);
        return;
    }
    std::fflush(stdout);
    // diff itself, given the names as arguments: no shell reads them.
    std::string from = "--label=a/" + f.name, to = "--label=b/" + f.name;
    const char* args[] = {"diff", "-u", from.c_str(), to.c_str(), before, after, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "diff", nullptr, nullptr, const_cast<char* const*>(args), environ) == 0)
        waitpid(pid, nullptr, 0);
    unlink(before);
    unlink(after);
}

// A file the door reads, written anew beside the one it replaces: under a
// name of its own, created afresh (a stale one of a dead run removed first,
// a link there removed, never followed), synced to the disk and checked
// before it takes the old one's place. On any failure the old file stays
// and why is said.
bool save(const TextFile& f, std::string& why) {
    std::string now = joined(f.lines);
    if (f.existed && now == f.old_bytes) return true;  // a second scan changes nothing
    std::string tmp = f.name + ".new";
    auto fail = [&](bool made) {
        why = std::strerror(errno);
        if (made) unlink(tmp.c_str());
        library_written(tmp.c_str());
        return false;
    };
    library_writing(tmp.c_str());  // a signal from here on removes it
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(false);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(false);
    if (!library_write_all(fd, now.data(), now.size()) || fsync(fd) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return fail(true);
    }
    if (close(fd) != 0 || std::rename(tmp.c_str(), f.name.c_str()) != 0) return fail(true);
    library_written(tmp.c_str());
    std::string folder = fs::path(f.name).parent_path().string();
    int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);  // the rename itself on the disk, where the file system allows
        close(dfd);
    }
    return true;
}

int cannot(const char* what, const std::string& name, const std::string& why) {
    std::fprintf(stderr, "quibra-library scan: %s cannot be %s: %s\n", name.c_str(), what, why.c_str());
    return 1;
}

// ---- Shelves ----------------------------------------------------------------

// A menu holds 16 records: where the folders under the roots would give one
// more, the largest groups (a folder and the folders under it) become
// shelves, each a menu of its own laid out the same way; a shelf deeper
// than --flat allows is never made, its folders standing on the shelf
// above with their paths as titles.
int flat_depth = INT_MAX;
std::vector<std::vector<int>> children;  // by folder: the folders walked in it

struct Item {
    int folder;
    bool shelf;
};
struct Group {
    int folder;  // -1: the menu's own folder's record, never a shelf
    std::vector<Item> items;
};
// Where each folder stands: its record on the menu of menu_of (-1: the
// top menu), its shelf, when it is one, on the menu of shelf_on (-2: none).
struct Layout {
    std::vector<int> menu_of, shelf_on;
};

// A folder's records and those of the folders under it, in the walk's order.
void flat(const std::vector<Folder>& fs, int f, std::vector<Item>& out) {
    if (!fs[size_t(f)].files.empty()) out.push_back({f, false});
    for (int c : children[size_t(f)]) flat(fs, c, out);
}

std::vector<Item> fit(const std::vector<Folder>& fs, std::vector<Group> groups) {
    size_t total = 0;
    for (const Group& g : groups) total += g.items.size();
    while (total > size_t(quibra::kMaxDirs)) {
        Group* big = nullptr;
        for (Group& g : groups)
            if (g.folder >= 0 && g.items.size() > 1 && fs[size_t(g.folder)].depth <= flat_depth &&
                (!big || g.items.size() > big->items.size()))
                big = &g;
        if (!big) break;
        total -= big->items.size() - 1;
        big->items = {{big->folder, true}};
    }
    std::vector<Item> out;
    for (const Group& g : groups) out.insert(out.end(), g.items.begin(), g.items.end());
    return out;
}

// The groups of a folder's shelf: its own record, then each folder in it.
std::vector<Group> groups_of(const std::vector<Folder>& fs, int f) {
    std::vector<Group> groups;
    if (!fs[size_t(f)].files.empty()) groups.push_back({-1, {{f, false}}});
    for (int c : children[size_t(f)]) {
        Group g{c, {}};
        flat(fs, c, g.items);
        if (!g.items.empty()) groups.push_back(std::move(g));
    }
    return groups;
}

void place(const std::vector<Folder>& fs, const std::vector<Item>& items, int menu, Layout& l) {
    for (const Item& i : items) {
        if (!i.shelf) {
            l.menu_of[size_t(i.folder)] = menu;
            continue;
        }
        l.shelf_on[size_t(i.folder)] = menu;
        place(fs, fit(fs, groups_of(fs, i.folder)), i.folder, l);
    }
}

// The top menu: the roots' own records and the groups of the folders in
// them; where that cannot be made to fit, each root a group.
Layout lay_out(const std::vector<Folder>& fs) {
    children.assign(fs.size(), {});
    std::vector<int> roots;
    for (size_t f = 0; f < fs.size(); ++f)
        if (fs[f].parent < 0) roots.push_back(int(f));
        else children[size_t(fs[f].parent)].push_back(int(f));
    Layout l{std::vector<int>(fs.size(), -1), std::vector<int>(fs.size(), -2)};
    std::vector<Group> top;
    for (int r : roots)
        for (Group& g : groups_of(fs, r)) top.push_back(std::move(g));
    std::vector<Item> items = fit(fs, top);
    if (items.size() > size_t(quibra::kMaxDirs)) {
        std::vector<Group> whole;
        for (int r : roots) {
            Group g{r, {}};
            flat(fs, r, g.items);
            if (!g.items.empty()) whole.push_back(std::move(g));
        }
        items = fit(fs, whole);
    }
    place(fs, items, -1, l);
    return l;
}

// The lowest level of the records under a shelf: those callers see it.
int shelf_level(const std::vector<Folder>& fs, int f) {
    std::vector<Item> items;
    flat(fs, f, items);
    int level = fs[size_t(f)].level;
    for (size_t i = 0; i < items.size(); ++i)
        level = i == 0 ? fs[size_t(items[i].folder)].level : std::min(level, fs[size_t(items[i].folder)].level);
    return level;
}

// ---- The index files -----------------------------------------------------------

// quibra.idx and the shelves' files it leads to, as read and as they will be.
struct IndexFile {
    TextFile text;
    std::vector<quibra::IndexRecord> kept;  // its records, at their lines once the dropped are gone
    int folder = -1;                        // a shelf's folder, among those walked
};

struct Library {
    std::vector<Folder> folders;
    Layout layout;
    std::vector<std::string> keys;                  // by folder
    std::map<std::string, int> by_key;              // every folder walked
    std::vector<std::string> root_keys;             // the roots
    std::vector<std::unique_ptr<IndexFile>> files;  // quibra.idx first
    std::map<std::string, IndexFile*> shelf_of;     // by folder key
    std::set<std::string> indexed;                  // folder keys with a record
    std::set<std::string> lists;                    // list names given out, lower case
    std::set<std::string> shelf_names = {kIndex};   // lower case
    std::string why;                                // of a file that cannot be read
    std::string failed;                             // its name
};
Library lib;

bool has_texts(const std::string& key) {
    auto it = lib.by_key.find(key);
    return it != lib.by_key.end() && !lib.folders[size_t(it->second)].files.empty();
}

std::string shelf_key(const char* path) { return same_folder_key(std::string(path, std::strlen(path) - 1)); }

// An index file and, as its records lead to them, the shelves' files.
IndexFile* read_index_file(const std::string& name) {
    IndexFile* file = lib.files.emplace_back(std::make_unique<IndexFile>()).get();
    TextFile& text = file->text;
    text.name = name;
    struct stat st {};
    text.existed = stat(name.c_str(), &st) == 0;
    if (text.existed && !read_capped({AT_FDCWD, name, true}, kOwnFileCap, text.old_bytes, lib.why)) {
        lib.failed = name;
        return nullptr;
    }
    std::vector<std::string> raw = scan::lines_of(text.old_bytes);
    std::set<int> dropped;
    PCFile* old = text.existed ? pc_fopen(name.c_str(), "rt") : nullptr;
    quibra::LibraryFile in{old, 1};
    quibra::IndexRecord r;
    for (int got; old && (got = quibra::read_index_record(in, r)) != quibra::kRecordEnd;) {
        if (got != quibra::kRecord) continue;
        char found[quibra::kPathLen + 5];
        PCFile* shelf = quibra::open_shelf_of(r.path, found, sizeof found);
        std::string key = shelf ? shelf_key(r.path) : same_folder_key(r.path);
        if (shelf) pc_fclose(shelf);
        if (shelf ? !lib.by_key.count(key) && inside(key, lib.root_keys)
                  : !has_texts(key) && inside(key, lib.root_keys)) {
            report(kRecordDropped, name, r.line, std::string("dropped ") + r.path + ": no text files there now");
            for (int l = r.line; l < in.line; ++l) dropped.insert(l);
            continue;
        }
        file->kept.push_back(r);
        if (shelf) {
            if (lib.shelf_names.insert(lower(found)).second) {
                IndexFile* inner = read_index_file(found);
                if (!inner) break;
                auto walked = lib.by_key.find(key);
                inner->folder = walked != lib.by_key.end() ? walked->second : -1;
                lib.shelf_of.emplace(key, inner);
            }
            continue;
        }
        lib.indexed.insert(key);
        if (PCFile* list = quibra::open_list_of(r.path, found, sizeof found)) pc_fclose(list);
        lib.lists.insert(lower(found));
        if (auto it = lib.by_key.find(key); it != lib.by_key.end()) lib.folders[size_t(it->second)].list = found;
    }
    if (old) pc_fclose(old);
    if (!lib.failed.empty()) return nullptr;
    for (size_t i = 0; i < raw.size(); ++i)
        if (!dropped.count(int(i + 1))) text.lines.push_back(raw[i]);
    // The records kept stand where the dropped lines no longer are.
    for (quibra::IndexRecord& k : file->kept)
        k.line -= int(std::distance(dropped.begin(), dropped.lower_bound(k.line)));
    return file;
}

bool on_disk(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

// The name a new folder's list or shelf file gets: after its last part,
// or after its whole path where another's has that name; empty when both
// are taken.
std::string free_name(const std::string& by_last, const std::string& by_path, const std::set<std::string>& taken,
                      bool shelf) {
    auto free = [&](const std::string& n) {
        return !taken.count(lower(n)) && n.size() <= 255 && (!shelf || !on_disk(n));
    };
    if (by_path != by_last && free(by_path) && on_disk(by_path)) return by_path;  // its own from before
    if (free(by_last)) return by_last;
    if (free(by_path)) return by_path;
    return "";
}

// The file of the menu a record goes on (-1: quibra.idx), the shelf made
// (its record on the menu it stands on) when it is new; null when it cannot
// be (reported).
IndexFile* menu_file(int shelf) {
    if (shelf < 0) return lib.files.front().get();
    const std::string& key = lib.keys[size_t(shelf)];
    if (auto it = lib.shelf_of.find(key); it != lib.shelf_of.end()) return it->second;
    int above = lib.layout.shelf_on[size_t(shelf)];
    IndexFile* parent = menu_file(above);
    if (!parent) return nullptr;
    Folder& f = lib.folders[size_t(shelf)];
    std::string last = list_name_of(f.path);
    last.replace(last.size() - 4, 4, ".idx");
    std::string name = free_name(last, quibra::shelf_named_by_path(f.path.c_str()), lib.shelf_names, true);
    if (name.empty()) {
        report(kListTaken, f.dir.string(), 0, "no shelf made: its file " + last + " is another's");
        return parent;
    }
    if (f.path.find_first_of(" \t") != std::string::npos) {
        report(kPathBlank, f.dir.string(), 0, "no shelf made: the index cannot hold a path with a blank");
        return parent;
    }
    lib.shelf_names.insert(lower(name));
    IndexFile* file = lib.files.emplace_back(std::make_unique<IndexFile>()).get();
    file->text.name = name;
    file->folder = shelf;
    lib.shelf_of[key] = file;
    parent->text.lines.push_back(std::to_string(shelf_level(lib.folders, shelf)) + " " + f.path + "\\ " +
                                 title_of(f, above >= 0 ? &lib.folders[size_t(above)] : nullptr));
    parent->kept.push_back({});
    parent->kept.back().line = int(parent->text.lines.size());
    parent->kept.back().level = shelf_level(lib.folders, shelf);
    return file;
}

// A new folder's record, on the menu the layout gives it.
void add_record(int at) {
    Folder& f = lib.folders[size_t(at)];
    if (f.path.find_first_of(" \t") != std::string::npos) {
        report(kPathBlank, f.dir.string(), 0, "not added: the index cannot hold a path with a blank");
        return;
    }
    std::string last = list_name_of(f.path);
    std::string list = free_name(last, quibra::list_named_by_path(f.path.c_str()), lib.lists, false);
    if (list.empty()) {
        report(kListTaken, f.dir.string(), 0, "not added: its list " + last + " is another directory's");
        return;
    }
    int menu = lib.layout.menu_of[size_t(at)];
    IndexFile* file = menu_file(menu);
    if (!file) return;
    const Folder* shelf = file->folder >= 0 ? &lib.folders[size_t(file->folder)] : nullptr;
    lib.lists.insert(lower(list));
    f.list = list;
    file->text.lines.push_back(std::to_string(f.level) + " " + f.path + " " + title_of(f, shelf));
    quibra::IndexRecord r{};
    r.line = int(file->text.lines.size());
    r.level = f.level;
    file->kept.push_back(r);
    lib.indexed.insert(lib.keys[size_t(at)]);
}

// The top menu holds 16: the callers of the highest level see every
// record, so they (and every caller of the levels a record is for) never
// see one with 16 before it.
void report_menu_room(const std::vector<quibra::IndexRecord>& records) {
    int top = records.empty() ? 0 : records.front().level;
    for (const quibra::IndexRecord& r : records) top = std::max(top, r.level);
    int place = 0;
    for (const quibra::IndexRecord& r : records)
        if (++place > quibra::kMaxDirs)
            report(kMenuRoom, kIndex, r.line,
                   "directory " + std::to_string(place) + " for callers at level " + std::to_string(top) +
                       "; the menu shows 16");
}

}  // namespace

int library_scan(int argc, char** argv) {
    static const char kUsage[] = "usage: quibra-library scan [--dry-run] [--verbose] [--flat DEPTH] ROOT...\n";
    bool dry_run = false;
    verbose = false;
    flat_depth = INT_MAX;
    reported.clear();
    lib = Library{};
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dry-run")) dry_run = true;
        else if (!std::strcmp(argv[i], "--verbose")) verbose = true;
        else if (!std::strcmp(argv[i], "--flat")) {
            const char* v = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            long depth = std::strtol(v, &end, 10);
            if (!*v || *end || depth < 0 || depth > 1000) {
                std::fprintf(stderr, "quibra-library scan: --flat takes a depth from 0 to 1000, not '%s'\n", v);
                return 1;
            }
            flat_depth = int(depth);
        } else if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "quibra-library scan: unknown option '%s'\n", argv[i]);
            return 1;
        } else roots.emplace_back(argv[i]);
    }
    if (roots.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 1;
    }
    roots_canonical.clear();
    for (const fs::path& root : roots) {
        char resolved[PATH_MAX];
        std::error_code ec;
        if (!fs::is_directory(root, ec) || !::realpath(root.c_str(), resolved)) {
            std::fprintf(stderr, "quibra-library scan: %s is not a folder\n", root.c_str());
            return 1;
        }
        roots_canonical.emplace_back(resolved);
        lib.root_keys.push_back(same_folder_key(index_path(root)));
    }
    for (const fs::path& root : roots) walk(AT_FDCWD, root.string(), root, 0, -1, lib.folders);
    lib.layout = lay_out(lib.folders);
    for (size_t f = 0; f < lib.folders.size(); ++f) {
        lib.keys.push_back(same_folder_key(lib.folders[f].path));
        lib.by_key.emplace(lib.keys.back(), int(f));
    }
    if (!read_index_file(kIndex)) return cannot("read", lib.failed, lib.why);
    for (size_t f = 0; f < lib.folders.size(); ++f)
        if (!lib.folders[f].files.empty() && !lib.indexed.count(lib.keys[f])) add_record(int(f));

    std::vector<TextFile> list_files;
    std::string why;
    for (Folder& f : lib.folders) {
        if (f.files.empty() || f.list.empty()) continue;
        TextFile& l = list_files.emplace_back();
        if (!make_list(f, l, why)) return cannot("read", l.name, why);
    }
    report_menu_room(lib.files.front()->kept);
    say_reports();

    // The lists first, the shelves' files next, the index that names them last.
    std::vector<const TextFile*> written;
    written.reserve(list_files.size() + lib.files.size());
    for (const TextFile& l : list_files) written.push_back(&l);
    for (size_t i = lib.files.size(); i-- > 0;) written.push_back(&lib.files[i]->text);
    if (dry_run) {
        for (const auto& file : lib.files) show_diff(file->text);
        for (const TextFile& l : list_files) show_diff(l);
        return 0;
    }
    for (const TextFile* f : written)
        if (!save(*f, why)) return cannot("written", f->name, why + (f->existed ? "; the old one is kept" : ""));
    return 0;
}
