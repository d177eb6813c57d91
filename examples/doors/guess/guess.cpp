// Guess the number: the caller guesses a number from 1 to the door's
// --max (100 by default) with the door's hints; the fewest tries go into a
// high-score table (guess.dat) that every node run in the same directory
// shares, replaced whole under its lock between nodes. A door written on the
// kit's blocks: a hot-key menu, a pop-up, the line editor, a timed key
// wait, the file replaced safely and an option of its own.
#include <quibra/tdoor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    kBest = 10,     // lines of the table
    kNameLen = 40,  // characters of a name kept
};

static const char kScores[] = "guess.dat";

static int max_number = 100;

struct Score {
    int tries;
    char name[kNameLen + 1];
};
struct Table {
    Score best[kBest + 1];
    int count;
};

// --max N: the numbers run from 1 to N.
static const char* set_max(const char* value) {
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (!*value || *end || n < 1 || n > 9999) return "--max: use a number from 1 to 9999";
    max_number = int(n);
    return nullptr;
}

// The table as the file has it ("TRIES<tab>NAME" a line, best first);
// lines that are not that are left out.
static void read_table(Table* t) {
    t->count = 0;
    PCFile* f = pc_fopen(kScores, "r");
    if (!f) return;
    char line[128];
    while (t->count < kBest && pc_fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\n")] = 0;
        char* tab = std::strchr(line, '\t');
        int tries = std::atoi(line);
        if (!tab || tries < 1) continue;
        Score& s = t->best[t->count++];
        s.tries = tries;
        std::snprintf(s.name, sizeof s.name, "%.*s", int(kNameLen), tab + 1);
        for (char* p = s.name; *p; ++p)
            if ((unsigned char)*p < 32 || *p == 127) *p = '?';  // no caller's control code to another
    }
    pc_fclose(f);
}

// The writer of TDReplaceFile: the table read again under the lock (another
// node may have added to it), the new score put in its place.
static int write_table(PCFile* f, void* data) {
    const Score* mine = static_cast<const Score*>(data);
    Table t;
    read_table(&t);
    int at = t.count;
    while (at > 0 && t.best[at - 1].tries > mine->tries) --at;
    if (at < kBest) {
        for (int i = t.count; i > at; --i) t.best[i] = t.best[i - 1];
        t.best[at] = *mine;
        if (t.count < kBest) ++t.count;
    }
    for (int i = 0; i < t.count; ++i) {
        char line[kNameLen + 16];
        std::snprintf(line, sizeof line, "%d\t%s\n", t.best[i].tries, t.best[i].name);
        if (pc_fputs(line, f) < 0) return -1;
    }
    return 0;
}

static void show_scores(void) {
    Table t;
    read_table(&t);
    TDSetColor(TD_WHITE, TD_BLUE);
    TDPrintf("\n%-40s\n", " The fewest tries");
    TDSetColor(TD_LIGHTGRAY, TD_BLACK);
    if (!t.count) TDPuts("Nobody has guessed it yet.\n");
    for (int i = 0; i < t.count; ++i) TDPrintf("%2d. %4d  %s\n", i + 1, t.best[i].tries, t.best[i].name);
    TDPuts("Press a key: ");
    TDGetch();
    TDPutch('\n');
}

// One game; true when the caller wants another.
static bool play(void) {
    PCTime now;
    pc_gettime(&now);
    int number = 1 + (now.second * 100 + now.hundredths + TDNode) % max_number;
    TDPrintf("\nI have a number from 1 to %d. ESC gives up.\n", max_number);
    for (int tries = 1;; ++tries) {
        TDPrintf("Guess %d: ", tries);
        char text[5];
        if (TDInputLine(text, sizeof text, 0) < 0) {
            TDPrintf("\nIt was %d.\n", number);
            return false;
        }
        int guess = std::atoi(text);
        if (guess < 1 || guess > max_number) {
            TDPrintf("From 1 to %d, please.\n", max_number);
            --tries;
        } else if (guess != number) {
            TDPuts(guess < number ? "Higher.\n" : "Lower.\n");
        } else {
            char message[64];
            std::snprintf(message, sizeof message, "The number was %d:\nyou took %d %s.", number, tries,
                          tries == 1 ? "try" : "tries");
            TDPopup("You got it!", message);
            Score mine;
            mine.tries = tries;
            std::snprintf(mine.name, sizeof mine.name, "%.*s", int(kNameLen), TDUserName);
            if (TDReplaceFile(kScores, write_table, &mine) != 0) TDPuts("\nThe table is busy: not kept this time.\n");
            break;
        }
    }
    TDPuts("\nAnother game? [Y/n] (10 seconds) ");
    int key = TDGetKey(10000);
    TDPutch('\n');
    return key == 'y' || key == 'Y' || key == TD_KEY_ENTER;
}

int main(int argc, char** argv) {
    static const TDOption options[] = {
        {"--max", 1, "  --max N  the numbers run from 1 to N (1-9999; 100 by default)", set_max},
    };
    std::strcpy(TDDoorName, "Guess the Number 1.0");
    TDSetOptions(options, 1);
    TDInitialize(argc, argv);
    if (TDChecking) pc_exit(TDCheckStops() ? 1 : 0);
    TDSetInactivity(300, 60);
    static const TDMenuItem menu[] = {{'P', "Play"}, {'S', "The fewest tries"}, {'Q', "Quit"}};
    for (;;) {
        TDClrScr();
        int key = TDMenu("Guess the Number", menu, 3);
        if (key == 'Q') break;
        if (key == 'S') show_scores();
        if (key == 'P')
            while (play()) {
            }
    }
    TDPuts("\nThanks for playing.\n");
    TDEndReason("caller's choice");
    pc_exit(0);
}
