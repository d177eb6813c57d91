// The directory listing: pages of 20 entries in two columns, the page
// prompt, listing a page again after reading, and the download selection.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quibra.h"

namespace quibra {

namespace {

bool read_entry_of_list(char* name, char* desc) {
    static ListEntry e;
    LibraryFile in{file_desc, 0};
    if (!read_list_entry(in, e)) return false;
    std::strcpy(name, e.name);
    std::strcpy(desc, e.desc);
    return true;
}

void heading_block() {
    TDSetColor(3, 0);
    TDPrintf("                         Directory for: ");
    TDSetColor(14, 0);
    TDPrintf("%s\n\t\t", realtitle);
    TDSetColor(8, 0);
    for (int i = 0; i < 49; ++i) TDPutch(0xCD);
    TDPutch(10);
}

void show_entry(int n, const char* name_format) {
    TDSetColor(4, 0);
    TDPrintf(" %c>", 'A' + n - 1);
    TDSetColor(3, 0);
    TDPrintf(name_format, shown_name(fname[n - 1]));
    TDSetColor(11, 0);
    TDPrintf(n % 2 ? "%-20s" : "%-20s\n", visible_name(fdesc[n - 1]));
}

// After reading: the page again, its right-hand names one column further right.
void list_page_again() {
    count = 0;
    header();
    heading_block();
    for (loop = 1; loop <= maxfiles; ++loop) show_entry(loop, loop % 2 ? " %-13s " : "  %-13s ");
}

bool page_letter(int key) { return key >= 'A' && key < 'A' + maxfiles; }

void download_selection() {
    TDPrintf("Enter the letter preceding the file(s) to download: ");
    dlbatch = open_download_list();
    ch2[0] = 0;
    for (;;) {
        if (!dlbatch) break;
        int key = upper(TDGetch());
        letter = char(key);
        if (key == 13) break;
        size_t chosen = std::strlen(ch2);
        if (key == 8) {
            if (chosen > 0) {
                TDPrintf("\b \b");
                ch2[chosen - 1] = 0;
            }
        } else if (page_letter(key) && !std::strchr(ch2, key)) {
            TDPutch(key);
            StrChar(ch2, key);
        }
    }
    if (dlbatch && ch2[0]) {
        std::vector<std::string> paths;
        for (const char* l = ch2; *l; ++l) {
            std::string path = disk_path((std::string(realpath) + "\\" + fname[*l - 'A']).c_str());
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);  // an archive once
        }
        std::snprintf(tqdir, sizeof tqdir, "%s", host_path(".").c_str());
        // The list stays held until its transfer has ended.
        if (write_download_list(dlbatch, paths)) send_list();
        close_download_list(dlbatch);
        dlbatch = nullptr;
        ch2[0] = 0;
    } else if (dlbatch) {
        close_download_list(dlbatch);
        dlbatch = nullptr;
    }
    pc_fseek(file_desc, pointer2, 0);
    option = 'Z';
}

}  // namespace

void getchoice(void) {
    for (;;) {
        TDSetColor(3, 0);
        TDPrintf(
            "\n\n\t\tTo Read, Enter the letter preceding the file name.\n"
            "\t\t<SPACE> Next Page, <Z> Download, <X> Main Menu\n\n");
        for (;;) {
            option = int16_t(upper(TDGetch()));
            if (option < 'A' || page_letter(option) || option == 'X' || option == 'Z') break;
        }
        if (page_letter(option)) {
            read_entry(option);
            list_page_again();
            continue;
        }
        if (option == 'X') {
            TDClrScr();
        } else if (option == 'Z') {
            download_selection();
        }
        count = 0;
        return;
    }
}

void listing(void) {
    header();
    heading_block();
    pointer2 = pc_ftell(file_desc);
    for (;;) {
        ++count;
        ++maxfiles;
        if (!read_entry_of_list(fname[count - 1], fdesc[count - 1])) {
            --maxfiles;
            break;
        }
        show_entry(count, " %-13s ");
        if (count == kPageEntries) {
            getchoice();
            if (option == 'X') return;
            maxfiles = 0;
            header();
            heading_block();
        }
    }
    getchoice();
    count = 0;
}

}  // namespace quibra
