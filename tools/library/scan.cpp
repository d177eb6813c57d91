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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "library.h"
#include "quibra.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTitleRoom = quibra::kTitleLen - 2;  // after the blank that follows the path
constexpr int kDescRoom = quibra::kDescLen - 1;
constexpr char kIndex[] = "quibra.idx";
constexpr char kLevelFile[] = ".quibra-level";

void report(const std::string& where, int line, const std::string& text) {
    if (line > 0) std::printf("%s:%d: %s\n", where.c_str(), line, text.c_str());
    else std::printf("%s: %s\n", where.c_str(), text.c_str());
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool read_bytes(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : bytes) {
        if (c == 26) break;
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A description as a list holds it: control codes and ANSI sequences left
// out, blanks at the ends too.
std::string plain(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 27) {
            if (i + 1 < s.size() && s[i + 1] == '[') {
                i += 2;
                while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
            }
            continue;
        }
        if (c < 32 || c == 127) c = ' ';
        out += char(c);
    }
    return trim(out);
}

// ---- The folders ------------------------------------------------------------

struct Described {
    std::string text;
    std::string where;  // the file it comes from, for a report
    int line = 0;
};

struct Folder {
    fs::path dir;       // as the walk reached it (from the root as given)
    std::string path;   // as the index names it
    std::string title;  // without the blank before it
    Described title_from;
    int level = 0;
    std::vector<std::string> files;              // names as they are on disk, in order
    std::map<std::string, Described> described;  // by lower-case name
    std::map<std::string, std::string> spelled;  // by lower-case name: as a description file spells it
    std::vector<std::string> order;              // lower-case names in a description file's order
};

bool is_description_file(const std::string& name) {
    std::string l = lower(name);
    return l == "files.bbs" || l == "descript.ion" || l == "file_id.diz" || l == kLevelFile;
}

// A SAUCE record: the last 128 bytes (before a Ctrl-Z) begin "SAUCE00".
std::string sauce_title(const std::string& bytes, size_t* body) {
    *body = bytes.size();
    if (bytes.size() < 128 || bytes.compare(bytes.size() - 128, 7, "SAUCE00") != 0) return "";
    *body = bytes.size() - 128;
    return plain(bytes.substr(bytes.size() - 128 + 7, 35));
}

// A text file: no NUL in its first 4 KB (a SAUCE record aside).
bool is_text(const std::string& bytes) {
    size_t body;
    sauce_title(bytes, &body);
    return std::memchr(bytes.data(), 0, std::min(body, size_t(4096))) == nullptr;
}

// FILES.BBS and descript.ion: "NAME description", descript.ion's names
// quoted when they hold blanks. A line that starts with a blank or ';'
// before the first entry is the folder's header (its title); after an
// entry, a continuation of its description (not kept).
void read_descriptions(Folder& f, const fs::path& file, bool quoted) {
    std::string bytes;
    if (!read_bytes(file, bytes)) return;
    std::vector<std::string> lines = lines_of(bytes);
    std::string where = file.string();
    bool any_entry = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) continue;
        if (l[0] == ' ' || l[0] == '\t' || l[0] == ';') {
            if (!any_entry && f.title_from.where.empty() && !plain(l.substr(l[0] == ';' ? 1 : 0)).empty())
                f.title_from = {plain(l.substr(l[0] == ';' ? 1 : 0)), where, int(i + 1)};
            continue;
        }
        std::string name, rest;
        if (quoted && l[0] == '"') {
            size_t close = l.find('"', 1);
            if (close == std::string::npos) continue;
            name = l.substr(1, close - 1);
            rest = l.substr(close + 1);
        } else {
            size_t end = l.find_first_of(" \t");
            name = l.substr(0, end);
            rest = end == std::string::npos ? "" : l.substr(end);
        }
        any_entry = true;
        std::string key = lower(name);
        if (f.described.count(key)) continue;
        f.described[key] = {plain(rest), where, int(i + 1)};
        f.spelled[key] = name;
        f.order.push_back(key);
    }
}

std::string find_in(const fs::path& dir, const char* lower_name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (lower(e.path().filename().string()) == lower_name) return e.path().filename().string();
    return "";
}

int read_level(const fs::path& dir, int inherited) {
    fs::path p = dir / kLevelFile;
    std::string bytes;
    if (!fs::exists(p) || !read_bytes(p, bytes)) return inherited;
    std::vector<std::string> lines = lines_of(bytes);
    std::string v = lines.empty() ? "" : trim(lines[0]);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || n < -32768 || n > 32767) {
        report(p.string(), 1,
               "'" + v + "' is not a security level (-32768 to 32767); the level stays " + std::to_string(inherited));
        return inherited;
    }
    return int(n);
}

std::string index_path(const fs::path& dir) {
    std::string s = dir.lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

void walk(const fs::path& dir, int level, std::vector<Folder>& out) {
    level = read_level(dir, level);
    Folder f;
    f.dir = dir;
    f.path = index_path(dir);
    f.level = level;
    std::vector<std::string> names, subdirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name[0] == '.') continue;
        if (e.is_directory() && e.is_symlink()) continue;  // a link can lead back up: walked where it is
        if (e.is_directory()) subdirs.push_back(name);
        else if (e.is_regular_file() && !is_description_file(name)) names.push_back(name);
    }
    if (ec) report(dir.string(), 0, "cannot be read: " + ec.message());
    std::sort(names.begin(), names.end());
    std::sort(subdirs.begin(), subdirs.end());
    std::string files_bbs = find_in(dir, "files.bbs"), descript = find_in(dir, "descript.ion");
    if (!files_bbs.empty()) read_descriptions(f, dir / files_bbs, false);
    if (!descript.empty()) read_descriptions(f, dir / descript, true);
    for (const std::string& name : names) {
        std::string bytes;
        if (!read_bytes(dir / name, bytes) || !is_text(bytes)) continue;
        if (name.find_first_of(" \t") != std::string::npos)
            report(dir.string(), 0, "'" + name + "' has a blank in its name, which a list cannot hold; left out");
        else f.files.push_back(name);
    }
    if (!f.files.empty()) {
        // The description files' order first, then the rest by name.
        std::vector<std::string> ordered;
        std::set<std::string> placed;
        for (const std::string& key : f.order)
            for (const std::string& name : f.files)
                if (lower(name) == key && placed.insert(name).second) ordered.push_back(name);
        for (const std::string& name : f.files)
            if (placed.insert(name).second) ordered.push_back(name);
        f.files = ordered;
        out.push_back(f);
    }
    for (const std::string& sub : subdirs) walk(dir / sub, level, out);
}

// The description of a file that no FILES.BBS or descript.ion describes.
Described describe(const Folder& f, const std::string& name) {
    auto d = f.described.find(lower(name));
    if (d != f.described.end()) return d->second;
    std::string diz = find_in(f.dir, "file_id.diz");
    std::string bytes;
    if (!diz.empty() && read_bytes(f.dir / diz, bytes))
        for (const std::string& l : lines_of(bytes))
            if (!plain(l).empty()) return {plain(l), (f.dir / diz).string(), 0};
    fs::path p = f.dir / name;
    if (!read_bytes(p, bytes)) return {};
    size_t body;
    std::string sauce = sauce_title(bytes, &body);
    if (!sauce.empty()) return {sauce, p.string() + " (SAUCE title)", 0};
    std::vector<std::string> lines = lines_of(bytes.substr(0, body));
    for (size_t i = 0; i < lines.size(); ++i)
        if (!plain(lines[i]).empty()) return {plain(lines[i]), p.string(), int(i + 1)};
    return {};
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

// The list of one folder: the entries the sysop has kept, as written, then
// the folder's new files.
TextFile make_list(const Folder& f) {
    TextFile out;
    char found[quibra::kPathLen + 5];
    PCFile* old = quibra::open_list_of(f.path.c_str(), found, sizeof found);
    out.name = old ? found : list_name_of(f.path);
    std::set<std::string> listed;  // lower-case names
    if (old) {
        pc_fclose(old);
        read_bytes(out.name, out.old_bytes);
        out.existed = true;
        std::vector<std::string> raw = lines_of(out.old_bytes);
        PCFile* again = pc_fopen(out.name.c_str(), "rt");
        quibra::LibraryFile in{again, 1};
        quibra::ListEntry e;
        std::set<int> dropped;
        while (again && quibra::read_list_entry(in, e)) {
            std::string file = f.path + "\\" + e.name;
            if (pc_file_exists(file.c_str()) && !pc_dir_exists(file.c_str())) {
                listed.insert(lower(e.name));
            } else {
                report(out.name, e.line, std::string("dropped ") + e.name + ": not in " + f.dir.string());
                dropped.insert(e.line);
            }
        }
        if (again) pc_fclose(again);
        for (size_t i = 0; i < raw.size(); ++i)
            if (!dropped.count(int(i + 1))) out.lines.push_back(raw[i]);
    }
    for (const std::string& name : f.files) {
        if (listed.count(lower(name))) continue;
        auto spelled = f.spelled.find(lower(name));
        std::string shown =
            spelled != f.spelled.end() && spelled->second.find(' ') == std::string::npos ? spelled->second : name;
        Described d = describe(f, name);
        if (int(d.text.size()) > kDescRoom) {
            report(d.where, d.line,
                   "the description of " + name + " is " + std::to_string(d.text.size()) +
                       " characters; the list keeps " + std::to_string(kDescRoom));
            d.text = trim(d.text.substr(0, kDescRoom));
        }
        char line[600];
        std::snprintf(line, sizeof line, "%-12s %s", shown.c_str(), d.text.c_str());
        std::string l = trim(line) == shown ? shown : std::string(line);
        out.lines.push_back(l);
        listed.insert(lower(name));
    }
    return out;
}

std::string title_of(Folder& f) {
    Described t = f.title_from;
    if (t.where.empty()) t = {f.dir.filename().string(), f.dir.string(), 0};
    if (t.text.empty()) t.text = f.path;
    if (int(t.text.size()) > kTitleRoom) {
        report(t.where, t.line,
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

bool save(const TextFile& f) {
    std::string now = joined(f.lines);
    if (f.existed && now == f.old_bytes) return true;  // a second scan changes nothing
    std::string tmp = f.name + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << now;
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), f.name.c_str()) == 0;
}

}  // namespace

int library_scan(int argc, char** argv) {
    bool dry_run = false;
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dry-run")) dry_run = true;
        else if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "quibra-library scan: unknown option '%s'\n", argv[i]);
            return 1;
        } else roots.emplace_back(argv[i]);
    }
    if (roots.empty()) {
        std::fprintf(stderr, "usage: quibra-library scan [--dry-run] ROOT...\n");
        return 1;
    }
    std::vector<Folder> folders;
    std::vector<std::string> root_keys;
    for (const fs::path& root : roots) {
        if (!fs::is_directory(root)) {
            std::fprintf(stderr, "quibra-library scan: %s is not a folder\n", root.c_str());
            return 1;
        }
        root_keys.push_back(same_folder_key(index_path(root)));
        walk(root, 0, folders);
    }

    // The index: the lines the sysop wrote, less the records of folders
    // that are gone, then the new folders.
    TextFile index;
    index.name = kIndex;
    index.existed = read_bytes(kIndex, index.old_bytes);
    std::vector<std::string> raw = lines_of(index.old_bytes);
    std::set<std::string> indexed;  // folder keys
    std::set<std::string> lists;    // list names the index already gives out, lower case
    std::set<int> dropped;
    std::vector<quibra::IndexRecord> kept;
    std::map<std::string, const Folder*> scanned;
    for (const Folder& f : folders) scanned[same_folder_key(f.path)] = &f;
    if (PCFile* old = index.existed ? pc_fopen(kIndex, "rt") : nullptr) {
        quibra::LibraryFile in{old, 1};
        quibra::IndexRecord r;
        for (int got; (got = quibra::read_index_record(in, r)) != quibra::kRecordEnd;) {
            if (got != quibra::kRecord) continue;
            std::string key = same_folder_key(r.path);
            if (!scanned.count(key) && inside(key, root_keys)) {
                report(kIndex, r.line, std::string("dropped ") + r.path + ": no text files there now");
                for (int l = r.line; l < in.line; ++l) dropped.insert(l);
                continue;
            }
            indexed.insert(key);
            lists.insert(lower(list_name_of(r.path)));
            kept.push_back(r);
        }
        pc_fclose(old);
    }
    for (size_t i = 0; i < raw.size(); ++i)
        if (!dropped.count(int(i + 1))) index.lines.push_back(raw[i]);
    // The records kept stand where the dropped lines no longer are.
    for (quibra::IndexRecord& r : kept) r.line -= int(std::distance(dropped.begin(), dropped.lower_bound(r.line)));

    std::vector<TextFile> list_files;
    for (Folder& f : folders) {
        std::string key = same_folder_key(f.path);
        if (!indexed.count(key)) {
            std::string list = list_name_of(f.path);
            if (lists.count(lower(list))) {
                report(f.dir.string(), 0, "not added: its list " + list + " is another directory's");
                continue;
            }
            if (f.path.find_first_of(" \t") != std::string::npos) {
                report(f.dir.string(), 0, "not added: the index cannot hold a path with a blank");
                continue;
            }
            lists.insert(lower(list));
            std::string line = std::to_string(f.level) + " " + f.path + " " + title_of(f);
            index.lines.push_back(line);
            quibra::IndexRecord r{};
            r.line = int(index.lines.size());
            r.level = f.level;
            kept.push_back(r);
            indexed.insert(key);
        }
        list_files.push_back(make_list(f));
    }
    std::fflush(stdout);
    TDChecking = 1;
    quibra::check_menu_room(kept);

    if (dry_run) {
        show_diff(index);
        for (const TextFile& l : list_files) show_diff(l);
        return 0;
    }
    for (const TextFile& l : list_files)
        if (!save(l)) {
            std::fprintf(stderr, "quibra-library scan: %s cannot be written\n", l.name.c_str());
            return 1;
        }
    if (!save(index)) {
        std::fprintf(stderr, "quibra-library scan: %s cannot be written\n", kIndex);
        return 1;
    }
    return 0;
}
