// The status line's two layouts on rows 24 and 25.
#include <sys/socket.h>
#include <unistd.h>

#include "machine_fixture.h"

namespace {

class StatusLine : public ::testing::Test {
   protected:
    void SetUp() override {
        fresh_screen(9 * 3600);
        std::strcpy(TDUserName, "Grace Hopper");
        std::strcpy(TDDoorName, "Quibra 1.0");
        TDSecurityLevel = 20;
        TDMinutesLeft = 45;
    }
    static void at_minute(int m) { pc::machine().clock.advance_to(pc::machine().clock.boot_ms() + m * 60000 + 500); }
};

TEST_F(StatusLine, NormalLayoutInLocalMode) {
    at_minute(7);
    TDUpdateStatusLine();
    EXPECT_EQ(row_text(24), " Grace Hopper                     Quibra 1.0                     Time On  :   7 ");
    EXPECT_EQ(row_text(25), " Security Level: 20             [HOME] For Help    (LOCAL)       Time Left:  38 ");
    EXPECT_EQ(row_text(25, 52, 58), "(LOCAL)");
    EXPECT_EQ(row_text(24, 35, 44), "Quibra 1.0");
    for (int c = 1; c <= 80; ++c) {
        EXPECT_EQ(cell_attr(24, c), 0x70);
        EXPECT_EQ(cell_attr(25, c), 0x70);
    }
}

TEST_F(StatusLine, ConnectFieldOfARemoteCall) {
    // clang-format off
    struct { int32_t rate; int fossil; const char* field; int start; } cases[] = {
        {2400, 0, "(2400)", 52}, {14400, 1, "(14400F)", 51}, {38400, 0, "(38400)", 52},
        // clang-format on
    };
    for (auto& c : cases) {
        TDBaudRate = c.rate;
        TDFOSSIL = int16_t(c.fossil);
        TDUpdateStatusLine();
        EXPECT_EQ(row_text(25, c.start, c.start + int(std::strlen(c.field)) - 1), c.field);
    }
}

TEST_F(StatusLine, TheCallersScreenRightOfTheDoorsNameWhenItIsNotThisOnes) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    attach_fd_line(1, sv[0]);
    open_call(38400);
    // clang-format off
    struct { int16_t rows, cols; const char* shown; } cases[] = {
        {0, 0, "      "}, {25, 80, "      "}, {50, 132, "132x50"}, {60, 0, "80x60 "}, {10, 80, "      "},
        // clang-format on
    };
    for (auto& c : cases) {
        TDScreenRows = c.rows;
        TDScreenColumns = c.cols;
        TDUpdateStatusLine();
        EXPECT_EQ(row_text(24, 55, 60), c.shown) << c.rows << "x" << c.cols;
        EXPECT_EQ(row_text(24, 35, 44), "Quibra 1.0");
    }
    TDCommClose();
    close(sv[1]);
}

TEST_F(StatusLine, TimeLeftBelowZeroShowsItsSign) {
    TDMinutesLeft = 3;
    at_minute(5);
    TDUpdateStatusLine();
    EXPECT_EQ(row_text(25, 66, 79), "Time Left:  -2");
}

TEST_F(StatusLine, HelpLayoutHasOnlyTheKeys) {
    help = 1;
    TDUpdateStatusLine();
    EXPECT_EQ(row_text(24), " [F6] Take 5 Minutes         [ALT]+[D] Drop To DOS              [F9] Quit Door  ");
    EXPECT_EQ(row_text(25), " [F7] Give 5 Minutes         [F10] Chat Mode                                    ");
}

TEST_F(StatusLine, CursorComesBackVisible) {
    UICursorMove(7, 9);
    UICursorOff();
    TDUpdateStatusLine();
    EXPECT_EQ(cursor(), (Cursor{7, 9}));
    EXPECT_EQ(UIIsCursorOn(), 1);
}

TEST_F(StatusLine, SwitchedOffChangesNothing) {
    UIFill(24, 1, 25, 80, '*', 0x4F);
    UICursorMove(3, 3);
    UICursorOff();
    statusline = 0;
    TDUpdateStatusLine();
    statusline = 1;
    EXPECT_EQ(row_text(24), std::string(80, '*'));
    EXPECT_EQ(cell_attr(25, 1), 0x4F);
    EXPECT_EQ(UIIsCursorOn(), 0);
}

TEST_F(StatusLine, LongFieldsAreCutAtColumn80AndOverwritten) {
    std::strcpy(TDUserName, std::string(80, 'N').c_str());
    std::strcpy(TDDoorName, std::string(80, 'D').c_str());
    TDUpdateStatusLine();
    // The door name centred on 40 starts at column 1 and is cut at 80; the
    // time on field is written over it and the door name's last cell stays.
    EXPECT_EQ(row_text(24, 1, 65), std::string(65, 'D'));
    EXPECT_EQ(row_text(24, 66, 80), "Time On  :   0D");
    EXPECT_EQ(cell_char(25, 1), ' ');
}

}  // namespace
