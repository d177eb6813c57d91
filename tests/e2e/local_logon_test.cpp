// The sysop's view of a local logon on a real terminal: the door on a
// pseudo-terminal, its screen read back through libvterm.
#include <gtest/gtest.h>

#include "door_process.h"

namespace {

DoorRun local_door(const TempDir& dir) {
    return DoorRun{{"door.cfg", "LOCAL"}, {{"PC_CONSOLE", "terminal"}}, dir.path()};
}

void log_on(PtyDoor& door) {
    ASSERT_TRUE(door.wait_for("■ Local Logon")) << door.screen();
    ASSERT_TRUE(door.wait_for("■ Please enter your name: ")) << door.screen();
    door.send("Sam Caller\r");
    ASSERT_TRUE(door.wait_for("Exit from Quibra")) << door.screen();
}

TEST(LocalLogonScreen, HeaderMenuAndStatusLine) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    PtyDoor door(local_door(dir));
    log_on(door);

    EXPECT_EQ(door.row(1), "                    Quibra - The Ultimate BBS Text File Viewer                  ");
    EXPECT_EQ(cell_fg(door.cell(1, 21)), 15);
    EXPECT_EQ(cell_bg(door.cell(1, 21)), 4);  // blue in the terminal's palette
    EXPECT_EQ(cell_bg(door.cell(1, 80)), 0);  // the header is 79 columns wide

    EXPECT_NE(door.row(6).find("A>  Short Stories"), std::string::npos) << door.screen();
    EXPECT_NE(door.row(9).find("D>  The Long Archive"), std::string::npos) << door.screen();
    EXPECT_EQ(door.screen().find("Sysop's Shelf"), std::string::npos);  // level 10: not for a local caller
    EXPECT_EQ(cell_fg(door.cell(6, 33)), 1);                            // the letter in red
    EXPECT_EQ(cell_fg(door.cell(6, 37)), 6);                            // the title in cyan

    EXPECT_EQ(door.row(24).substr(0, 11), " Sam Caller");
    EXPECT_EQ(door.row(24).substr(34, 10), "Quibra 1.0");
    EXPECT_EQ(door.row(25).substr(51, 7), "(LOCAL)");
    EXPECT_EQ(door.row(25).substr(65, 14), "Time Left:  60");
    EXPECT_EQ(cell_fg(door.cell(25, 2)), 0);
    EXPECT_EQ(cell_bg(door.cell(25, 2)), 7);

    door.send("a");  // a directory: its heading block, box line as glyphs
    ASSERT_TRUE(door.wait_for("Directory for:  Short Stories")) << door.screen();
    EXPECT_NE(door.screen().find("═════════════════════════════════════════════════"), std::string::npos);
    door.send(" ");
    ASSERT_TRUE(door.wait_for("Exit from Quibra"));

    door.send("x");
    EXPECT_EQ(door.wait_exit(), 0);
    // The terminal as it was: the normal screen with the logon lines, the
    // cursor visible, the line discipline as before.
    EXPECT_NE(door.screen().find("■ Please enter your name: Sam Caller"), std::string::npos) << door.screen();
    EXPECT_TRUE(door.cursor_visible());
    termios before = door.termios_at_start(), after = door.termios_now();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
}

TEST(LocalLogonScreen, F9QuitsAndGivesTheTerminalBack) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    PtyDoor door(local_door(dir));
    log_on(door);
    door.send("\x1b[20~");  // F9 on this terminal
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(door.screen().find("■ Local Logon"), std::string::npos) << door.screen();
    EXPECT_EQ(door.termios_at_start().c_lflag, door.termios_now().c_lflag);
}

TEST(LocalLogonScreen, TerminateSignalEndsThroughTheExitPath) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    PtyDoor door(local_door(dir));
    log_on(door);
    door.terminate();
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(door.screen().find("■ Local Logon"), std::string::npos) << door.screen();
    EXPECT_TRUE(door.cursor_visible());
    EXPECT_EQ(door.termios_at_start().c_lflag, door.termios_now().c_lflag);
}

TEST(LocalLogonScreen, IdleMenuEndsAfterThreeMinutesOfVirtualTime) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    DoorRun run = local_door(dir);
    run.env["PC_CLOCK"] = "virtual@23:58:00";
    PtyDoor door(run);
    ASSERT_TRUE(door.wait_for("Please enter your name: "));
    door.send("Night Owl\r");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(door.output().find("Keyboard input time has expired!"), std::string::npos);
}

}  // namespace
