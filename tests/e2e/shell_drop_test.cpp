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

// A cell as the caller sees it; a BBS terminal's default colours are light
// grey on black.
struct Cell {
    uint32_t ch;
    int fg, bg;
    bool bold;
};

int index_of(const VTermColor& c, int dflt) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return dflt;
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

std::vector<Cell> caller_cells(const Caller& c) {
    std::vector<Cell> cells;
    for (int r = 1; r <= 23; ++r)
        for (int col = 1; col <= (r == 23 ? 78 : 80); ++col) {
            VTermScreenCell v = c.cell(r, col);
            uint32_t ch = v.chars[0] ? v.chars[0] : ' ';
            // A blank shows no foreground: only its background counts.
            bool blank = ch == ' ';
            cells.push_back({ch, blank ? 7 : index_of(v.fg, 7), index_of(v.bg, 0), !blank && v.attrs.bold});
        }
    return cells;
}

// Where two screens differ first, for the failure message.
std::string first_difference(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg || a[i].bold != b[i].bold)
            return "cell " + std::to_string(i / 80 + 1) + "," + std::to_string(i % 80 + 1) + ": " +
                   std::to_string(a[i].ch) + " " + std::to_string(a[i].fg) + "/" + std::to_string(a[i].bg) +
                   (a[i].bold ? "b" : "") + " vs " + std::to_string(b[i].ch) + " " + std::to_string(b[i].fg) + "/" +
                   std::to_string(b[i].bg) + (b[i].bold ? "b" : "");
    return "none";
}

bool same(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg || a[i].bold != b[i].bold) return false;
    return true;
}

TEST(ShellDrop, TheCallersScreenComesBackAsItWas) {
    ScratchDir dir;
    dir.copy_examples();
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n0\n");
    dir.write("node1/DOOR.SYS", remote_door_sys("Shelly Caller", 1, 19200));
    dir.write("shell.sh", "#!/bin/sh\ncd /\ntouch \"$MARK\"\nexit 0\n");
    chmod((dir.path() + "/shell.sh").c_str(), 0755);

    int sv[2], keys[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(pipe(keys), 0);
    DoorRun run{{"door.cfg"},
                {{"PC_CONSOLE", "none"},
                 {"PC_COM1", "fd:7"},
                 {"PC_KEYS", "fd:8"},
                 {"SHELL", dir.path() + "/shell.sh"},
                 {"MARK", dir.path() + "/shell-ran"},
                 {"PC_SCREEN", dir.path() + "/screen.txt"}},
                dir.path()};
    pid_t door = spawn_door(run, {{sv[1], 7}, {keys[0], 8}});
    close(sv[1]);
    close(keys[0]);
    Caller caller(sv[0], false);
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
