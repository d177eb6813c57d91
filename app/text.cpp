// The code a text is in, decided once for each file by the door and the
// library tool alike, and a UTF-8 text's characters as the reader shows
// them: code page 437, a character it lacks as its nearest form.
#include <algorithm>
#include <cstring>

#include "fulltext.h"
#include "quibra.h"

namespace quibra {

namespace {

constexpr char kCharsetFile[] = ".quibra-charset";
constexpr size_t kBlock = 64 * 1024;

// Whether bytes fed a block at a time are valid UTF-8, and whether they
// hold a character beyond ASCII. A character cut by a block's end is held
// until the next.
struct Utf8Check {
    char held[4] = {};
    int nheld = 0;
    bool bad = false, wide = false;

    void feed(const char* p, size_t n) {
        for (size_t i = 0; i < n && !bad; ++i) {
            auto c = static_cast<unsigned char>(p[i]);
            if (nheld == 0 && c < 0x80) continue;
            if (nheld > 0 && (c & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            held[nheld++] = char(c);
            if (nheld < pc_utf8_length(static_cast<unsigned char>(held[0]))) continue;
            bad = pc_utf8_decode(held, nheld) == 0xFFFD && !is_replacement(held, nheld);
            wide = true;
            nheld = 0;
        }
    }
    bool utf8_text() const { return !bad && nheld == 0 && wide; }
    // U+FFFD written in a text is a character like any other.
    static bool is_replacement(const char* s, int n) { return n == 3 && std::memcmp(s, "\xEF\xBF\xBD", 3) == 0; }
};

// The name of the .quibra-charset beside the file at dospath (its parts
// parted by \ or /).
std::string charset_file_of(const char* dospath) {
    const char *back = std::strrchr(dospath, '\\'), *fore = std::strrchr(dospath, '/');
    const char* slash = !back ? fore : !fore ? back : std::max(back, fore);  // both in dospath
    return slash ? std::string(dospath, size_t(slash - dospath) + 1) + kCharsetFile : std::string(kCharsetFile);
}

// One character of a UTF-8 text from a stream: its bytes into seq (the
// lead given, then the continuation bytes it asks for while there are
// any; a byte that is none is left for the next character); their number.
int next_char_bytes(PCFile* f, int lead, char* seq) {
    seq[0] = char(lead);
    int got = 1;
    for (int want = pc_utf8_length(lead); got < want; ++got) {
        int d = pc_fgetc(f);
        if (d < 0) break;
        if ((d & 0xC0) != 0x80) {
            pc_ungetc(d, f);
            break;
        }
        seq[got] = char(d);
    }
    return got;
}

}  // namespace

int folder_charset(const char* dospath, std::string* said) {
    PCFile* f = pc_fopen(charset_file_of(dospath).c_str(), "rt");
    if (!f) return kCharsetNone;
    char line[64] = {};
    if (!pc_fgets(line, sizeof line, f)) line[0] = 0;
    pc_fclose(f);
    std::string word;
    for (const char* p = line; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n') word += char(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    if (word == "utf-8" || word == "utf8") return kUtf8Text;
    if (word == "cp437") return kCp437Text;
    if (said) *said = word;
    return kCharsetUnknown;
}

bool utf8_bytes(const char* bytes, size_t n) {
    Utf8Check check;
    check.feed(bytes, n);
    return check.utf8_text();
}

bool utf8_text_said(int said, const std::string& bytes) {
    if (said == kUtf8Text || said == kCp437Text) return said == kUtf8Text;
    return utf8_bytes(bytes.data(), bytes.size());
}

bool utf8_text(const char* dospath, const std::string* bytes) {
    int said = folder_charset(dospath, nullptr);
    if (bytes || said == kUtf8Text || said == kCp437Text) return utf8_text_said(said, bytes ? *bytes : std::string());
    PCFile* f = pc_fopen(dospath, "rb");
    if (!f) return false;
    // A text too large for the index is told by as much as the index would
    // take; the call is looked at as the reading goes.
    static char block[kBlock];
    Utf8Check check;
    long long read = 0;
    for (size_t got; !check.bad && read < kMaxIndexedText && (got = pc_fread(block, 1, sizeof block, f)) > 0;) {
        check.feed(block, got);
        if ((read += (long long)got) % (16 * kBlock) == 0) TDCheckCall();
    }
    pc_fclose(f);
    return read >= kMaxIndexedText ? !check.bad && check.wide : check.utf8_text();
}

PCFile* open_text(const char* dospath, bool* utf8) {
    *utf8 = false;
    PCFile* f = pc_fopen(dospath, "rt");
    if (f) *utf8 = utf8_text(dospath, nullptr);
    return f;
}

int read_utf8_piece(PCFile* f, char* piece, int room) {
    int n = 0, c = 0;
    while (n < room && (c = pc_fgetc(f)) >= 0) {
        char form[PC_FORM_MAX];
        int len = 1;
        if (c < 0x80) {
            form[0] = char(c ? c : ' ');
        } else {
            char seq[4];
            int got = next_char_bytes(f, c, seq);
            len = pc_cp437_form(pc_utf8_decode(seq, got), form);
            if (n + len > room) {  // the piece ends before a form that does not fit whole
                pc_fseek(f, -got, 1);
                break;
            }
        }
        std::memcpy(piece + n, form, size_t(len));
        n += len;
        if (c == '\n') break;
    }
    piece[n] = 0;
    return n > 0;
}

void utf8_reader_bytes(const std::string& bytes, std::string& out, int room) {
    out.clear();
    out.reserve(bytes.size());
    const char* p = bytes.data();
    const size_t n = bytes.size();
    int column = 0;  // in the reader's piece
    auto put = [&](const char* form, int len) {
        if (column + len > room) {
            out += '\n';
            column = 0;
        }
        out.append(form, size_t(len));
        column += len;
        if (column == room) column = 0;
    };
    for (size_t i = 0; i < n;) {
        auto c = static_cast<unsigned char>(p[i++]);
        if (c == '\r') continue;  // as the reader's text mode reads
        if (c == 26) break;
        if (c < 0x80) {
            out += char(c);
            column = c == '\n' || column + 1 == room ? 0 : column + 1;
            continue;
        }
        char seq[4] = {char(c)};
        int got = 1;
        for (int want = pc_utf8_length(c); got < want && i < n; ++i) {
            auto d = static_cast<unsigned char>(p[i]);
            if (d == '\r') continue;
            if ((d & 0xC0) != 0x80) break;
            seq[got++] = char(d);
        }
        char form[PC_FORM_MAX];
        put(form, pc_cp437_form(pc_utf8_decode(seq, got), form));
    }
}

void utf8_to_cp437(const char* utf8, char* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        int want = pc_utf8_length(*p), got = 1;
        while (got < want && (p[got] & 0xC0) == 0x80) ++got;
        char form[PC_FORM_MAX];
        int len = pc_cp437_form(pc_utf8_decode(reinterpret_cast<const char*>(p), got), form);
        if (n + size_t(len) + 1 > size) break;
        std::memcpy(out + n, form, size_t(len));
        n += size_t(len);
        p += got;
    }
    out[n] = 0;
}

}  // namespace quibra
