#include "cp437.h"

#include <array>
#include <cctype>
#include <cstring>

#include "pc.h"

namespace pc {

namespace {
constexpr char16_t kGlyphs[256] = {
    // 00-1F: the pictures the PC shows for control codes
    // clang-format off
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20-7E: ASCII
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    // 80-FF
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    // clang-format on
};
}  // namespace

char32_t cp437_to_unicode(uint8_t byte) { return kGlyphs[byte]; }

int unicode_to_cp437(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return int(cp);
    for (int b = 0x80; b < 0x100; ++b)
        if (kGlyphs[b] == cp) return b;
    for (int b = 1; b < 0x20; ++b)
        if (kGlyphs[b] == cp) return b;
    return -1;
}

int typed_cp437(char32_t cp) {
    int byte = unicode_to_cp437(cp);
    return byte < 0x20 || byte == 0x7F ? -1 : byte;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string cp437_to_utf8(const char* bytes, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = uint8_t(bytes[i]);
        // Control codes in a console message are control codes.
        if (b < 0x20 || b == 0x7F) out += char(b);
        else append_utf8(out, cp437_to_unicode(b));
    }
    return out;
}

namespace {

// Every byte, for the forms of one byte.
constexpr std::array<char, 256> kEveryByte = [] {
    std::array<char, 256> a{};
    for (int b = 0; b < 256; ++b) a[size_t(b)] = char(b);
    return a;
}();

std::string_view one_byte(uint8_t b) { return {&kEveryByte[b], 1}; }

// The bare letters of U+00C0 to U+017F ('*': none; that character is in
// code page 437 or has a form of its own below).
constexpr char kBare[] =
    "AAAAAA*CEEEEIIIIDNOOOOOxOUUUUY**aaaaaa*ceeeeiiiidnooooo*ouuuuy*y"  // U+00C0
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKkkLlLlLlLlLl"
    "NnNnNnnNnOoOoOo**RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";  // to U+017F
static_assert(sizeof kBare - 1 == 0x180 - 0xC0);

struct Nearest {
    char32_t cp;
    const char* form;
};
// clang-format off
constexpr Nearest kNearest[] = {
    {0x0132, "IJ"}, {0x0133, "ij"}, {0x0152, "OE"}, {0x0153, "oe"}, {0x00DE, "Th"}, {0x00FE, "th"},
    {0x00A9, "(C)"}, {0x00AE, "(R)"}, {0x2122, "(TM)"}, {0x00BE, "3/4"},
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x2032, "'"}, {0x00B4, "'"},
    {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""}, {0x00A8, "\""},
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"}, {0x2212, "-"},
    {0x00AF, "-"}, {0x2026, "..."}, {0x2039, "<"}, {0x203A, ">"}, {0x2044, "/"}, {0x02C6, "^"}, {0x02DC, "~"},
    {0x00B8, ","}, {0x00A6, "|"}, {0x00B9, "1"}, {0x00B3, "3"}, {0x00D7, "x"}, {0x2022, "\xF9"},
    {0x2002, " "}, {0x2003, " "}, {0x2004, " "}, {0x2005, " "}, {0x2006, " "}, {0x2007, " "}, {0x2008, " "},
    {0x2009, " "}, {0x200A, " "}, {0x202F, " "}, {0x3000, " "},
};
// clang-format on

bool shown_as_nothing(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF || cp == 0x00AD ||
           cp == 0x2060;
}

}  // namespace

int utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

char32_t utf8_decode(const uint8_t* s, size_t n) {
    constexpr char32_t kBad = 0xFFFD;
    if (n == 0) return kBad;
    if (s[0] < 0x80) return n == 1 ? s[0] : kBad;
    if (size_t(utf8_length(s[0])) != n || n == 1) return kBad;
    char32_t cp = s[0] & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return kBad;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
    return cp;
}

std::string_view cp437_form(char32_t cp) {
    if (cp < 0x80) return one_byte(uint8_t(cp));
    if (shown_as_nothing(cp)) return {};
    for (const Nearest& n : kNearest)
        if (n.cp == cp) return n.form;
    if (int b = unicode_to_cp437(cp); b >= 0x80) return one_byte(uint8_t(b));
    if (cp >= 0xC0 && cp < 0x180 && kBare[cp - 0xC0] != '*') return {&kBare[cp - 0xC0], 1};
    return "?";
}

uint8_t cp437_folded(uint8_t byte) {
    static const std::array<uint8_t, 256> folded = [] {
        std::array<uint8_t, 256> f{};
        for (int b = 0; b < 256; ++b) {
            f[size_t(b)] = uint8_t(b);
            char32_t cp = kGlyphs[b];
            if (b >= 'a' && b <= 'z') f[size_t(b)] = uint8_t(b - 'a' + 'A');
            else if (b >= 0x80 && cp >= 0xC0 && cp < 0x180 && kBare[cp - 0xC0] != '*')
                f[size_t(b)] = uint8_t(std::toupper(kBare[cp - 0xC0]));
        }
        f[0] = ' ';
        f[0x91] = 0x92;  // æ, Æ
        f[0xE5] = 0xE4;  // σ, Σ
        return f;
    }();
    return folded[byte];
}

}  // namespace pc

int pc_utf8_length(int lead) { return pc::utf8_length(uint8_t(lead)); }

unsigned long pc_utf8_decode(const char* bytes, int n) {
    return pc::utf8_decode(reinterpret_cast<const uint8_t*>(bytes), n < 0 ? 0 : size_t(n));
}

int pc_cp437_form(unsigned long cp, char* out) {
    std::string_view form = pc::cp437_form(char32_t(cp));
    if (!form.empty()) std::memcpy(out, form.data(), form.size());
    return int(form.size());
}

int pc_cp437_folded(int byte) { return pc::cp437_folded(uint8_t(byte)); }
