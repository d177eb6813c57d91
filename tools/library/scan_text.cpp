// quibra-library scan: the parsers of scan_text.h.
#include "scan_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quibra.h"

namespace scan {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> lines_of(std::string_view bytes) {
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

std::string plain(std::string_view s) {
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

namespace {

bool all_digits(std::string_view w, size_t from = 0) {
    return w.size() > from && std::all_of(w.begin() + long(from), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 03-14-94, 3/14/1994, 1994-03-14.
bool is_date(std::string_view w) {
    int parts = 0;
    size_t start = 0;
    for (size_t i = 0; i <= w.size(); ++i)
        if (i == w.size() || w[i] == '-' || w[i] == '/') {
            if (i == start || i - start > 4 || !all_digits(w.substr(start, i - start))) return false;
            ++parts;
            start = i + 1;
        }
    return parts == 3;
}

// 8048, 12,345, 340K, [12] (a download count).
bool is_size(std::string_view w) {
    if (w.size() > 2 && w.front() == '[' && w.back() == ']') return all_digits(w.substr(1, w.size() - 2));
    if (!w.empty() && (w.back() == 'K' || w.back() == 'k' || w.back() == 'M')) w.remove_suffix(1);
    return !w.empty() && w[0] >= '0' && w[0] <= '9' &&
           std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == ','; });
}

}  // namespace

// The size and date columns some boards keep between a name and its
// description ("8048  03-14-94  Hum"): a date, with sizes or counts before
// it, is left out with them. A number alone may be the description's own.
std::string without_columns(std::string_view rest) {
    std::string_view r = rest;
    size_t at = 0;
    for (int column = 0; column < 4; ++column) {
        size_t b = r.find_first_not_of(" \t", at);
        if (b == std::string_view::npos) return std::string(rest);
        size_t e = r.find_first_of(" \t", b);
        std::string_view w = r.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        if (is_date(w)) return e == std::string_view::npos ? "" : std::string(r.substr(e));
        if (!is_size(w)) break;
        at = e == std::string_view::npos ? r.size() : e;
    }
    return std::string(rest);
}

void read_descriptions(Descriptions& d, std::string_view bytes, const std::string& where, bool quoted) {
    std::vector<std::string> lines = lines_of(bytes);
    bool any_entry = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) continue;
        if (l[0] == ' ' || l[0] == '\t' || l[0] == ';') {
            if (any_entry || !d.title.where.empty()) continue;
            std::string t = plain(std::string_view(l).substr(l[0] == ';' ? 1 : 0));
            if (!t.empty()) d.title = {t, where, int(i + 1)};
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
        if (d.by_name.count(key)) continue;
        d.by_name[key] = {plain(without_columns(rest)), where, int(i + 1)};
        d.spelled[key] = name;
        d.order.push_back(key);
    }
}

Level parse_level(std::string_view bytes) {
    std::vector<std::string> lines = lines_of(bytes);
    std::string v = lines.empty() ? "" : trim(lines[0]);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    bool ok = !v.empty() && !*end && n >= -32768 && n <= 32767;
    return {ok, ok ? int(n) : 0, v};
}

bool is_sauce(std::string_view tail) { return tail.size() == kSauce && tail.substr(0, 7) == "SAUCE00"; }

std::string sauce_title(std::string_view tail) { return is_sauce(tail) ? plain(tail.substr(7, 35)) : ""; }

bool is_text(std::string_view head, size_t body) {
    return std::memchr(head.data(), 0, std::min({body, head.size(), kHead})) == nullptr;
}

namespace {

// A rendered man page's bold and underline: "N\bNA\bAM\bME\bE" as "NAME".
std::string unstruck(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c == '\b') {
            if (!out.empty()) out.pop_back();
        } else {
            out += c;
        }
    return out;
}

// roff's own escapes in a NAME line: "\-" a dash, "\fB" and the like none.
std::string unroffed(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        if (e == '-' || e == '\\' || e == 'e') out += e == 'e' ? '\\' : e;
        else if (e == 'f' && i + 1 < s.size()) ++i;
        else if (e == '(' && i + 2 < s.size()) i += 2;
        else if (e != '&') out += e;
    }
    return out;
}

std::string folded_lower(std::string_view s) { return lower(std::string(s)); }

// The words of a man page's NAME section (rendered, or its roff source),
// or of a README written the same way: the first line after a heading of
// NAME among the first lines.
Described man_name(const std::vector<std::string>& lines) {
    constexpr size_t kLooked = 12;
    size_t seen = 0;
    for (size_t i = 0; i < lines.size() && seen < kLooked; ++i) {
        std::string l = trim(unstruck(lines[i]));
        if (l.empty()) continue;
        ++seen;
        if (l != "NAME" && l != ".SH NAME" && l != ".SH \"NAME\"" && l != ".Sh NAME") continue;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            std::string n = trim(unstruck(lines[j]));
            if (n.empty() || (n[0] == '.' && n.rfind(".Nm", 0) != 0 && n.rfind(".Nd", 0) != 0)) continue;
            if (n.rfind(".Nm", 0) == 0 || n.rfind(".Nd", 0) == 0) n = trim(n.substr(3));
            if (std::string p = plain(unroffed(n)); !p.empty()) return {p, "", int(j + 1)};
            break;
        }
        return {};
    }
    return {};
}

// An HTML page's <title>, its blanks made one and its commonest entities read.
Described html_title(std::string_view head) {
    std::string low = folded_lower(head);
    size_t open = low.find("<title");
    if (open == std::string::npos) return {};
    size_t from = low.find('>', open);
    size_t to = low.find("</title", from == std::string::npos ? open : from);
    if (from == std::string::npos || to == std::string::npos) return {};
    std::string t(head.substr(from + 1, to - from - 1));
    // clang-format off
    static const struct { const char* entity; const char* is; } kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
    };
    // clang-format on
    for (const auto& e : kEntities)
        for (size_t at; (at = t.find(e.entity)) != std::string::npos;) t.replace(at, std::strlen(e.entity), e.is);
    std::string one;
    for (char c : t)
        if (!(std::isspace(static_cast<unsigned char>(c)) && (one.empty() || one.back() == ' ')))
            one += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    int line = 1 + int(std::count(head.begin(), head.begin() + long(open), '\n'));
    return {plain(one), "", line};
}

// A line of markup with its tags left out.
std::string untagged(std::string_view l) {
    std::string out;
    bool in_tag = false;
    for (char c : l) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out += c;
    }
    return out;
}

}  // namespace

std::string list_text(std::string_view words, bool utf8) {
    if (!utf8) return std::string(words);
    std::string in(words), out(in.size() * 3 + 1, '\0');  // no form is longer than three of a character's bytes
    quibra::utf8_to_cp437(in.c_str(), out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool utf8_head(std::string_view head, bool whole) {
    // A character cut by the head's end is not held against it.
    size_t n = head.size();
    if (!whole)
        for (size_t back = 1; back <= 3 && back <= n; ++back) {
            auto c = static_cast<unsigned char>(head[n - back]);
            if ((c & 0xC0) == 0xC0) {
                if (back < size_t(pc_utf8_length(c))) n -= back;
                break;
            }
            if ((c & 0xC0) != 0x80) break;
        }
    return quibra::utf8_bytes(head.data(), n);
}

namespace {

Described own_words(std::string_view head, size_t body) {
    std::string_view text = head.substr(0, std::min(body, head.size()));
    std::vector<std::string> lines = lines_of(text);
    if (Described d = man_name(lines); !d.text.empty()) return d;
    if (Described d = html_title(text); !d.text.empty()) return d;
    // Markup with no title: its first words outside the tags.
    size_t first = text.find_first_not_of(" \t\r\n");
    bool markup = first != std::string_view::npos && text[first] == '<';
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::string p = plain(markup ? untagged(lines[i]) : lines[i]); !p.empty()) return {p, "", int(i + 1)};
    return {};
}

}  // namespace

Described first_line(std::string_view head, size_t body, bool utf8) {
    Described d = own_words(head, body);
    d.text = list_text(d.text, utf8);
    return d;
}

const char* name_fault(std::string_view name, bool folder) {
    // clang-format off
    static const struct { bool (*holds)(unsigned char); const char* why; } kFaults[] = {
        {[](unsigned char c) { return c == ' ' || c == '\t'; }, "has a blank in its name, which a list cannot hold"},
        {[](unsigned char c) { return c < 32 || c == 127; },
         "has a control code in its name, which a list cannot hold"},
        {[](unsigned char c) { return c == '\\' || c == '/'; }, "has a \\ in its name, which the door reads as a path"},
    };
    // clang-format on
    for (const auto& f : kFaults)
        for (char c : name)
            if (!(folder && &f == kFaults) && f.holds(static_cast<unsigned char>(c))) return f.why;
    if (name.size() > size_t(quibra::kNameLen)) return "has a name over 255 characters, which a list cannot hold";
    return nullptr;
}

std::string shown(std::string_view name) {
    std::string s;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            s += hex;
        } else {
            s += c;
        }
    }
    return s;
}

}  // namespace scan
