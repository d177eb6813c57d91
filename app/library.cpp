// The library's own files as the door reads them: the records of
// quibra.idx and the entries of a file list. The menu, the list pages and
// the checks of the library all read through here.
#include <cstdio>
#include <cstring>
#include <string>

#include "quibra.h"

namespace quibra {

namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int next_char(LibraryFile& in) {
    int c = pc_fgetc(in.f);
    if (c == '\n') ++in.line;
    return c;
}

int skip_blanks(LibraryFile& in) {
    int c;
    while ((c = next_char(in)) >= 0 && blank(c)) {
    }
    return c;
}

void skip_line(LibraryFile& in) {
    for (int c; (c = next_char(in)) >= 0 && c != '\n';) {
    }
}

}  // namespace

// A title longer than its room is cut there; the rest of the line never
// spills into the next record. A path is kept whole or not at all.
int read_index_record(LibraryFile& in, IndexRecord& r) {
    int c = skip_blanks(in);
    if (c < 0) return kRecordEnd;
    r.line = in.line;
    r.title_len = 0;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = next_char(in);
    }
    if (c < '0' || c > '9') {
        if (c != '\n') skip_line(in);
        return kRecordNoLevel;
    }
    long v = 0;
    for (; c >= '0' && c <= '9'; c = pc_fgetc(in.f))
        if (v < 100000) v = v * 10 + (c - '0');
    if (negative) v = -v;
    r.level_readable = v >= -32768 && v <= 32767 && (c < 0 || blank(c));
    r.level = int(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    pc_ungetc(c, in.f);

    c = skip_blanks(in);
    if (c < 0) return kRecordEnd;
    int n = 0;
    bool too_long = false;
    for (; c >= 0 && !blank(c); c = next_char(in))
        if (n < kPathLen) r.path[n++] = char(c);
        else too_long = true;
    r.path[n] = 0;

    n = 0;
    for (; c >= 0 && c != '\n'; c = next_char(in), ++r.title_len)
        if (n < kTitleLen - 1) r.title[n++] = char(c);
    r.title[n] = 0;
    return too_long ? kRecordPathTooLong : kRecord;
}

// The name (kept to kNameLen, the longest a file name can be), the blanks
// after it, the description (cut at 19). The rest of an over-long line is
// skipped, and a last line without a line end still counts.
bool read_list_line(LibraryFile& in, ListEntry& e) {
    int c = skip_blanks(in);
    if (c < 0) return false;
    e.line = in.line;
    e.name_len = e.desc_len = 0;
    int n = 0;
    for (; c >= 0 && !blank(c); c = next_char(in), ++e.name_len)
        if (n < kNameLen) e.name[n++] = char(c);
    e.name[n] = 0;
    while (c == ' ') c = next_char(in);
    n = 0;
    for (; c >= 0 && c != '\n'; c = next_char(in), ++e.desc_len)
        if (n < kDescLen - 1) e.desc[n++] = char(c);
    e.desc[n] = 0;
    return true;
}

// A name that is a path ("a\..\..\etc\hostname", "../x", "sub/file")
// or the directory itself or its parent would lead out of the list's
// directory, whoever wrote the list: no such entry is ever offered.
const char* refused_name(const char* name) {
    if (std::strpbrk(name, "\\/")) return "is a path, not a file name";
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return "names a directory, not a file";
    return nullptr;
}

bool read_list_entry(LibraryFile& in, ListEntry& e) {
    while (read_list_line(in, e))
        if (!refused_name(e.name)) return true;
    return false;
}

namespace {

bool separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The path without the separators that may end it (a shelf's).
std::string bare_path(const char* dirpath) {
    std::string p = dirpath;
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    return p;
}

std::string named_by_path(const char* dirpath, const char* ext) {
    std::string p = bare_path(dirpath), out;
    for (char c : p)
        if (!separator(c)) out += c;
        else if (!out.empty() && out.back() != '-') out += '-';
    return out + ext;
}

// A library file of a directory (its list, or a shelf's file): named after
// its path, parts joined by '-', when the path has more than one part and
// such a file is there; else after the last part of the path, whole, and
// failing that after its DOS name (at most 8 characters), so that
// "texts\adventures" finds adventures.lst or ADVENTUR.LST. Its name is
// left in name: the last part's when none is there.
PCFile* open_named(const char* dirpath, const char* ext, char* name, size_t size) {
    std::string p = bare_path(dirpath);
    const char* last = p.c_str();
    for (const char* c = p.c_str(); *c; ++c)
        if (separator(*c)) last = c + 1;
    std::string by_path = named_by_path(p.c_str(), ext);
    if (last != p.c_str())
        if (PCFile* f = pc_fopen(by_path.c_str(), "rt")) {
            std::snprintf(name, size, "%s", by_path.c_str());
            return f;
        }
    std::snprintf(name, size, "%s%s", last, ext);
    if (PCFile* f = pc_fopen(name, "rt")) return f;
    char d[3], di[66], fi[9], ex[5];
    pc_fnsplit(p.c_str(), d, di, fi, ex);
    char dos[sizeof fi + 8];
    std::snprintf(dos, sizeof dos, "%s%s", fi, ext);
    PCFile* f = pc_fopen(dos, "rt");
    if (f) std::snprintf(name, size, "%s", dos);
    return f;
}

}  // namespace

std::string list_named_by_path(const char* dirpath) { return named_by_path(dirpath, ".lst"); }
std::string shelf_named_by_path(const char* dirpath) { return named_by_path(dirpath, ".idx"); }

PCFile* open_list_of(const char* dirpath, char* name, size_t size) { return open_named(dirpath, ".lst", name, size); }

bool shelf_record(const char* path) {
    size_t n = std::strlen(path);
    return n > 1 && (path[n - 1] == '\\' || path[n - 1] == '/');
}

PCFile* open_shelf_of(const char* path, char* name, size_t size) {
    if (!shelf_record(path)) return nullptr;
    PCFile* f = open_named(path, ".idx", name, size);
    // The door's own index is no shelf of a folder that happens to be named so.
    if (f && std::strcmp(name, "quibra.idx") == 0) {
        pc_fclose(f);
        return nullptr;
    }
    return f;
}

// A control code in a name (an ESC sequence, a bell) would act on the
// caller's terminal: it is shown as '?', as a directory listing does.
const char* visible_name(const char* name) {
    static char visible[kNameLen + 1];
    size_t n = 0;
    for (; name && name[n] && n < kNameLen; ++n) {
        auto c = static_cast<unsigned char>(name[n]);
        visible[n] = c < 32 || c == 127 ? '?' : char(c);
    }
    visible[n] = 0;
    return visible;
}

const char* shown_name(const char* name) {
    static char shown[kShownName + 1];
    const char* visible = visible_name(name);
    if (std::strlen(visible) <= size_t(kShownName)) std::snprintf(shown, sizeof shown, "%s", visible);
    else std::snprintf(shown, sizeof shown, "%.*s~", kShownName - 1, visible);
    return shown;
}

}  // namespace quibra
