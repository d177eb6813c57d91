// The sysop drops to the shell during a call: keys through PC_KEYS, the
// caller on a socketpair read back through libvterm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "caller.h"
#include "door_process.h"

namespace {

TEST(ShellDrop, TheCallersScreenComesBackAsItWas) {
    TempDir dir;
    write_sample_node(dir, "Shelly Caller", 19200);
    dir.write("shell.sh", "#!/bin/sh\ncd /\ntouch \"$MARK\"\nexit 0\n");
    chmod((dir.path() + "/shell.sh").c_str(), 0755);

    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    auto [door, line] = spawn_remote(dir, {"door.cfg"},
                                     {{"PC_KEYS", "fd:8"},
                                      {"SHELL", dir.path() + "/shell.sh"},
                                      {"MARK", dir.path() + "/shell-ran"},
                                      {"PC_SCREEN", dir.path() + "/screen.txt"}},
                                     {{keys[0], 8}});
    close(keys[0]);
    Caller caller(line, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    std::vector<Cell> before = caller_cells(caller);
    VTermPos cursor_before = caller.cursor();

    const std::string drop = "<Alt+D>";
    ASSERT_EQ(write(keys[1], drop.data(), drop.size()), ssize_t(drop.size()));
    ASSERT_TRUE(caller.wait_for("Your sysop has dropped to DOS.....")) << caller.screen();
    // The repaint: wait until the caller's screen is the menu again.
    for (int i = 0; i < 100 && !same(caller_cells(caller), before); ++i) caller.wait_for("Exit from Quibra", 100);
    EXPECT_TRUE(same(caller_cells(caller), before)) << first_difference(caller_cells(caller), before) << "\n"
                                                    << caller.screen();
    VTermPos cursor_after = caller.cursor();
    EXPECT_EQ(cursor_after.row, cursor_before.row);
    EXPECT_EQ(cursor_after.col, cursor_before.col);
    EXPECT_TRUE(std::ifstream(dir.path() + "/shell-ran").good());

    // The door goes on in its own directory: a directory still opens.
    caller.send("b");
    ASSERT_TRUE(caller.wait_for("Directory for:  Guides for Callers")) << caller.screen();
    close(keys[1]);
    caller.hang_up();
    EXPECT_EQ(wait_door(door, 10000), 0);
}

}  // namespace
