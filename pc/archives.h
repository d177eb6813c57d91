// Archives and compressed files read in place, through libarchive: a ZIP,
// a tar (compressed or not), 7z, LHA, RAR, CAB and cpio as a tree of members
// a file compressed whole (gzip, bzip2, xz, zstd, compress) as the bytes it
// holds. Told by their content, never by a name's ending. What is read is
// read into memory, at most kCap bytes; no member is ever written anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pc::archive {

constexpr size_t kCap = 8u << 20;  // a member or a compressed file's bytes: 8 MiB

enum class Got { kRead, kMissing, kOverCap, kDamaged };

// The first bytes of a host file say it may be an archive or a compressed
// file (only libarchive's reading says it is one).
bool may_be_packed(const unsigned char* head, size_t n);

// A regular host file libarchive reads as an archive.
bool is_archive(const std::string& host);

// A host path that leads into an archive: file is the archive (a regular
// file of the host), member the path inside it ('/' between folders). False
// when a file is at the path itself, or no leading part of it is an archive.
bool split(const std::string& host, std::string& file, std::string& member);

// The bytes of a compressed file (kMissing: it is not one) or of an
// archive's member (named exactly, or as the one member that differs from
// the name only in letter case), up to the cap.
Got read_compressed(const std::string& host, std::string& out, std::string& why);
Got read_member(const std::string& file, const std::string& member, std::string& out, std::string& why);

// A member as a listing gives it: its path made plain (no "./", no doubled
// '/'), its size as read (up to the cap and one byte more), its first
// bytes; or a fault, the name as the archive holds it then shown in it.
struct Member {
    std::string path;
    bool folder = false;
    size_t size = 0;
    std::string head;
    std::string fault;
};
constexpr size_t kHead = 4096;
// Every member of an archive, in its order, each read up to the cap when
// heads is set. False when it is no archive; damaged is set (and why) when
// it ends where it should not.
bool list(const std::string& file, std::vector<Member>& out, bool heads, bool& damaged, std::string& why);

// Whether a folder is inside the archive (a member has its path before a '/').
bool has_folder(const std::string& file, const std::string& folder);

}  // namespace pc::archive
