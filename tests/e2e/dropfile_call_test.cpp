// A call taken over from each BBS type's drop file: the door started with a
// configuration file and a node directory, the sysop's status line read back.
#include <gtest/gtest.h>

#include <cstring>

#include "door_process.h"

namespace {

// Ends each line with CR LF, the last one too; an empty entry still becomes a blank line, so the
// later ones keep their line numbers.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

std::string lf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Builds a file whose fields are found by line number. Keys count from 1, so {19, "45"} lands in
// l[18], and lines not named hold the filler. A key must lie within 1 to count, since the index is
// not checked.
std::string numbered(size_t count, std::map<size_t, std::string> lines, const std::string& filler = "0") {
    std::vector<std::string> l(count, filler);
    for (auto& [n, v] : lines) l[n - 1] = v;
    return crlf(l);
}

// A binary record of fixed offsets, padded with blanks. It holds no security level: that comes
// from the record of users() which bytes 23 and 24 select.
std::string pcboard_sys() {
    std::string r(128, ' ');
    r[11] = 'Y';
    r.replace(18, 5, "Local");
    r[23] = 2;  // the caller is record 2 of USERS
    r[24] = 0;
    std::string name = "PAT PCBOARD";
    r.replace(84, name.size(), name);
    // Low byte first: 75 + 0 * 256 gives the 75 minutes the Pcb case expects.
    r[109] = 75;  // minutes left, little-endian
    r[110] = 0;
    r[111] = 1;
    r[125] = '0';
    return r;
}

// Two records of 400 bytes with the level as one binary byte at offset 107. The caller's starts at
// offset 400; taking the first by mistake would show level 110, not 35.
std::string users() {
    auto record = [](const std::string& name, int level) {
        std::string r(400, ' ');
        r.replace(0, name.size(), name);
        r[107] = char(level);
        return r;
    };
    return record("SYSOP", 110) + record("PAT PCBOARD", 35);
}

// The 0x1A after the last CR LF is the DOS end-of-file mark.
std::string door_sys(const char* name, const char* level, const char* minutes) {
    return numbered(52,
                    {{1, "COM0:"}, {2, "38400"}, {10, name}, {15, level}, {19, minutes}, {20, "GR"}, {36, "dora"}}) +
           "\x1a";
}
std::string dora_door_sys() { return door_sys("Dora Doorsys", "20", "45"); }
// Differs from Dora's file in name, level and minutes, so reading the wrong folder fails all three
// checks.
std::string mallory_door_sys() { return door_sys("Mallory Mimic", "32767", "999"); }

struct CallCase {
    const char* name;
    const char* type;
    std::map<std::string, std::string> files;  // in the node directory
    const char* caller;
    int level, minutes;
    const char* folder = "/Node7";                // line 2 of the configuration, after the library's path
    std::map<std::string, std::string> beside{};  // in NODE7, beside node7
    bool by_option = false;                       // the folder given with -d instead
};
inline void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class DropFileCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(DropFileCalls, StatusLineShowsTheCaller) {
    const CallCase& c = GetParam();
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    std::string folder = dir.path() + c.folder;
    dir.write("door.cfg",
              std::string(c.type) + "\r\n" + (c.by_option ? "nowhere" : folder) + "\r\nBoard\r\nSysop\r\n0\r\n");
    // The files go to node7 while most cases name /Node7, so on a case-sensitive filesystem the
    // door has to find the folder in another case.
    for (const auto& [name, bytes] : c.files) dir.write("node7/" + name, bytes);
    for (const auto& [name, bytes] : c.beside) dir.write("NODE7/" + name, bytes);
    std::vector<std::string> args = {"door.cfg"};
    if (c.by_option) args.insert(args.begin(), {"-d", folder});
    PtyDoor door(DoorRun{args, {{"PC_CONSOLE", "terminal"}}, dir.path()});
    ASSERT_TRUE(door.wait_for("Exit from Quibra")) << door.screen();
    // The row number counts from 1 but substr from 0, so offset 1 is the second column.
    EXPECT_EQ(door.row(24).substr(1, std::strlen(c.caller)), c.caller) << door.row(24);
    // The label is 16 characters long, so level 20 compares 18.
    EXPECT_EQ(door.row(25).substr(1, 16 + std::to_string(c.level).size()),
              "Security Level: " + std::to_string(c.level));
    char left[32];
    // The minutes are padded to three places, which keeps the text at 14 characters: 45 gives two
    // blanks after the colon.
    std::snprintf(left, sizeof left, "Time Left: %3d", c.minutes);
    EXPECT_EQ(door.row(25).substr(65, 14), left);
    EXPECT_EQ(door.row(25).substr(51, 7), "(LOCAL)");
    door.send("x");
    EXPECT_EQ(door.wait_exit(), 0);
}

// The expected values are what the door shows, not always the file's text: WWIV's 2400.00 seconds
// become 40 minutes, and RBBS's two name lines are joined by a blank.
INSTANTIATE_TEST_SUITE_P(
    Types, DropFileCalls,
    ::testing::Values(
        // clang-format off
        CallCase{"Gap", "GAP", {{"DOOR.SYS", dora_door_sys()}}, "Dora Doorsys", 20, 45},
        CallCase{"Rbbs", "rbbs",
                 {{"dorinfo1.def", lf({"BOARD", "SYS", "OP", "COM0", "0 BAUD,N,8,1", "0", "RUBY", "RBBS", "TOWN",
                                       "1", "12", "33"})}},
                 "RUBY RBBS", 12, 33},
        CallCase{"Wc", "WC",
                 {{"CALLINFO.BBS",
                   numbered(36, {{1, "Walt Wildcat"}, {2, "5"}, {4, "25"}, {5, "50"}, {6, "COLOR"}, {29, "COM0"}}, "")}},
                 "Walt Wildcat", 25, 50},
        CallCase{"Sf", "SF",
                 {{"SFDOORS.DAT", numbered(32, {{2, "Sue Spitfire"}, {5, "0"}, {6, "0"}, {7, "40"}, {10, "TRUE"},
                                                {11, "15"}})}},
                 "Sue Spitfire", 15, 40},
        CallCase{"Pcb", "PCB", {{"PCBOARD.SYS", pcboard_sys()}, {"USERS", users()}}, "PAT PCBOARD", 35, 75},
        CallCase{"Wwiv", "WWIV",
                 {{"chain.txt", lf({"1", "wally", "Wally Wwiv", "", "", "", "", "", "", "", "30", "", "", "1", "",
                                    "    2400.00", "", "", "", "KB", "0"})}},
                 "Wally Wwiv", 30, 40},
        CallCase{"Tribbs", "TRIBBS",
                 {{"TRIBBS.SYS", crlf({"1", "Tess Tribbs", "pw", "18", "N", "Y", "55", "555-0100", "", "", "1",
                                       "0", "0", "", "", "N", "", "", "tess"})}},
                 "Tess Tribbs", 18, 55},
        // A folder that exists as written is read, whatever is beside it.
        CallCase{"TheSysopsFolderBesideAnUpperCaseOne", "GAP", {{"DOOR.SYS", dora_door_sys()}}, "Dora Doorsys", 20, 45,
                 "/node7", {{"DOOR.SYS", mallory_door_sys()}}},
        CallCase{"TheSysopsFolderByOptionBesideAnUpperCaseOne", "GAP", {{"DOOR.SYS", dora_door_sys()}}, "Dora Doorsys",
                 20, 45, "/node7", {{"DOOR.SYS", mallory_door_sys()}}, true}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
