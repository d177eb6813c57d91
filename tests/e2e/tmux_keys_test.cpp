// The sysop's keys on a real terminal: the door in tmux, keys sent with
// send-keys as a sysop's terminal sends them, the pane read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "door_process.h"
#include "tmux.h"

namespace {

TEST(SysopKeysUnderTmux, HelpTimeChatAndQuit) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    Tmux tmux("cd " + dir.path() + " && exec env LANG=C.UTF-8 TERM=screen " QUIBRA_BIN " door.cfg LOCAL");
    ASSERT_TRUE(tmux.wait_for("Please enter your name:")) << tmux.pane();
    tmux.keys("'Terry Tmux' Enter");
    ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();
    ASSERT_TRUE(tmux.wait_for("Time Left:  60")) << tmux.pane();

    tmux.keys("Home");
    ASSERT_TRUE(tmux.wait_for("[F6] Take 5 Minutes")) << tmux.pane();
    tmux.keys("Home");
    ASSERT_TRUE(tmux.wait_for("Terry Tmux")) << tmux.pane();

    tmux.keys("F6");
    ASSERT_TRUE(tmux.wait_for("Time Left:  55")) << tmux.pane();
    tmux.keys("F7 F7");
    ASSERT_TRUE(tmux.wait_for("Time Left:  65")) << tmux.pane();

    tmux.keys("F10");
    ASSERT_TRUE(tmux.wait_for("[ Chat Mode ]")) << tmux.pane();
    tmux.keys("'hello caller'");
    ASSERT_TRUE(tmux.wait_for("hello caller")) << tmux.pane();
    tmux.keys("F10");  // nothing during chat
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();
    EXPECT_EQ(tmux.pane().find("Chat Mode"), std::string::npos);

    tmux.keys("F9");
    EXPECT_EQ(tmux.exit_code(), 0);
}

// The local screen without TERM, and in a locale without UTF-8: drawn, and
// the CP437 glyphs drawn as something (never blanks).
TEST(LocalScreenUnderTmux, WithoutTermAndWithoutUtf8) {
    // clang-format off
    const struct { const char* name; const char* env; const char* rule; } cases[] = {
        // clang-format on
        {"TERM unset", "env -u TERM LANG=C.UTF-8", "\u2550"},
        {"LC_ALL=C", "env TERM=screen LC_ALL=C", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.copy_tree(EXAMPLES_DIR);
        Tmux tmux("cd " + dir.path() + " && exec " + c.env + " " QUIBRA_BIN " door.cfg LOCAL 2>" + dir.path() + "/err");
        ASSERT_TRUE(tmux.wait_for("Please enter your name:")) << tmux.pane();
        tmux.keys("'Lee Locale' Enter");
        ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();
        EXPECT_NE(tmux.pane().find("A>  Short Stories"), std::string::npos) << tmux.pane();
        tmux.keys("a");
        ASSERT_TRUE(tmux.wait_for("Directory for:  Short Stories")) << tmux.pane();
        std::string pane = tmux.pane();
        // Row 5: the rule of 49 glyphs from column 17.
        std::string row5;
        size_t at = 0;
        for (int r = 1; r < 5 && at != std::string::npos; ++r) at = pane.find('\n', at) + 1;
        row5 = pane.substr(at, pane.find('\n', at) - at);
        if (c.rule) {
            std::string rule;
            for (int i = 0; i < 49; ++i) rule += c.rule;
            EXPECT_NE(row5.find(rule), std::string::npos) << row5;
        } else {
            ASSERT_GE(row5.size(), 65u) << row5;
            EXPECT_EQ(row5.substr(16, 49).find(' '), std::string::npos) << row5;
        }
        tmux.keys("F9");
        EXPECT_EQ(tmux.exit_code(), 0);
        std::ifstream err(dir.path() + "/err");
        std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        if (std::string(c.name) == "TERM unset") {
            EXPECT_EQ(said, "TERM is not set: the local screen is drawn for xterm\n");
        }
    }
}

// A terminal smaller than the door's screen is told so and the door goes on;
// grown to 80x25 it is drawn again at once, without a key.
TEST(LocalScreenUnderTmux, ASmallTerminalIsToldAndAResizeRedraws) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    Tmux tmux("cd " + dir.path() + " && exec env LANG=C.UTF-8 TERM=screen " QUIBRA_BIN " door.cfg LOCAL 2>" +
                  dir.path() + "/err",
              70, 20);
    ASSERT_TRUE(tmux.wait_for("Please enter your name:")) << tmux.pane();
    tmux.keys("'Sam Small' Enter");
    ASSERT_TRUE(tmux.wait_for("Please select from one")) << tmux.pane();
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();  // row 17, below the small pane
    ASSERT_TRUE(tmux.wait_for("Sam Small")) << tmux.pane();         // the status line, row 24
    tmux.keys("F9");
    EXPECT_EQ(tmux.exit_code(), 0);
    std::ifstream err(dir.path() + "/err");
    std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "This terminal is 70x20: the local screen needs 80x25 (the door goes on)\n");
}

}  // namespace
