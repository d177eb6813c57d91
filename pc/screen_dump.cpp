// The screen dump (PC_SCREEN): the text buffer as a file that a script or
// a test can read at any moment - 25 rows of characters in UTF-8, a blank
// line, then 25 rows of attributes in hex - replaced whole, never half
// written.
#include <cstdio>
#include <string>

#include "console.h"
#include "cp437.h"

namespace pc {

void write_screen_dump(const std::string& path, const uint8_t* cells) {
    std::string out;
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) append_utf8(out, cp437_to_unicode(cells[(row * 80 + col) * 2]));
        out += '\n';
    }
    out += '\n';
    static const char hex[] = "0123456789abcdef";
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            uint8_t a = cells[(row * 80 + col) * 2 + 1];
            out += hex[a >> 4];
            out += hex[a & 15];
        }
        out += '\n';
    }
    std::string tmp = path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        ok = std::fclose(f) == 0 && ok;
        if (ok) std::rename(tmp.c_str(), path.c_str());
    }
}

}  // namespace pc
