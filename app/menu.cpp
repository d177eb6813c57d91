// Start-up, the outer loop, the screen header and the directory menu.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fulltext.h"
#include "quibra.h"

namespace quibra {

char path[kMaxDirs][kPathLen + 1];
char title[kMaxDirs][kTitleLen + 1];
char realpath[kPathLen + 1];
char realtitle[kTitleLen + 1];
int16_t option;
int16_t maxfiles;
int16_t count;
PCFile* index;
PCFile* file_desc;
char listfile[kPathLen + 5];
char drive[3], dir[66], file[9], ext[5];
long pointer2;
char fname[kPageEntries][kNameLen + 1];
char fdesc[kPageEntries][kDescLen + 1];
char letter;
char ch2[kPageEntries + 1];
PCFile* dlbatch;
char tqdir[4096];
int16_t loop;
char filename[kPathLen + 1 + kNameLen + 1];
PCFile* textfile;
char string[81];
long pointer;
int16_t lines;
int16_t ndirs;

// A cursor or function key stays what it is: it is no letter.
int upper(int key) { return key > 255 ? key : TDUpper(key & 0xFF); }

PCFile* open_list() {
    pc_fnsplit(realpath, drive, dir, file, ext);
    return open_list_of(realpath, listfile, sizeof listfile);
}

void header(void) {
    TDClrScr();
    TDSetColor(15, 1);
    TDPrintf("                    Quibra - The Ultimate BBS Text File Viewer                 \n");
    TDSetColor(8, 0);
    TDPrintf("              A reading room for the files of %.40s\n\n", TDBBSName[0] ? TDBBSName : "this board");
}

namespace {

// The shelves the caller has gone into, the innermost last: each its file,
// its title and the page of it shown. Kept between directories, so that a
// caller comes back to the page a directory was chosen from.
struct Shelf {
    std::string file;
    std::string title;
    int page;
};
std::vector<Shelf> shelves;
constexpr size_t kShelfDepth = 32;

// The record of a slot chosen: a shelf is gone into (true), a directory
// left in realpath and realtitle.
bool into_shelf(int slot) {
    char name[kPathLen + 5];
    PCFile* f = shelves.size() < kShelfDepth ? open_shelf_of(path[slot], name, sizeof name) : nullptr;
    if (!f) {
        std::strcpy(realtitle, title[slot]);
        std::strcpy(realpath, path[slot]);
        return false;
    }
    pc_fclose(f);
    const char* t = title[slot];
    while (*t == ' ') ++t;
    shelves.push_back({name, t, 0});
    return true;
}

// The records of a menu file a caller of this level sees: those of the
// page (first to first + kMaxDirs) in the slots; how many there are.
int read_menu(PCFile* f, int first, int& k) {
    k = 0;
    int seen = 0;
    LibraryFile in{f, 1};
    IndexRecord r;
    for (int got; (got = read_index_record(in, r)) != kRecordEnd;) {
        if (got != kRecord || TDSecurityLevel < r.level) continue;
        if (seen >= first && k < kMaxDirs) {
            std::strcpy(path[k], r.path);
            std::strcpy(title[k], r.title);
            ++k;
        }
        ++seen;
    }
    return seen;
}

void show_slots(int k) {
    for (int i = 0; i < k; ++i) {
        TDSetColor(4, 0);
        TDPrintf("\t\t\t\t%c> ", 'A' + i);
        TDSetColor(3, 0);
        TDPrintf("%s\n", title[i]);
    }
}

// The top menu, from quibra.idx: true when the caller chose (option, or
// realpath), false when a shelf was gone into.
bool show_top() {
    TDSetColor(11, 0);
    TDPrintf("              Please select from one of the following directories\n\n");
    int k = 0;
    read_menu(index, 0, k);
    show_slots(k);
    pc_fseek(index, 0, 0);
    ndirs = int16_t(k);
    bool search = library_searchable();
    if (search) {
        // Sixteen directories fill the screen: S follows them at once.
        TDSetColor(4, 0);
        TDPrintf(k < kMaxDirs ? "\n\t\t\t\tS >" : "\t\t\t\tS >");
        TDSetColor(3, 0);
        TDPrintf("  Search the library\n");
    }
    TDSetColor(4, 0);
    TDPrintf(search ? "\t\t\t\tX >" : "\n\t\t\t\tX >");
    TDSetColor(3, 0);
    TDPrintf(" Exit from Quibra");

    for (;;) {
        int key = upper(TDGetch());
        if (key == 'X' || (key == 'S' && search)) {
            option = int16_t(key);
            return true;
        }
        if (key >= 'A' && key < 'A' + k) return !into_shelf(key - 'A');
    }
}

// The innermost shelf, a page of 16 at a time: true when a directory was
// chosen, false when the caller went into a shelf, to another page or
// back up.
bool show_shelf() {
    Shelf& s = shelves.back();
    PCFile* f = pc_fopen(s.file.c_str(), "rt");
    if (!f) {  // gone since: back up
        shelves.pop_back();
        return false;
    }
    int k = 0;
    int total = read_menu(f, s.page * kMaxDirs, k);
    pc_fclose(f);
    int pages = total > 0 ? (total + kMaxDirs - 1) / kMaxDirs : 1;
    if (s.page >= pages) {
        s.page = pages - 1;
        return false;
    }
    ndirs = int16_t(k);
    TDSetColor(11, 0);
    TDPrintf("              Please select from one of the following directories\n");
    TDSetColor(8, 0);
    TDPrintf("              %.40s, page %d of %d\n", s.title.c_str(), s.page + 1, pages);
    show_slots(k);
    bool next = s.page + 1 < pages, previous = s.page > 0;
    // clang-format off
    const struct { bool shown; char key; const char* what; } kKeys[] = {
        {next, '+', "Next page"}, {previous, '-', "Previous page"}, {true, 'X', "Back up"},
    };
    // clang-format on
    const char* before = k < kMaxDirs ? "\n" : "";
    for (const auto& key : kKeys)
        if (key.shown) {
            TDSetColor(4, 0);
            TDPrintf("%s\t\t\t\t%c >", before, key.key);
            TDSetColor(3, 0);
            TDPrintf("  %s", key.what);
            before = "\n";
        }
    for (;;) {
        int key = upper(TDGetch());
        if (key == 'X') {
            shelves.pop_back();
            return false;
        }
        if ((key == '+' && next) || (key == '-' && previous)) {
            s.page += key == '+' ? 1 : -1;
            return false;
        }
        if (key >= 'A' && key < 'A' + k) return !into_shelf(key - 'A');
    }
}

char code_words[TD_STRING];  // the search a door code asked for

// The directories of the top menu the caller's level may open, in index
// order: path, title and ndirs.
void collect_dirs(void) {
    int k = 0;
    read_menu(index, 0, k);
    pc_fseek(index, 0, 0);
    ndirs = int16_t(k);
}

bool same_name(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (upper(uint8_t(*a)) != upper(uint8_t(*b))) return false;
    return *a == *b;
}

// The door code a door server's caller came with (TDDoorCode, taken once):
// a letter of the menu, a directory's list name (the last part of its path),
// or search:WORDS. True when it names one of the directories of the
// caller's menu (then realpath and realtitle) or a search (option S and
// code_words), which then open without the menu; a shelf it names is gone
// into, and the menu shows it.
bool door_code_opens(void) {
    char code[TD_STRING];
    std::strcpy(code, TDDoorCode);
    TDDoorCode[0] = 0;
    if (!code[0]) return false;
    collect_dirs();
    int k = ndirs;
    if (!std::strncmp(code, "search:", 7)) {
        if (!library_searchable() || !code[7]) return false;
        std::strcpy(code_words, code + 7);
        option = 'S';
        return true;
    }
    for (int i = 0; i < k; ++i) {
        const char* last = path[i];
        for (const char* p = path[i]; *p; ++p)
            if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
        bool letter_of = !code[1] && upper(code[0]) == 'A' + i;
        if (letter_of || same_name(code, last)) return !into_shelf(i);
    }
    TDLog("door code %s names no directory", TDLogField(code));
    return false;
}

// The directories of a menu file at a depth of shelves (the top menu's
// first page alone, as it shows no other), those of its shelves in their
// places.
void gather_dirs(PCFile* f, size_t depth, std::vector<LibraryDir>& dirs, std::set<std::string>& read) {
    LibraryFile in{f, 1};
    IndexRecord r;
    int seen = 0;
    for (int got; (got = read_index_record(in, r)) != kRecordEnd;) {
        if (got != kRecord || TDSecurityLevel < r.level) continue;
        if (depth == 0 && seen++ == kMaxDirs) break;
        char name[kPathLen + 5];
        PCFile* shelf = depth < kShelfDepth ? open_shelf_of(r.path, name, sizeof name) : nullptr;
        if (!shelf) {
            dirs.push_back({r.path, r.title});
            continue;
        }
        if (read.insert(name).second) gather_dirs(shelf, depth + 1, dirs, read);
        pc_fclose(shelf);
    }
}

}  // namespace

std::vector<LibraryDir> search_dirs(void) {
    std::vector<LibraryDir> dirs;
    std::set<std::string> read;
    gather_dirs(index, 0, dirs, read);
    pc_fseek(index, 0, 0);
    return dirs;
}

void showdirs(void) {
    maxfiles = 0;
    for (;;) {
        if (shelves.empty() ? show_top() : show_shelf()) return;
        header();
    }
}

void reset_menu(void) { shelves.clear(); }

// Once the caller's line is open: without its index the door has nothing
// to offer, and the caller is told so before being asked anything.
const char* library_ready() {
    index = pc_fopen("quibra.idx", "rt");
    if (index) return nullptr;
    // Where it was looked for, where names are the host's (the sysop's own
    // terminal has the message as it always was).
    std::string where = pc_con_is_terminal() ? "" : " (in " + host_path(".") + ")";
    std::string message = "\xfe ERROR: Unable to open the directory index quibra.idx!" + where + "\x07\x07\n";
    pc_con_puts(message.c_str());
    return "The library is closed; please call again later.";
}

void run(int argc, char** argv) {
    static const char kDoorName[] = "Quibra 1.0";
    std::strcpy(TDDoorName, kDoorName);  // for --version; the status line has it after start-up
    TDCanServe = library_ready;
    TDSetTimeWarnings(nullptr, 0);  // none while the call starts; PC_WARN asks for them after
    reset_menu();
    TDInitialize(argc, argv);
    if (TDChecking) {
        check_transfer();
        check_library(true);
        pc_exit(TDCheckStops() ? 1 : 0);
    }
    std::strcpy(TDDoorName, kDoorName);
    start_warnings();
    check_library(false);  // what is missing, as notes for the sysop

    for (;;) {
        maxfiles = 0;
        option = '!';
        if (!door_code_opens()) {
            header();
            showdirs();
        } else if (option == 'S') {
            header();
        }
        if (option == 'X') break;
        if (option == 'S') {
            search_library(code_words[0] ? code_words : nullptr);
            code_words[0] = 0;
            continue;
        }
        file_desc = open_list();
        if (!file_desc) {
            option = '!';
            TDClrScr();
            TDPrintf("\t\tCannot open file list for %s directory\n\t\tPlease contact your sysop about this problem",
                     realtitle);
            pc_sleep(3);
            continue;
        }
        TDLog("opens directory %s (%s)", TDLogField(realtitle[0] == ' ' ? realtitle + 1 : realtitle),
              TDLogField(realpath));
        listing();
        pc_fclose(file_desc);
        file_desc = nullptr;
    }

    TDClrScr();
    pc_fclose(index);
    index = nullptr;
    library_close();
    TDEndReason("caller's choice");
    pc_exit(0);
}

}  // namespace quibra
