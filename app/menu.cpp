// Start-up, the outer loop, the screen header and the directory menu.
#include <cstdio>
#include <cstring>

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

void showdirs(void) {
    TDSetColor(11, 0);
    TDPrintf("              Please select from one of the following directories\n\n");
    maxfiles = 0;
    int k = 0;
    LibraryFile in{index, 1};
    IndexRecord r;
    for (int got; (got = read_index_record(in, r)) != kRecordEnd;) {
        if (got != kRecord || TDSecurityLevel < r.level || k == kMaxDirs) continue;
        std::strcpy(path[k], r.path);
        std::strcpy(title[k], r.title);
        TDSetColor(4, 0);
        TDPrintf("\t\t\t\t%c> ", 'A' + k);
        TDSetColor(3, 0);
        TDPrintf("%s\n", title[k]);
        ++k;
    }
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
    TDSetTimeWarnings(nullptr, 0);       // the library's screens have no time-left lines
    TDInitialize(argc, argv);
    if (TDChecking) {
        check_library(true);
        pc_exit(TDCheckStops() ? 1 : 0);
    }
    std::strcpy(TDDoorName, kDoorName);
    index = pc_fopen("quibra.idx", "rt");
    if (!index) {
        pc_con_puts("\xfe ERROR: Unable to open the directory index quibra.idx!\x07\x07\n");
        pc_exit(1);
    }
    check_library(false);  // what is missing, as notes for the sysop
    library_open();

    for (;;) {
        maxfiles = 0;
        option = '!';
        header();
        showdirs();
        if (option == 'X') break;
        if (option == 'S') {
            search_library();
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
