// quibra-library scan: the parsers of scan_text.h.
#include "scan_text.h"

#include <algorithm>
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
        d.by_name[key] = {plain(rest), where, int(i + 1)};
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

Described first_line(std::string_view head, size_t body) {
    std::vector<std::string> lines = lines_of(head.substr(0, std::min(body, head.size())));
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::string p = plain(lines[i]); !p.empty()) return {p, "", int(i + 1)};
    return {};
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
