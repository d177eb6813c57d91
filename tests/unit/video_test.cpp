// The screen library against the machine: video memory, the BIOS video and
// keyboard services, the CGA ports.
#include "machine_fixture.h"

namespace {

// Row r gets the letter 'a' + r - 1 and the attribute r, so row 1 is 'a' in attribute 1 and row 25
// is 'y' in attribute 25. Either half of a cell then tells which row it came from.
void mark_rows() {
    for (int r = 1; r <= 25; ++r) UIFill(r, 1, r, 80, 'a' + r - 1, r);
}

TEST(ScreenMove, UpOneRowWithoutSmearing) {
    fresh_screen();
    mark_rows();
    // Source rows 2 to 23 land on rows 1 to 22, overlapping themselves. The copy has to start with
    // the top row: starting at the bottom would overwrite row 22 before it was read and spread 'w'
    // upwards.
    UIMove(2, 1, 23, 80, 1, 1);
    for (int r = 1; r <= 22; ++r) EXPECT_EQ(row_text(r), std::string(80, char('a' + r))) << "row " << r;
    EXPECT_EQ(cell_attr(1, 1), 2);
    EXPECT_EQ(cell_char(23, 1), 'w');  // the source's last row stays
    EXPECT_EQ(cell_char(24, 1), 'x');
}

TEST(ScreenMove, DownOneRowCopiesBackwards) {
    fresh_screen();
    mark_rows();
    // Here the target lies below the source, so the last row has to go first. Row 23 must end as
    // 'v', the old row 22; a copy from the top would fill rows 2 to 23 with 'a'.
    UIMove(1, 1, 22, 80, 2, 1);
    for (int r = 2; r <= 23; ++r) EXPECT_EQ(row_text(r), std::string(80, char('a' + r - 2))) << "row " << r;
    EXPECT_EQ(cell_char(1, 1), 'a');
}

TEST(ScreenMove, OverlappingColumnsRight) {
    fresh_screen();
    UIOutStr(1, 1, "abcdef");
    // Columns 1 to 4 go to columns 3 to 6. Copied cell by cell from the left, 'a' and 'b' would be
    // read back after being written, giving "ababab".
    UIMove(1, 1, 1, 4, 1, 3);
    EXPECT_EQ(row_text(1, 1, 6), "ababcd");
}

TEST(ScreenFill, RectangleAndEmptyRectangle) {
    fresh_screen();
    UIFill(3, 4, 5, 6, '#', 0x4E);
    EXPECT_EQ(row_text(4, 3, 7), " ### ");
    EXPECT_EQ(cell_attr(5, 6), 0x4E);
    UIFill(5, 5, 4, 4, '!', 7);  // inverted: writes nothing
    // This is a cell that would turn into '!' if the fill swapped the inverted bounds into order.
    EXPECT_EQ(cell_char(4, 4), '#');
}

TEST(ScreenSave, SaveAndRestoreRoundTrip) {
    fresh_screen();
    mark_rows();
    // Three rows of four cells, two bytes a cell: the character, then its attribute. The second
    // row therefore begins at byte 4 * 2 = 8.
    unsigned char buf[3 * 4 * 2];
    UISave(2, 10, 4, 13, buf);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(buf[8], 'c');  // second row starts after 4 cells
    // Wiping the screen first means that the letters found afterwards come from the buffer. The
    // blanks at columns 9 and 14 show that the restore stays within columns 10 to 13.
    UIFill(1, 1, 25, 80, ' ', 7);
    UIRestore(2, 10, 4, 13, buf);
    EXPECT_EQ(row_text(3, 9, 14), " cccc ");
}

TEST(Teletype, LastCellWritesThenScrollsTextAreaOnly) {
    fresh_screen();
    mark_rows();
    UIFore = 14;
    // Row 23 is the last row that teletype output scrolls. 'Z' is written there first and moves up
    // to row 22 with the scroll; the row that opens is blank in attribute 7, not in UIFore, and
    // rows 24 and 25 keep their letters.
    UICursorMove(23, 80);
    UIPutc('Z');
    EXPECT_EQ(cursor(), (Cursor{23, 1}));
    EXPECT_EQ(cell_char(22, 80), 'Z');
    EXPECT_EQ(cell_attr(22, 80), 14);
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    EXPECT_EQ(cell_attr(23, 1), 7);
    EXPECT_EQ(cell_char(24, 1), 'x');
    EXPECT_EQ(cell_char(25, 1), 'y');
}

TEST(Teletype, Backspace) {
    fresh_screen();
    // The top left corner has nothing before it, so the cursor stays. From column 1 of any lower
    // row a backspace goes to column 80 of the row above.
    UICursorMove(1, 1);
    UIPutc(8);
    EXPECT_EQ(cursor(), (Cursor{1, 1}));
    UICursorMove(5, 1);
    UIPutc(8);
    EXPECT_EQ(cursor(), (Cursor{4, 80}));
    UIPutc(8);
    EXPECT_EQ(cursor(), (Cursor{4, 79}));
}

TEST(Teletype, LineFeedKeepsColumnCarriageReturnGoesHome) {
    fresh_screen();
    UICursorMove(5, 9);
    UIPutc(10);
    EXPECT_EQ(cursor(), (Cursor{6, 9}));
    UIPutc(13);
    EXPECT_EQ(cursor(), (Cursor{6, 1}));
}

TEST(Keyboard, KeysAsTheBiosGivesThem) {
    fresh_screen();
    // A key without a character is expected as 256 plus its BIOS scan code: Home has scan code 71,
    // so 327. The others come back as their character code.
    struct {
        uint16_t bios;
        int value;
    } keys[] = {
        {pc::key_for_char(13), 13},        {pc::key_for_char(27), 27},     {*pc::key_for_name("Home"), 327},
        {*pc::key_for_name("Alt+D"), 288}, {*pc::key_for_name("F6"), 320}, {*pc::key_for_name("F10"), 324},
        {*pc::key_for_name("Up"), 328},    {pc::key_for_char('q'), 'q'},
    };
    for (auto& k : keys) press(k.bios);
    for (auto& k : keys) {
        // The assertion ends the test if a key is lost, before UIGetKey is called with nothing
        // waiting. It also shows that UIKeyPressed leaves the key in the queue for UIGetKey.
        ASSERT_EQ(UIKeyPressed(), 1);
        EXPECT_EQ(UIGetKey(), k.value);
    }
    EXPECT_EQ(UIKeyPressed(), 0);
}

TEST(CursorShape, OffThenOnRestoresShape) {
    fresh_screen();
    UICursorSet(4, 7);
    UICursorOff();
    EXPECT_EQ(UIIsCursorOn(), 0);
    UICursorOn();
    EXPECT_EQ(UIIsCursorOn(), 1);
    PCRegs r;
    // BIOS function 3 reports the cursor's first scan line in CH and its last in CL, so the shape
    // is checked in the machine and not in the library's own variables.
    r.ax = 0x0300;
    pc_int86(0x10, &r);
    EXPECT_EQ(r.ch(), 4);
    EXPECT_EQ(r.cl(), 7);
}

TEST(Windows, OpenThenCloseLeavesEverythingAsBefore) {
    fresh_screen();
    mark_rows();
    UICursorMove(12, 34);
    UICursorOn();
    // A full screen is 25 * 80 cells of two bytes, 4000 in all. The comparison at the end thus
    // covers attributes as well as characters.
    unsigned char before[4000];
    UISave(1, 1, 25, 80, before);
    UIWindow* w = UIWinOpen(5, 10, 15, 60, 0x1F, 0);
    // Style 0 draws the double-line frame of code page 437. Opening also hides the cursor and puts
    // it in the window's top left corner, which is why closing has both its place and its
    // visibility to bring back.
    EXPECT_EQ(cell_char(5, 10), 201);
    EXPECT_EQ(cell_char(15, 60), 188);
    EXPECT_EQ(cell_char(5, 11), 205);
    EXPECT_EQ(cell_char(10, 10), 186);
    EXPECT_EQ(cell_char(10, 30), ' ');
    EXPECT_EQ(UIIsCursorOn(), 0);
    EXPECT_EQ(cursor(), (Cursor{5, 10}));
    EXPECT_EQ(UIWinClose(w), nullptr);
    unsigned char after[4000];
    UISave(1, 1, 25, 80, after);
    EXPECT_EQ(0, std::memcmp(before, after, sizeof before));
    EXPECT_EQ(cursor(), (Cursor{12, 34}));
    EXPECT_EQ(UIIsCursorOn(), 1);
    EXPECT_EQ(UIWinClose(nullptr), nullptr);
}

TEST(Windows, StylesOfTheFrame) {
    fresh_screen();
    // Style 2 leaves a border of blanks in the window's attribute; style 1 draws single lines.
    UIWinDraw(2, 2, 6, 20, 0x20, 2);
    EXPECT_EQ(cell_char(2, 2), ' ');
    EXPECT_EQ(cell_attr(2, 2), 0x20);
    UIWinDraw(2, 2, 6, 20, 0x20, 1);
    EXPECT_EQ(cell_char(2, 2), 218);
    EXPECT_EQ(cell_char(6, 20), 217);
    EXPECT_EQ(cell_char(4, 2), 179);
}

TEST(Centre, HalvesTheLengthDroppingTheRemainder) {
    fresh_screen();
    // Ten characters start at 40 - 10 / 2 = 35 and end at 44. For "abc", 3 / 2 gives 1, so the
    // text starts at 39.
    UICenter(3, 40, "Quibra 1.0");
    EXPECT_EQ(row_text(3, 35, 44), "Quibra 1.0");
    UICenter(4, 40, "abc");
    EXPECT_EQ(cell_char(4, 39), 'a');
}

// The adapter and mode are the machine's state before UIInitialize; the last four numbers are what
// is expected after it.
struct AdapterCase {
    const char* name;
    pc::Adapter adapter;
    int mode;
    int segment, direct, mode_after, is_color;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
inline void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class Adapters : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(Adapters, InitialisationChoosesSegmentAndWriteMethod) {
    const AdapterCase& c = GetParam();
    fresh_machine(12 * 3600, {}, c.adapter, c.mode);
    // Both are globals that outlive a test, so they are set to the same values before each case; a
    // monochrome case would otherwise leave 0xB000 to the next one.
    UIDirect = 1;
    UIDisplaySeg = 0xB800;
    UIInitialize();
    EXPECT_EQ(UIDisplaySeg, c.segment);
    EXPECT_EQ(UIDirect, c.direct);
    PCRegs r;
    r.ax = 0x0F00;
    pc_int86(0x10, &r);
    EXPECT_EQ(r.al(), c.mode_after);
    EXPECT_EQ(UIIsColor(), c.is_color);
}

// Forty columns is the one case whose mode changes, from 1 to 3, and CGA the one that loses direct
// writes. The last argument names the cases, so a name must hold nothing but letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Adapters,
                         ::testing::Values(AdapterCase{"VgaColour", pc::Adapter::VGA, 3, 0xB800, 1, 3, 1},
                                           AdapterCase{"EgaMode2", pc::Adapter::EGA, 2, 0xB800, 1, 2, 0},
                                           AdapterCase{"VgaMono", pc::Adapter::VGA, 7, 0xB000, 1, 7, 0},
                                           AdapterCase{"Mda", pc::Adapter::MDA, 7, 0xB000, 1, 7, 0},
                                           AdapterCase{"Cga", pc::Adapter::CGA, 3, 0xB800, 0, 3, 1},
                                           AdapterCase{"FortyColumns", pc::Adapter::VGA, 1, 0xB800, 1, 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cga, BlockWritesBlankTheDisplayAndTurnItBackOn) {
    fresh_machine(12 * 3600, {}, pc::Adapter::CGA, 3);
    UIDisplaySeg = 0xB800;
    UIDirect = 1;
    UIInitialize();
    ASSERT_EQ(UIDirect, 0);
    // Clearing the mode select port switches the display off beforehand. The fill itself must then
    // write back the value the BIOS keeps at 40:65 for the next check to hold.
    pc_outportb(0x3D8, 0x00);
    UIFill(1, 1, 2, 80, 'c', 0x07);
    EXPECT_EQ(pc::machine().cga_mode_select, pc_peekb(0x40, 0x65));
    UIFillOne(3, 3, 'd', 0x07);
    UIOutStr(4, 1, "cga");
    EXPECT_EQ(cell_char(2, 80), 'c');
    EXPECT_EQ(cell_char(3, 3), 'd');
    EXPECT_EQ(row_text(4, 1, 3), "cga");
    EXPECT_EQ(pc_interrupts_enabled(), 1);
}

}  // namespace
