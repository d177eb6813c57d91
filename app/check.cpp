// The checks of the library: quibra.idx, every directory and list it names
// and, when asked, every file the lists name, read as the door reads them.
// Each finding goes to TDCheckReport: printed by --check and by
// quibra-library check, a note for the sysop at start-up.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fulltext.h"
#include "quibra.h"

namespace quibra {

namespace {

constexpr char kIndex[] = "quibra.idx";
// The menu draws a title with the blank that ends its path: the caller
// reads the rest.
constexpr int kShownTitle = kTitleLen - 2;

// At start-up (no every_file) the findings are notes for the sysop: of
// each kind (its format) the first as it is, the rest counted on its line.
struct Kind {
    const char* format;
    std::string first;
    int more;
    bool stop;
};
std::vector<Kind>* noting = nullptr;

void finding(const char* file, int line, int stop, const char* format, ...) __attribute__((format(printf, 4, 5)));
void finding(const char* file, int line, int stop, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!noting) {
        TDCheckReport(file, line, stop, "%s", text);
        return;
    }
    for (Kind& k : *noting)
        if (k.format == format) {
            ++k.more;
            k.stop = k.stop || stop;
            return;
        }
    char whole[1200];
    if (file && line > 0) std::snprintf(whole, sizeof whole, "%s:%d: %s", file, line, text);
    else if (file) std::snprintf(whole, sizeof whole, "%s: %s", file, text);
    else std::snprintf(whole, sizeof whole, "%s", text);
    noting->push_back({format, whole, 0, stop != 0});
}

// The first 4 KB of a text hold no NUL byte (the scan's test of a text).
bool looks_like_text(PCFile* f) {
    char head[4096];
    size_t n = pc_fread(head, 1, sizeof head, f);
    return std::memchr(head, 0, n) == nullptr;
}

// An entry the door never offers: its name would lead out of the directory.
bool report_refused_name(const char* listname, const ListEntry& e) {
    const char* why = refused_name(e.name);
    if (why) finding(listname, e.line, 0, "%s %s; callers are not offered it", visible_name(e.name), why);
    return why != nullptr;
}

void check_list(const IndexRecord& r, PCFile* f, const char* listname) {
    LibraryFile in{f, 1};
    ListEntry e;
    std::string dir = host_path(r.path);
    struct Seen {
        std::string host;  // the file the entry opens
        int line;
    };
    std::vector<Seen> seen;
    bool any = false;
    while (read_list_line(in, e)) {
        any = true;
        if (report_refused_name(listname, e)) continue;
        if (e.name_len > kNameLen) {
            finding(listname, e.line, 0, "a name of %d characters; no file name is longer than %d", e.name_len,
                    int(kNameLen));
            continue;
        }
        if (e.desc_len > kDescLen - 1)
            finding(listname, e.line, 0, "description is %d characters; callers see %d", e.desc_len, int(kDescLen - 1));
        if (std::strchr(e.desc, '\t'))
            finding(listname, e.line, 0, "a tab in the description splits the page's two columns; use blanks");
        // Two spellings the door finds as one file are one entry twice.
        std::string file = std::string(r.path) + "\\" + e.name;
        std::string host = host_path(file.c_str());
        const Seen* twin = nullptr;
        for (const Seen& s : seen)
            if (!twin && s.host == host) twin = &s;
        if (twin) {
            finding(listname, e.line, 0, "%s again (line %d has it)", visible_name(e.name), twin->line);
            continue;
        }
        seen.push_back({host, e.line});
        if (pc_dir_exists(file.c_str())) {
            finding(listname, e.line, 0, "%s is a directory in %s", visible_name(e.name), dir.c_str());
        } else if (!pc_file_exists(file.c_str())) {
            finding(listname, e.line, 0, "%s not found in %s", visible_name(e.name), dir.c_str());
        } else if (PCFile* text = pc_fopen(file.c_str(), "rb")) {
            if (!looks_like_text(text))
                finding(listname, e.line, 0, "%s in %s is not text (a NUL byte in its first 4 KB)",
                        visible_name(e.name), dir.c_str());
            pc_fclose(text);
        } else {
            finding(listname, e.line, 0, "%s in %s cannot be opened", visible_name(e.name), dir.c_str());
        }
    }
    if (!any) finding(listname, 0, 0, "no entries: the page of %s is empty", r.path);
}

// Nothing but blanks: the menu shows the directory's letter alone.
bool blank_title(const char* title) {
    for (; *title; ++title)
        if (*title != ' ' && *title != '\t') return false;
    return true;
}

// quibra.db beside the lists: whole, and made after every list it was made
// from changed (and, with every_file, after every text it holds changed).
// An index that cannot answer or answers from an older library is a
// finding; the search goes on offering what the lists name now.
void check_full_text_index(const std::vector<std::string>& lists, bool every_file) {
    if (!pc_file_exists(kIndexFile)) return;
    std::string fault = library_fault(every_file);
    if (!fault.empty()) {
        finding(kIndexFile, 0, 0, "%s; the search cannot answer: run quibra-library index again", fault.c_str());
        return;
    }
    long long size = 0, made = 0, time = 0;
    pc_file_stamp(kIndexFile, &size, &made);
    for (const std::string& list : lists)
        if (pc_file_stamp(list.c_str(), &size, &time) == 0 && time > made)
            finding(kIndexFile, 0, 0, "older than %s: run quibra-library index again", list.c_str());
    if (!every_file) return;
    constexpr int kNamed = 5;
    int named = 0;
    int n = library_each_changed([&named](const char* dir, const char* name) {
        if (named++ < kNamed)
            finding(kIndexFile, 0, 0, "older than %s\\%s: run quibra-library index again", dir, visible_name(name));
    });
    if (n > kNamed) finding(kIndexFile, 0, 0, "and %d more texts changed since it was made", n - kNamed);
}

}  // namespace

// The menu holds 16 directories: the callers of the highest level see every
// record, so they (and every caller of the levels the record is for) never
// see one with 16 before it.
void check_menu_room(const std::vector<IndexRecord>& records) {
    int top = records.empty() ? 0 : records.front().level;
    for (const IndexRecord& r : records) top = r.level > top ? r.level : top;
    int place = 0;
    for (const IndexRecord& r : records)
        if (++place > kMaxDirs)
            finding(kIndex, r.line, 0, "directory %d for callers at level %d; the menu shows %d", place, top,
                    int(kMaxDirs));
}

namespace {

// A record and the index file it is in: quibra.idx or a shelf's.
struct Placed {
    IndexRecord r;
    std::string file;
};

void read_records(PCFile* f, const std::string& name, std::vector<Placed>& out) {
    LibraryFile in{f, 1};
    IndexRecord r;
    for (int got; (got = read_index_record(in, r)) != kRecordEnd;) {
        if (got == kRecordNoLevel) {
            finding(name.c_str(), r.line, 0, "no security level at the start of the line; skipped");
            continue;
        }
        // The door leaves the record out: a directory the sysop meant to be there is not.
        if (got == kRecordPathTooLong) {
            finding(name.c_str(), r.line, 1, "the path is longer than %d characters; skipped", int(kPathLen));
            continue;
        }
        out.push_back({r, name});
    }
    pc_fclose(f);
}

void check_records(bool every_file) {
    PCFile* f = pc_fopen(kIndex, "rt");
    if (!f) {
        finding(kIndex, 0, 1, "not found in %s", host_path(".").c_str());
        return;
    }
    std::vector<Placed> records;
    read_records(f, kIndex, records);
    std::vector<IndexRecord> top;
    top.reserve(records.size());
    for (const Placed& p : records) top.push_back(p.r);
    check_menu_room(top);
    std::map<std::string, size_t> dirs;  // each directory on the host: its first record
    std::set<std::string> shelves;       // the shelf files read
    std::vector<std::string> lists;
    // The shelves' records are read after the records before them, and checked as they are.
    for (size_t i = 0; i < records.size(); ++i) {
        const IndexRecord rec = records[i].r;
        const char* file = records[i].file.c_str();
        int shown = rec.title_len > 0 ? rec.title_len - 1 : 0;
        if (blank_title(rec.title))
            finding(file, rec.line, 0, "no title for %s; the menu shows its letter alone", rec.path);
        else if (shown > kShownTitle)
            finding(file, rec.line, 0, "title is %d characters; callers see %d", shown, kShownTitle);
        if (!rec.level_readable)
            finding(file, rec.line, 0, "the security level is not a number from -32768 to 32767; read as %d",
                    rec.level);
        char listname[kPathLen + 5];
        if (PCFile* shelf = open_shelf_of(rec.path, listname, sizeof listname)) {
            if (shelves.insert(listname).second) read_records(shelf, listname, records);
            else {
                pc_fclose(shelf);
                finding(file, rec.line, 0, "shelf %s again: its directories are on the menu once", listname);
            }
            continue;
        }
        std::string host = host_path(rec.path);
        auto [first, added] = dirs.emplace(host, i);
        if (!added) {
            // Its list was checked with the first.
            const Placed& was = records[first->second];
            if (was.file == records[i].file)
                finding(file, rec.line, 0, "directory %s again (line %d has it)", rec.path, was.r.line);
            else
                finding(file, rec.line, 0, "directory %s again (%s:%d has it)", rec.path, was.file.c_str(), was.r.line);
            continue;
        }
        if (!pc_dir_exists(rec.path)) {
            finding(file, rec.line, 0, "directory %s not found", host.c_str());
            continue;
        }
        std::string said, folder = std::string(rec.path) + "\\";
        if (folder_charset(folder.c_str(), &said) == kCharsetUnknown)
            finding((folder + ".quibra-charset").c_str(), 1, 0,
                    "says %s: neither utf-8 nor cp437; each text's bytes decide", visible_name(said.c_str()));
        PCFile* list = open_list_of(rec.path, listname, sizeof listname);
        if (!list) {
            finding(file, rec.line, 0, "no list %s for %s", listname, rec.path);
            continue;
        }
        lists.emplace_back(listname);
        if (every_file) check_list(rec, list, listname);
        pc_fclose(list);
    }
    check_full_text_index(lists, every_file);
}

}  // namespace

void check_library(bool every_file) {
    std::vector<Kind> kinds;
    if (!every_file) noting = &kinds;
    check_records(every_file);
    noting = nullptr;
    for (const Kind& k : kinds) {
        std::string line = k.first;
        if (k.more > 0)
            line += " (and " + std::to_string(k.more) + " more like it: quibra --check names " +
                    (k.more == 1 ? "it" : "them") + ")";
        TDCheckReport(nullptr, 0, k.stop, "%s", line.c_str());
    }
}

}  // namespace quibra
