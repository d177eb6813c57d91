// Start-up, the outer loop, the screen header and the directory menu.
#include <cstdio>
#include <cstring>
#include <string>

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

char code_words[TD_STRING];  // the search a door code asked for

// The directories the caller's level may open, in index order: path,
// title and ndirs.
void collect_dirs(void) {
    int k = 0;
    LibraryFile in{index, 1};
    IndexRecord r;
    for (int got; (got = read_index_record(in, r)) != kRecordEnd;) {
        if (got != kRecord || TDSecurityLevel < r.level || k == kMaxDirs) continue;
        std::strcpy(path[k], r.path);
        std::strcpy(title[k], r.title);
        ++k;
    }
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
// code_words), which then open without the menu.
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
        if (letter_of || same_name(code, last)) {
            std::strcpy(realtitle, title[i]);
            std::strcpy(realpath, path[i]);
            return true;
        }
    }
    TDLog("door code %s names no directory", TDLogField(code));
    return false;
}

}  // namespace

void showdirs(void) {
    TDSetColor(11, 0);
    TDPrintf("              Please select from one of the following directories\n\n");
    maxfiles = 0;
    collect_dirs();
    int k = ndirs;
    for (int i = 0; i < k; ++i) {
        TDSetColor(4, 0);
        TDPrintf("\t\t\t\t%c> ", 'A' + i);
        TDSetColor(3, 0);
        TDPrintf("%s\n", title[i]);
    }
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
            return;
        }
        if (key >= 'A' && key < 'A' + k) {
            std::strcpy(realtitle, title[key - 'A']);
            std::strcpy(realpath, path[key - 'A']);
            return;
        }
    }
}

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
