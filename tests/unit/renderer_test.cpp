// The local ANSI renderer: byte sequences in, cells and cursor out.
#include "machine_fixture.h"

namespace {

// Rows and columns count from 1. A negative ch or attr leaves that half of the cell unchecked, so
// {7, 12, 'a', -1} tests the character alone.
struct Cell {
    int row, col, ch, attr;
};
// One row of the table: the cursor is put at start, bytes are fed in one go, and the end state is
// compared. Steps in between are not looked at, so a case with several sequences shows only their
// combined result.
struct RenderCase {
    const char* name;
    Cursor start;
    std::string bytes;
    Cursor end;
    // ColourList gives 1 * 16 + 14 = 0x1E; blink then adds 0x80, giving 0x9E.
    int colour;  // expected UIBack * 16 + UIFore, -1 not checked
    // Only the cells listed here are compared; a stray change elsewhere on the screen goes
    // unnoticed.
    std::vector<Cell> cells;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
inline void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// A std::string, not a literal, so that ESC + "[2J" concatenates; two literals cannot be added.
const std::string ESC = "\x1b";

class Renderer : public ::testing::TestWithParam<RenderCase> {
   protected:
    void SetUp() override {
        fresh_screen();
        // The cases expect the marks 'x' and 'y' to stay on rows 24 and 25. The repair test below
        // leaves this at what fresh_screen gives and expects those rows painted over.
        statusline = 0;
        // A marked screen: row r holds the letter 'a' + r - 1 in attribute 0x1F.
        for (int r = 1; r <= 25; ++r) UIFill(r, 1, r, 80, 'a' + r - 1, 0x1F);
    }
};

TEST_P(Renderer, DrawsAsTheTableSays) {
    const RenderCase& c = GetParam();
    UICursorMove(c.start.row, c.start.col);
    feed(c.bytes);
    EXPECT_EQ(cursor(), c.end);
    if (c.colour >= 0) {
        EXPECT_EQ(UIBack * 16 + UIFore, c.colour);
    }
    for (const Cell& cell : c.cells) {
        // Zero has to pass this test: NulIsAGlyph expects character 0 in its cell.
        if (cell.ch >= 0) {
            EXPECT_EQ(cell_char(cell.row, cell.col), cell.ch) << "char at " << cell.row << "," << cell.col;
        }
        if (cell.attr >= 0) {
            EXPECT_EQ(cell_attr(cell.row, cell.col), cell.attr) << "attr at " << cell.row << "," << cell.col;
        }
    }
}

// Edges worth keeping: a tab from column 1 blanks 1 to 8 and stops at 9, while one from 75 blanks
// through 80 and wraps. A zero means 1 for H but no movement for A. 252 parameter characters still
// work (251 zeros and a 1 mean row 1); with 253 the sequence is abandoned and its final Z is
// drawn. The last argument names each test after its case, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Renderer,
    ::testing::Values(
        // clang-format off
        RenderCase{"ClearBlanksTextAreaOnly", {9, 9}, ESC + "[2J", {1, 1}, -1,
                   // clang-format on
                   {{1, 1, ' ', 7}, {23, 80, ' ', 7}, {24, 1, 'x', 0x1F}, {25, 80, 'y', 0x1F}}},
        RenderCase{"ClearWithoutTwoDoesNothing", {5, 6}, ESC + "[J" + ESC + "[0J", {5, 6}, -1, {{5, 5, 'e', 0x1F}}},
        RenderCase{"EmptyColourDoesNothing", {1, 1}, ESC + "[m", {1, 1}, 7, {}},
        RenderCase{"ColourList", {1, 1}, ESC + "[0;1;33;44m", {1, 1}, 0x1E, {}},
        RenderCase{"BlinkAddedAfterColour", {1, 1}, ESC + "[0;1;33;44m" + ESC + "[5m", {1, 1}, 0x9E, {}},
        RenderCase{"EmptyParameterResets", {1, 1}, ESC + "[1;33;44m" + ESC + "[1;m", {1, 1}, 7, {}},
        RenderCase{"DrawsInCurrentColour", {2, 3}, ESC + "[0;32;41mZ", {2, 4}, 0x42, {{2, 3, 'Z', 0x42}}},
        RenderCase{"CursorPosition", {1, 1}, ESC + "[10;5H", {10, 5}, -1, {}},
        RenderCase{"CursorPositionClamped", {1, 1}, ESC + "[30;100H", {23, 80}, -1, {}},
        RenderCase{"CursorRowOnly", {3, 7}, ESC + "[5H", {5, 1}, -1, {}},
        RenderCase{"CursorRowAndBareSemicolon", {3, 7}, ESC + "[5;H", {3, 7}, -1, {}},
        RenderCase{"CursorZeroGoesToOne", {3, 7}, ESC + "[0;0H", {1, 1}, -1, {}},
        RenderCase{"UpZeroStays", {5, 5}, ESC + "[0A", {5, 5}, -1, {}},
        RenderCase{"UpAtTopStays", {1, 5}, ESC + "[A", {1, 5}, -1, {}},
        RenderCase{"MovesClampToTextArea", {20, 70}, ESC + "[9B" + ESC + "[20C", {23, 80}, -1, {}},
        RenderCase{"LeftAndDownByOne", {10, 10}, ESC + "[D" + ESC + "[B", {11, 9}, -1, {}},
        RenderCase{"SaveAndRestore", {7, 12}, ESC + "[sabc" + ESC + "[u", {7, 12}, -1, {{7, 12, 'a', -1}}},
        RenderCase{"ReportGoesToSaved", {4, 4}, ESC + "[s" + ESC + "[20;20H" + ESC + "[6n", {4, 4}, -1, {}},
        // clang-format off
        RenderCase{"EraseLineInAttributeSeven", {3, 10}, ESC + "[0;1;33;44m" + ESC + "[K", {3, 10}, 0x1E,
                   // clang-format on
                   {{3, 9, 'c', 0x1F}, {3, 10, ' ', 7}, {3, 80, ' ', 7}}},
        RenderCase{"EraseLineWithParameterDoesNothing", {3, 10}, ESC + "[0K", {3, 10}, -1, {{3, 10, 'c', 0x1F}}},
        RenderCase{"DoubleEscape", {5, 5}, ESC + ESC + "[A", {4, 6}, -1, {{5, 5, 27, -1}}},
        RenderCase{"EscapeThenLetter", {5, 5}, ESC + "x", {5, 7}, -1, {{5, 5, 27, -1}, {5, 6, 'x', -1}}},
        RenderCase{"UnknownAfterBracketDropped", {5, 5}, ESC + "[;" + "Q", {5, 6}, -1, {{5, 5, 'Q', -1}}},
        RenderCase{"TabFromColumnOne", {6, 1}, "\t", {6, 9}, -1, {{6, 1, ' ', 7}, {6, 8, ' ', 7}, {6, 9, 'f', -1}}},
        RenderCase{"TabNearTheEndWraps", {6, 75}, "\t", {7, 1}, -1, {{6, 80, ' ', 7}, {7, 1, 'g', -1}}},
        RenderCase{"LineFeedIsNewLine", {6, 40}, "\n", {7, 1}, -1, {}},
        // clang-format off
        RenderCase{"LineFeedOnLastRowScrollsTextArea", {23, 40}, "\n", {23, 1}, -1,
                   // clang-format on
                   {{1, 1, 'b', -1}, {22, 1, 'w', -1}, {23, 1, ' ', 7}, {24, 1, 'x', 0x1F}}},
        RenderCase{"FormFeedBlanks", {9, 9}, "\x0c", {1, 1}, -1, {{23, 80, ' ', 7}, {24, 80, 'x', -1}}},
        RenderCase{"CarriageReturn", {9, 9}, "\r", {9, 1}, -1, {}},
        RenderCase{"BackspaceWrapsUp", {5, 1}, "\b", {4, 80}, -1, {{4, 80, 'd', -1}}},
        RenderCase{"DeleteActsAsBackspace", {5, 3}, "\x7f", {5, 2}, -1, {}},
        RenderCase{"BackspaceAtHomeStays", {1, 1}, "\b", {1, 1}, -1, {}},
        RenderCase{"BellDrawsNothing", {5, 5}, "\a", {5, 5}, -1, {{5, 5, 'e', -1}}},
        RenderCase{"NulIsAGlyph", {5, 5}, std::string(1, '\0'), {5, 6}, -1, {{5, 5, 0, -1}}},
        // clang-format off
        RenderCase{"OverlongParametersAbandoned", {5, 5}, ESC + "[" + std::string(253, '1') + "Z", {5, 6}, -1,
                   // clang-format on
                   {{5, 5, 'Z', -1}}},
        RenderCase{"LongestParametersKept", {5, 5}, ESC + "[" + std::string(251, '0') + "1H", {1, 1}, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cursor is forced onto row 24, below the text area. One byte then scrolls rows 2 to 23 up, so
// row 23's 'w' lands on 22, and Q is drawn at the start of row 23. The user name is set before the
// byte because the repaint it triggers shows that name on row 24.
TEST(RendererRepair, AByteOnTheStatusLineScrollsAndRepaints) {
    fresh_screen();
    for (int r = 1; r <= 25; ++r) UIFill(r, 1, r, 80, 'a' + r - 1, 0x1F);
    std::strcpy(TDUserName, "Repair Test");
    UICursorMove(24, 10);
    TDLocalPutch('Q');
    EXPECT_EQ(cursor(), (Cursor{23, 2}));
    EXPECT_EQ(cell_char(23, 1), 'Q');
    EXPECT_EQ(cell_char(22, 1), 'w');  // rows 2-23 moved up
    EXPECT_EQ(trimmed(row_text(24, 2, 20)), "Repair Test");
    EXPECT_EQ(cell_attr(25, 80), 0x70);
}

}  // namespace
