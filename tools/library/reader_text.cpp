// The text of a file as the door's reader shows it, for the full-text
// index (see library.h).
#include <algorithm>
#include <string>

#include "fulltext.h"
#include "library.h"
#include "pc.h"
#include "quibra.h"

namespace {

struct Glyphs {
    std::string utf8[256];
    Glyphs() {
        for (int b = 0; b < 256; ++b) {
            bool control = b < 32 || b == 127;
            if (b == '\n' || b == '\t') utf8[b] = std::string(1, char(b));
            else if (control) utf8[b].assign(1, ' ');
            else {
                const char one[2] = {char(b), 0};
                char glyph[8];
                utf8[b].assign(glyph, pc_cp437_to_utf8(one, glyph, sizeof glyph));
            }
        }
    }
};

}  // namespace

void library_reader_text(const std::string& text, std::string& out, bool utf8) {
    static const Glyphs glyphs;
    static std::string shown;
    if (utf8) quibra::utf8_reader_bytes(text, shown, quibra::kReaderPiece);
    const std::string& bytes = utf8 ? shown : text;
    out.resize(bytes.size() * 3);  // no glyph is longer
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c < 0x80 && c >= 32 && c != 127) {
            *o++ = char(c);
            continue;
        }
        if (c == '\r') continue;
        if (c == 26) break;
        if (c == 27 && i + 1 < n && p[i + 1] == '[') {
            size_t j = i + 2;
            while (j < n && p[j] >= 0x20 && p[j] < 0x40) ++j;
            if (j < n && p[j] >= 0x40 && p[j] <= 0x7E) {
                o = std::fill_n(o, j - i + 1, ' ');
                i = j;
                continue;
            }
        }
        const std::string& g = glyphs.utf8[c];
        o = std::copy(g.begin(), g.end(), o);
    }
    out.resize(size_t(o - out.data()));
}
