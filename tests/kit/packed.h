// Archives and compressed files for the tests, written in memory.
#pragma once

#include <string>
#include <vector>

struct Member {
    std::string path;
    std::string bytes;  // "zeros:N": N bytes of zeros, never held whole
};

// An archive of the members: "zip" (deflated), "7z" or "tar.gz".
std::string packed(const std::string& format, const std::vector<Member>& members);
// The text compressed whole with gzip.
std::string gzipped(const std::string& text);
