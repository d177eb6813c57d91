// Archives and compressed files read in place (see archives.h). libarchive
// reads them from a descriptor opened without waiting and only as a regular
// file; its filters are the built-in ones (no external program, no uudecode
// of a text that starts with "begin"), its formats the archives texts come
// in.
#include "archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "ascii.h"

namespace pc::archive {

namespace {

struct Reader {
    struct ::archive* a = nullptr;
    int fd = -1;
    bool nul_read = false;
    std::vector<std::string> nul;  // a ZIP's names with a NUL in them, whole
    ~Reader() {
        if (a) archive_read_free(a);
        if (fd >= 0) ::close(fd);
    }
};

void add_filters(struct ::archive* a) {
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_filter_compress(a);
}

// Opens host for libarchive: as an archive of members, or (raw) as one
// stream through the filters.
bool open_reader(Reader& r, const std::string& host, bool raw) {
    r.fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (r.fd < 0 || ::fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    r.a = archive_read_new();
    if (!r.a) return false;
    add_filters(r.a);
    if (raw) {
        archive_read_support_format_raw(r.a);
    } else {
        archive_read_support_format_zip(r.a);
        archive_read_support_format_tar(r.a);
        archive_read_support_format_7zip(r.a);
        archive_read_support_format_lha(r.a);
        archive_read_support_format_rar(r.a);
        archive_read_support_format_rar5(r.a);
        archive_read_support_format_cab(r.a);
        archive_read_support_format_cpio(r.a);
    }
    return archive_read_open_fd(r.a, r.fd, 64 * 1024) == ARCHIVE_OK;
}

std::string error_of(struct ::archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "it cannot be read";
}

// The data of the current entry, at most kCap bytes (kOverCap when there is more).
Got read_data(struct ::archive* a, std::string& out, size_t limit, std::string& why) {
    out.clear();
    char buf[64 * 1024];
    for (;;) {
        size_t room = std::min(sizeof buf, limit + 1 - out.size());
        la_ssize_t n = archive_read_data(a, buf, room);
        if (n < 0) {
            why = error_of(a);
            out.clear();
            return Got::kDamaged;
        }
        if (n == 0) return Got::kRead;
        out.append(buf, size_t(n));
        if (out.size() > limit) {
            why = "more than " + std::to_string(kCap >> 20) + " MiB";
            out.resize(limit);
            return Got::kOverCap;
        }
    }
}

// A member's path made plain, or why it is none the door may use.
std::string plain_path(const char* name, std::string& path) {
    path.clear();
    if (!name || !*name) return "a member without a name";
    if (name[0] == '/') return "an absolute path";
    std::string s = name;
    for (unsigned char c : s) {
        if (c < 32 || c == 127) return "a control code in its name";
        if (c == '\\') return "a '\\' in its name";
    }
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return "a path that leads out of the archive (..)";
        path += (path.empty() ? "" : "/") + part;
    }
    if (path.empty()) return "a member without a name";
    return "";
}

bool is_folder_entry(struct archive_entry* e) { return archive_entry_filetype(e) == AE_IFDIR; }

// A ZIP's name holds its length: libarchive gives it up to a NUL in it, so
// "notes.txt\0.exe" would pass for notes.txt. The names of its central
// directory that hold a NUL, whole; read once per reader, for a ZIP only.
const std::vector<std::string>& nul_names(Reader& r) {
    if (r.nul_read) return r.nul;
    r.nul_read = true;
    struct stat st {};
    if (archive_format(r.a) != ARCHIVE_FORMAT_ZIP || ::fstat(r.fd, &st) != 0) return r.nul;
    // The end record, in the last 64 KiB and 22 bytes.
    size_t tail = size_t(std::min<off_t>(st.st_size, 65557));
    std::string end(tail, '\0');
    if (::pread(r.fd, end.data(), tail, st.st_size - off_t(tail)) != ssize_t(tail)) return r.nul;
    size_t eocd = end.rfind("PK\x05\x06");
    if (eocd == std::string::npos || eocd + 22 > end.size()) return r.nul;
    auto u16 = [](const std::string& b, size_t at) { return size_t(uint8_t(b[at])) | size_t(uint8_t(b[at + 1])) << 8; };
    auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
    size_t size = u32(end, eocd + 12), from = u32(end, eocd + 16);
    if (size > (64u << 20) || off_t(from + size) > st.st_size) return r.nul;
    std::string dir(size, '\0');
    if (::pread(r.fd, dir.data(), size, off_t(from)) != ssize_t(size)) return r.nul;
    for (size_t at = 0; at + 46 <= dir.size() && dir.compare(at, 4, "PK\x01\x02") == 0;) {
        size_t n = u16(dir, at + 28), next = at + 46 + n + u16(dir, at + 30) + u16(dir, at + 32);
        if (at + 46 + n > dir.size()) break;
        std::string name = dir.substr(at + 46, n);
        if (name.find('\0') != std::string::npos) r.nul.push_back(name);
        at = next;
    }
    return r.nul;
}

// The fault of the current entry's name (empty when the door may use it),
// its path made plain and, with a fault, the name as the archive holds it.
std::string entry_fault(Reader& r, struct archive_entry* e, std::string& path, std::string* held = nullptr) {
    const char* name = archive_entry_pathname(e);
    std::string fault = plain_path(name, path);
    if (held) *held = name ? name : "";
    for (const std::string& whole : nul_names(r))
        if (name && whole.compare(0, whole.find('\0'), name) == 0) {
            fault = "a NUL in its name";
            if (held) *held = whole;
        }
    return fault;
}

}  // namespace

// The signatures, each at its offset: the compressors', then the archives'.
// clang-format off
constexpr struct { size_t at; std::string_view bytes; } kSignatures[] = {
    {0, "\x1f\x8b"}, {0, "\x1f\x9d"}, {0, "BZh"}, {0, "\xfd" "7zXZ"}, {0, "\x28\xb5\x2f\xfd"},
    {0, "PK\x03\x04"}, {0, "PK\x05\x06"}, {0, "7z\xbc\xaf\x27\x1c"}, {0, "Rar!\x1a\x07"}, {0, "MSCF"},
    {2, "-l"}, {257, "ustar"}, {0, "070707"}, {0, "070701"}, {0, "070702"},
};
// clang-format on

bool may_be_packed(const unsigned char* h, size_t n) {
    for (const auto& s : kSignatures)
        if (n >= s.at + s.bytes.size() && std::memcmp(h + s.at, s.bytes.data(), s.bytes.size()) == 0) return true;
    return false;
}

namespace {

bool head_of(const std::string& host, unsigned char* h, size_t& n) {
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ssize_t got = ok ? ::pread(fd, h, n, 0) : -1;
    ::close(fd);
    n = got > 0 ? size_t(got) : 0;
    return ok;
}

}  // namespace

bool is_archive(const std::string& host) {
    unsigned char h[512];
    size_t n = sizeof h;
    if (!head_of(host, h, n) || !may_be_packed(h, n)) return false;
    Reader r;
    struct archive_entry* e = nullptr;
    if (!open_reader(r, host, false)) return false;
    int got = archive_read_next_header(r.a, &e);
    return got == ARCHIVE_OK || got == ARCHIVE_WARN || got == ARCHIVE_EOF;
}

bool split(const std::string& host, std::string& file, std::string& member) {
    for (size_t at = host.find('/', 1); at != std::string::npos; at = host.find('/', at + 1)) {
        std::string lead = host.substr(0, at);
        struct stat st {};
        if (::stat(lead.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode) || !is_archive(lead)) return false;
        file = lead;
        std::string fault = plain_path(host.c_str() + at + 1, member);
        return fault.empty();
    }
    return false;
}

Got read_compressed(const std::string& host, std::string& out, std::string& why) {
    Reader r;
    struct archive_entry* e = nullptr;
    if (!open_reader(r, host, true)) {
        if (!r.a) return Got::kMissing;  // no regular file
        why = error_of(r.a);             // raw takes any bytes: a filter found them broken
        return Got::kDamaged;
    }
    int got = archive_read_next_header(r.a, &e);
    if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
        why = error_of(r.a);
        return Got::kDamaged;
    }
    if (archive_filter_code(r.a, 0) == ARCHIVE_FILTER_NONE) return Got::kMissing;
    return read_data(r.a, out, kCap, why);
}

Got read_member(const std::string& file, const std::string& member, std::string& out, std::string& why) {
    std::string want;
    if (!plain_path(member.c_str(), want).empty()) return Got::kMissing;
    // The exact name at once; failing that the one name that differs only
    // in letter case, read on a second pass.
    std::string other;
    int others = 0;
    for (int pass = 0; pass < 2; ++pass) {
        Reader r;
        if (!open_reader(r, file, false)) return Got::kMissing;
        struct archive_entry* e = nullptr;
        for (int got; (got = archive_read_next_header(r.a, &e)) != ARCHIVE_EOF;) {
            if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
                why = error_of(r.a);
                return Got::kDamaged;
            }
            std::string path;
            if (is_folder_entry(e) || !entry_fault(r, e, path).empty()) continue;
            if (path == want || (pass == 1 && path == other)) return read_data(r.a, out, kCap, why);
            if (pass == 0 && ascii_iequal(path.c_str(), want.c_str()) && ++others == 1) other = path;
        }
        if (others != 1) break;
    }
    return Got::kMissing;
}

bool list(const std::string& file, std::vector<Member>& out, bool heads, bool& damaged, std::string& why) {
    out.clear();
    damaged = false;
    Reader r;
    if (!is_archive(file) || !open_reader(r, file, false)) return false;
    struct archive_entry* e = nullptr;
    for (int got; (got = archive_read_next_header(r.a, &e)) != ARCHIVE_EOF;) {
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
            damaged = true;
            why = error_of(r.a);
            return true;
        }
        Member m;
        std::string held;
        m.fault = entry_fault(r, e, m.path, &held);
        if (!m.fault.empty()) m.path = held;
        m.folder = is_folder_entry(e);
        if (m.fault.empty() && !m.folder && heads) {
            std::string bytes;
            Got g = read_data(r.a, bytes, kCap, why);
            if (g == Got::kDamaged) {
                damaged = true;
                m.fault = "damaged (" + why + ")";
                out.push_back(std::move(m));
                return true;
            }
            m.size = bytes.size() + (g == Got::kOverCap ? 1 : 0);
            if (g == Got::kOverCap) m.fault = "more than the " + std::to_string(kCap >> 20) + " MiB a member may be";
            bytes.resize(std::min(bytes.size(), kHead));
            m.head = std::move(bytes);
        }
        out.push_back(std::move(m));
    }
    return true;
}

bool has_folder(const std::string& file, const std::string& folder) {
    std::string want;
    if (!plain_path(folder.c_str(), want).empty()) return false;
    Reader r;
    if (!open_reader(r, file, false)) return false;
    struct archive_entry* e = nullptr;
    for (int got; (got = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || got == ARCHIVE_WARN;) {
        std::string path;
        if (!entry_fault(r, e, path).empty()) continue;
        if (is_folder_entry(e) && ascii_iequal(path.c_str(), want.c_str())) return true;
        if (path.size() > want.size() && path[want.size()] == '/' &&
            ascii_iequal(path.substr(0, want.size()).c_str(), want.c_str()))
            return true;
    }
    return false;
}

}  // namespace pc::archive
