// quibra-library scan: what it reads out of bytes, with no file system in
// sight: the description files (FILES.BBS, descript.ion), the level file,
// a SAUCE record's title, the text test, a first line, and the names a list
// cannot hold. The scan (scan.cpp) and the fuzz target read through here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// How much of each file the scan reads: the text test and a first-line
// description the head, a SAUCE record the tail; a side file whole, up to
// its cap (over it, it is reported and not read).
constexpr size_t kHead = 4096;
constexpr size_t kSauce = 128;
constexpr size_t kDescriptionsCap = 16u << 20;  // FILES.BBS, descript.ion: 16 MiB
constexpr size_t kDizCap = 64u << 10;           // FILE_ID.DIZ: 64 KiB
constexpr size_t kLevelCap = 1u << 10;          // .quibra-level: 1 KiB

std::string lower(std::string s);
std::string trim(std::string_view s);
// Lines without their CR and LF, ended at a Ctrl-Z; a last line without a
// line end counts.
std::vector<std::string> lines_of(std::string_view bytes);
// A description as a list holds it: control codes and ANSI sequences left
// out, blanks at the ends too.
std::string plain(std::string_view s);

struct Described {
    std::string text;
    std::string where;  // the file it comes from, for a report
    int line = 0;
};

// What a folder's FILES.BBS and descript.ion say.
struct Descriptions {
    Described title;                             // where is empty when none says
    std::map<std::string, Described> by_name;    // by lower-case name
    std::map<std::string, std::string> spelled;  // by lower-case name: as the file spells it
    std::vector<std::string> order;              // lower-case names in the files' order
};
// "NAME description", descript.ion's names quoted when they hold blanks
// (quoted). A line that starts with a blank or ';' before the first entry
// is the folder's header (its title); after an entry, a continuation of its
// description (not kept). The first file to name a file wins.
void read_descriptions(Descriptions& d, std::string_view bytes, const std::string& where, bool quoted);
// What follows a name in FILES.BBS, without the size and date columns some
// boards keep before the description ("8048  03-14-94  Hum" is "  Hum"):
// a date, and the sizes or download counts before it.
std::string without_columns(std::string_view rest);

// A .quibra-level: its first line, a number from -32768 to 32767.
struct Level {
    bool ok;
    int value;
    std::string text;  // the first line, trimmed, for a report
};
Level parse_level(std::string_view bytes);

// A SAUCE record's title, given the last 128 bytes of a file (empty when
// they are no SAUCE record).
bool is_sauce(std::string_view tail);
std::string sauce_title(std::string_view tail);
// A text: no NUL in the first 4 KB of its body (head, the file's first
// bytes, of which body belong to the text before any SAUCE record).
bool is_text(std::string_view head, size_t body);
// A text's own description in its head (of which body belong to the
// text), made plain, and its line: a man page's NAME line (rendered or
// roff), an HTML page's <title>, else its first non-blank line (markup's
// first words outside its tags).
// A UTF-8 text's words (utf8) are converted as the reader shows them.
Described first_line(std::string_view head, size_t body, bool utf8);
// A description taken from a text's own words, as a list holds it (code
// page 437): the one place a text's encoding is minded. A UTF-8 text's
// words are converted as the reader shows them (’ as ', é as its byte).
std::string list_text(std::string_view words, bool utf8);
// Whether a text's head (the whole text when whole) reads as a UTF-8 text,
// as the door decides for the whole file: a character cut by the head's
// end is left out of the judgement.
bool utf8_head(std::string_view head, bool whole);

// Why a list cannot hold a file's name (null when it can): a blank, a
// control code, a '\\' or '/' the door would read as a path, over 255
// characters. A folder's name may hold a blank (the index says so later).
const char* name_fault(std::string_view name, bool folder = false);
// A name for a report line: control codes as \xNN.
std::string shown(std::string_view name);

}  // namespace scan
