// A one-liner wall: the caller reads the last 20 lines left on the wall
// and may add one of up to 60 characters. Every node run in the same
// directory shares the wall (oneliner.dat), written under a lock
// (oneliner.lck) that a reader takes too when it can.
#include <quibra/tdoor.h>

#include <cstdio>
#include <cstring>

enum {
    kShown = 20,    // lines of the wall a caller reads
    kTextLen = 60,  // characters a caller adds
    kLineLen = 80,  // a line as stored: the caller's name, then the text
    kTries = 10,    // looks at a busy lock, 200 ms apart
};

static const char kWall[] = "oneliner.dat";
static const char kLock[] = "oneliner.lck";

static char wall[kShown][kLineLen + 1];
static int walllines;

// Control codes taken out of a text (a caller's, or the wall's: nothing
// but text reaches a caller), the first tab kept when asked.
static void clean(char* text, bool keep_tab) {
    char* to = text;
    for (const char* p = text; *p; ++p) {
        bool tab = *p == '\t' && keep_tab;
        if (tab) keep_tab = false;
        if (tab || ((unsigned char)*p >= 32 && *p != 127)) *to++ = *p;
    }
    *to = 0;
}

// Takes the wall's lock, waiting up to two seconds for another node.
// Null when it stays busy or cannot be made.
static PCFile* lock_wall(void) {
    for (int i = 0; i < kTries; ++i) {
        int busy = 0;
        if (PCFile* lock = pc_fopen_exclusive(kLock, &busy)) return lock;
        if (!busy) break;
        pc_delay(200);
    }
    return nullptr;
}

// The last kShown lines of the wall file; a line longer than kLineLen is
// cut there, the rest skipped.
static void read_wall(void) {
    char line[256];
    walllines = 0;
    PCFile* f = pc_fopen(kWall, "r");
    if (!f) return;
    while (pc_fgets(line, sizeof line, f)) {
        size_t n = std::strcspn(line, "\n");
        bool whole = line[n] == '\n';
        line[n] = 0;
        clean(line, true);
        std::snprintf(wall[walllines % kShown], kLineLen + 1, "%.*s", int(kLineLen), line);
        ++walllines;
        while (!whole && pc_fgets(line, sizeof line, f)) whole = std::strchr(line, '\n') != nullptr;
    }
    pc_fclose(f);
}

static void show_wall(void) {
    TDClrScr();
    TDSetColor(15, 1);
    TDPrintf("%-79s\n", " The One-Liner Wall");
    int first = walllines > kShown ? walllines - kShown : 0;
    for (int i = first; i < walllines; ++i) {
        const char* line = wall[i % kShown];
        const char* text = std::strchr(line, '\t');
        int namelen = text ? int(text - line) : 0;
        TDSetColor(11, 0);
        TDPrintf("%-16.*s", namelen < 15 ? namelen : 15, line);
        TDSetColor(7, 0);
        TDPrintf("%.*s\n", int(kTextLen), text ? text + 1 : line);
    }
    if (walllines == 0) TDPuts("The wall is empty: be the first to write on it.\n");
}

static void add_line(void) {
    char text[kTextLen + 1];
    TDSetColor(14, 0);
    TDPrintf("\nYour line (%d characters at most):\n", int(kTextLen));
    TDSetColor(7, 0);
    TDGets(text, sizeof text);
    clean(text, false);
    if (!text[0]) return;
    PCFile* lock = lock_wall();
    PCFile* f = lock ? pc_fopen(kWall, "a") : nullptr;
    if (!f) {
        if (lock) pc_fclose(lock);
        TDPuts("The wall cannot be written just now; try again later.\n");
        pc_sleep(2);
        return;
    }
    pc_fputs(TDUserName, f);
    pc_fputc('\t', f);
    pc_fputs(text, f);
    pc_fputc('\n', f);
    pc_fclose(f);
    pc_fclose(lock);
    TDLog("writes on the wall");
}

int main(int argc, char** argv) {
    std::strcpy(TDDoorName, "One-Liner Wall 1.0");
    TDInitialize(argc, argv);
    if (TDChecking) {  // --check: start-up's findings, and the wall when there is one
        PCFile* f = pc_fopen(kWall, "r");
        if (!f && pc_file_exists(kWall)) TDCheckReport(kWall, 0, 1, "cannot be read");
        if (f) pc_fclose(f);
        pc_exit(TDCheckStops() ? 1 : 0);
    }
    for (;;) {
        PCFile* lock = lock_wall();
        read_wall();
        if (lock) pc_fclose(lock);
        show_wall();
        TDSetColor(14, 0);
        TDPuts("\n[A]dd a line, [Q]uit: ");
        int key = TDUpper(TDGetch());
        if (key == 'Q') break;
        if (key == 'A') add_line();
    }
    TDSetColor(7, 0);
    TDPuts("\nSee you on the wall.\n");
    TDEndReason("caller's choice");
    pc_exit(0);
}
