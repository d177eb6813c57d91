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
    auto [door, line, keys] =
        spawn_with_sysop(dir, "#!/bin/sh\ncd /\ntouch \"$MARK\"\nexit 0\n",
                         {{"MARK", dir.path() + "/shell-ran"}, {"PC_SCREEN", dir.path() + "/screen.txt"}});
    Caller caller(line, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    std::vector<Cell> before = caller_cells(caller);
    VTermPos cursor_before = caller.cursor();

    const std::string drop = "<Alt+D>";
    ASSERT_EQ(write(keys, drop.data(), drop.size()), ssize_t(drop.size()));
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
    close(keys);
    caller.hang_up();
    EXPECT_EQ(wait_door(door, 10000), 0);
}

}  // namespace
