// The kit's blocks as a door uses them, each step's result a line "= ...":
// the line editor (Backspace, Ctrl-U, a mask, ESC), the menu and the pop-up
// in ANSI and in plain text, a key by name, a timed key wait, a file
// replaced between nodes (its lock held by another: busy), the file calls
// of pc.h, the caller's terminal, and then the limits in a loop that only
// looks for a key: time-left warnings and an inactivity warning before the
// call ends. Built by tests/kit_install
// on the installed kit and run on the virtual clock with the caller's keys
// typed ahead.
#include <quibra/tdoor.h>

#include <cstring>

namespace {

int write_scores(PCFile* f, void* data) {
    pc_fputs(static_cast<const char*>(data), f);
    return 0;
}

void list_entry(const char* name, long size, int is_dir, void* data) {
    if (!std::strncmp(name, "scores", 6)) TDPrintf("= entry %s %ld %d\n", name, size, is_dir);
    ++*static_cast<int*>(data);
}

}  // namespace

int main(int argc, char** argv) {
    std::strcpy(TDDoorName, "Blocks 1.0");
    TDInitialize(argc, argv);
    const int warnings[] = {2, 4};
    TDSetTimeWarnings(warnings, 2);
    TDSetInactivity(300, 30);
    TDMinutesLeft = int16_t(TDTimeOn() + 6);
    TDPrintf("= terminal ansi %d utf8 %d %dx%d\n", TDCallerAnsi(), TDCallerUtf8(), TDCallerColumns(), TDCallerRows());

    char line[11];
    int len = TDInputLine(line, sizeof line, 0);
    TDPrintf("= line %d [%s]\n", len, line);
    len = TDInputLine(line, sizeof line, '*');
    TDPrintf("= masked %d [%s]\n", len, line);
    len = TDInputLine(line, sizeof line, 0);
    TDPrintf("= cancelled %d [%s]\n", len, line);

    const TDMenuItem items[] = {{'P', "Play"}, {'S', "Scores"}, {'Q', "Quit"}};
    TDPrintf("= menu %c\n", TDMenu("Main menu", items, 3));
    TDPrintf("= popup %d\n", TDPopup("Well done", "You guessed it\nin 4 tries"));
    TDAnsiColor = 0;
    TDPrintf("= plain menu %c\n", TDMenu("Main menu", items, 3));
    TDPrintf("= plain popup %d\n", TDPopup("Well done", "You guessed it"));
    TDAnsiColor = 1;
    TDPrintf("= key %s\n", TDGetKey(5000) == TD_KEY_UP ? "up" : "other");

    char busy_text[] = "ignored\n", scores[] = "Ada 12\nBob 7\n";
    TDPrintf("= replace held %d\n", TDReplaceFile("held.dat", write_scores, busy_text));
    int replaced = TDReplaceFile("scores.dat", write_scores, scores);
    TDPrintf("= replace %d size %ld\n", replaced, pc_file_size("scores.dat"));
    int renamed = pc_rename("scores.dat", "scores.old");
    TDPrintf("= rename %d size %ld %ld\n", renamed, pc_file_size("scores.dat"), pc_file_size("scores.old"));
    int entries = 0;
    int listed = pc_dir_list(".", list_entry, &entries);
    TDPrintf("= listed %s, none of %s\n", listed == entries && listed > 2 ? "all" : "not all",
             pc_dir_list("scores.old", list_entry, &entries) == -1 ? "a file" : "a file?");

    TDPrintf("= timeout %s\n", TDGetKey(1500) == TD_KEY_NONE ? "none" : "a key");
    // The limits, for a door that shows a clock and only looks for a key
    // between its seconds: nothing more comes.
    while (!TDKeyPressed()) pc_delay(1000);
    TDPuts("= not ended\n");
    pc_exit(3);
}
