// quibra-library scan's parsers on one input: as FILES.BBS and as
// descript.ion, as a level file, its last 128 bytes as a SAUCE record, its
// head as a text, and as a file name. What they give a list holds: plain
// text without control codes, every name described once and spelled as
// its key, a level in range, and a name the lists take only without a
// blank, a control code or a path separator.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "scan_text.h"

namespace {

bool plain_text(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
    return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

void check_descriptions(std::string_view bytes, bool quoted) {
    scan::Descriptions d;
    scan::read_descriptions(d, bytes, "FILES.BBS", quoted);
    fuzz::check(d.order.size() == d.by_name.size() && d.spelled.size() == d.by_name.size(),
                "every name described once, in order");
    for (const std::string& key : d.order) {
        fuzz::check(d.by_name.count(key) == 1, "a name in the order is described");
        fuzz::check(scan::lower(d.spelled[key]) == key, "a name's key is its spelling in lower case");
        fuzz::check(plain_text(d.by_name[key].text), "a description is plain");
        fuzz::check(d.by_name[key].line >= 1, "a description has its line");
    }
    fuzz::check(plain_text(d.title.text), "a title is plain");
    fuzz::check(d.title.where.empty() == d.title.text.empty(), "a title is there with its file, or not at all");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& l : scan::lines_of(bytes))
        fuzz::check(l.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
    fuzz::check(plain_text(scan::plain(bytes)), "plain text is plain");
    check_descriptions(bytes, false);
    check_descriptions(bytes, true);

    scan::Level level = scan::parse_level(bytes);
    fuzz::check(!level.ok || (level.value >= -32768 && level.value <= 32767), "a level is in range");
    fuzz::check(level.ok || level.value == 0, "a level that is none is 0");

    std::string_view tail = size >= scan::kSauce ? bytes.substr(size - scan::kSauce) : std::string_view();
    size_t body = scan::is_sauce(tail) ? size - scan::kSauce : size;
    fuzz::check(scan::is_sauce(tail) == (tail.size() == scan::kSauce && tail.substr(0, 7) == "SAUCE00"),
                "a SAUCE record is its 128 bytes that begin SAUCE00");
    fuzz::check(plain_text(scan::sauce_title(tail)), "a SAUCE title is plain");
    std::string_view head = bytes.substr(0, std::min(size, scan::kHead));
    fuzz::check(scan::is_text(head, body) == !std::memchr(head.data(), 0, std::min(body, head.size())),
                "a text has no NUL in the head of its body");
    scan::Described first = scan::first_line(head, body, scan::utf8_head(head, true));
    fuzz::check(plain_text(first.text) && first.text.empty() == (first.line == 0),
                "a first line is plain, with its line");

    const char* fault = scan::name_fault(bytes);
    bool listable = size <= 255 && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                        auto u = static_cast<unsigned char>(c);
                        return u >= 32 && u != 127 && c != ' ' && c != '\\' && c != '/';
                    });
    fuzz::check((fault == nullptr) == listable, "a name is listed only without a blank, a control code or a path");
    fuzz::check(plain_text(scan::trim(scan::shown(bytes))), "a name in a report holds no control code");
    return 0;
}
