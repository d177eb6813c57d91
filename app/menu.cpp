// Start-up, the outer loop, the screen header and the directory menu.
#include <cstdio>
#include <cstring>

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

namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int index_line;      // line of the index the reader is on, from 1
int record_line;     // line the last record started on
bool index_checked;  // the index has been read through once

int next_char() {
    int c = pc_fgetc(index);
    if (c == '\n') ++index_line;
    return c;
}

int skip_blanks() {
    int c;
    while ((c = next_char()) >= 0 && blank(c)) {
    }
    return c;
}

void skip_line() {
    for (int c; (c = next_char()) >= 0 && c != '\n';) {
    }
}

// One record of the index: level, path and title. A title longer than its
// room is cut there; the rest of the line never spills into the next
// record. A path is kept whole or not at all. Returns 0 at the end of the
// index, -1 for a line that holds no level, -2 for a path too long to keep,
// 1 for a record.
int read_record(int& level, char* dirpath, char* dirtitle) {
    int c = skip_blanks();
    if (c < 0) return 0;
    record_line = index_line;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = next_char();
    }
    if (c < '0' || c > '9') {
        if (c != '\n') skip_line();
        return -1;
    }
    long v = 0;
    for (; c >= '0' && c <= '9'; c = pc_fgetc(index))
        if (v < 100000) v = v * 10 + (c - '0');
    if (negative) v = -v;
    level = int(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    pc_ungetc(c, index);

    c = skip_blanks();
    if (c < 0) return 0;
    int n = 0;
    bool too_long = false;
    for (; c >= 0 && !blank(c); c = next_char())
        if (n < kPathLen) dirpath[n++] = char(c);
        else too_long = true;
    dirpath[n] = 0;

    n = 0;
    for (; c >= 0 && c != '\n'; c = next_char())
        if (n < kTitleLen - 1) dirtitle[n++] = char(c);
    dirtitle[n] = 0;
    return too_long ? -2 : 1;
}

}  // namespace

// A cursor or function key stays what it is: it is no letter.
int upper(int key) { return key > 255 ? key : TDUpper(key & 0xFF); }

// The list of a directory: named after the last part of its path, whole,
// and failing that after its DOS name (at most 8 characters), so that
// "texts\adventures" finds adventures.lst or ADVENTUR.LST.
PCFile* open_list() {
    const char* last = realpath;
    for (const char* p = realpath; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    std::snprintf(listfile, sizeof listfile, "%s.lst", last);
    if (PCFile* f = pc_fopen(listfile, "rt")) return f;
    pc_fnsplit(realpath, drive, dir, file, ext);
    std::snprintf(listfile, sizeof listfile, "%s.lst", file);
    return pc_fopen(listfile, "rt");
}

void header(void) {
    TDClrScr();
    TDSetColor(15, 1);
    TDPrintf("                    Quibra - The Ultimate BBS Text File Viewer                 \n");
    TDSetColor(8, 0);
    TDPrintf("              A reading room for the files of %.40s\n\n", TDBBSName[0] ? TDBBSName : "this board");
}

void showdirs(void) {
    TDSetColor(11, 0);
    TDPrintf("              Please select from one of the following directories\n\n");
    maxfiles = 0;
    int k = 0;
    int level;
    char dirpath[kPathLen + 1], dirtitle[kTitleLen + 1];
    index_line = 1;
    for (int r; (r = read_record(level, dirpath, dirtitle)) != 0;) {
        if (r == -2 && !index_checked) {
            char note[96];
            std::snprintf(note, sizeof note, "quibra.idx line %d: the path is longer than %d characters; skipped",
                          record_line, int(kPathLen));
            TDSysopNote(note);
        }
        if (r < 0 || TDSecurityLevel < level || k == kMaxDirs) continue;
        std::strcpy(path[k], dirpath);
        std::strcpy(title[k], dirtitle);
        TDSetColor(4, 0);
        TDPrintf("\t\t\t\t%c> ", 'A' + k);
        TDSetColor(3, 0);
        TDPrintf("%s\n", title[k]);
        ++k;
    }
    pc_fseek(index, 0, 0);
    index_checked = true;
    TDSetColor(4, 0);
    TDPrintf("\n\t\t\t\tX >");
    TDSetColor(3, 0);
    TDPrintf(" Exit from Quibra");

    for (;;) {
        int key = upper(TDGetch());
        if (key == 'X') {
            option = 'X';
            return;
        }
        if (key >= 'A' && key < 'A' + k) {
            std::strcpy(realtitle, title[key - 'A']);
            std::strcpy(realpath, path[key - 'A']);
            return;
        }
    }
}

void run(int argc, char** argv) {
    static const char kDoorName[] = "Quibra 1.0";
    std::strcpy(TDDoorName, kDoorName);  // for --version; the status line has it after start-up
    TDInitialize(argc, argv);
    std::strcpy(TDDoorName, kDoorName);
    index = pc_fopen("quibra.idx", "rt");
    if (!index) {
        pc_con_puts("\xfe ERROR: Unable to open the directory index quibra.idx!\x07\x07\n");
        pc_exit(1);
    }

    for (;;) {
        maxfiles = 0;
        option = '!';
        header();
        showdirs();
        if (option == 'X') break;
        file_desc = open_list();
        if (!file_desc) {
            option = '!';
            TDClrScr();
            TDPrintf("\t\tCannot open file list for %s directory\n\t\tPlease contact your sysop about this problem",
                     realtitle);
            pc_sleep(3);
            continue;
        }
        TDLog("opens directory %s (%s)", realtitle[0] == ' ' ? realtitle + 1 : realtitle, realpath);
        listing();
        pc_fclose(file_desc);
        file_desc = nullptr;
    }

    TDClrScr();
    pc_fclose(index);
    index = nullptr;
    TDEndReason("caller's choice");
    pc_exit(0);
}

void reset_menu(void) {
    index_line = record_line = 0;
    index_checked = false;
}

}  // namespace quibra
