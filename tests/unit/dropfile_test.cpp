// The seven drop-file readers, from fixtures written as BBS packages write
// them: CR LF or LF line ends, a Ctrl-Z at the end, upper- and lower-case
// names, long lines, files that stop early.
#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "line.h"
#include "machine_fixture.h"
#include "test_kit.h"

namespace {

// Writes drop files into a temporary directory, runs one TDRead function on them and compares the
// globals it fills, such as TDUserName and TDSecurityLevel. A NodeDir supplies the directory and
// names it in doorfilepath, so it must exist before the reader is called. The results are shared
// globals, so cases begin from a fresh machine, and the long-line cases also reset the kit before
// each new reading. Later tests follow a socket or terminal handle to the machine's COM1 line, and
// check that a line given by the sysop wins over the drop file.
struct Expect {
    std::optional<std::string> name{}, alias{}, city{}, phone{};
    std::optional<int> security{}, minutes{}, ansi{}, node{}, ec{}, port{};
    std::optional<int32_t> rate{};
};

// Compares only the fields that hold a value. A field left out is not looked at, while an empty
// string is a value and demands an empty global: Door32Local, for one, requires the city to be "".
void check(const Expect& e) {
    if (e.name) {
        EXPECT_EQ(TDUserName, *e.name);
    }
    if (e.alias) {
        EXPECT_EQ(TDAlias, *e.alias);
    }
    if (e.city) {
        EXPECT_EQ(TDCityState, *e.city);
    }
    if (e.phone) {
        EXPECT_EQ(TDPhoneNumber, *e.phone);
    }
    if (e.security) {
        EXPECT_EQ(TDSecurityLevel, *e.security);
    }
    if (e.minutes) {
        EXPECT_EQ(TDMinutesLeft, *e.minutes);
    }
    if (e.ansi) {
        EXPECT_EQ(TDAnsiColor, *e.ansi);
    }
    if (e.node) {
        EXPECT_EQ(TDNode, *e.node);
    }
    if (e.ec) {
        EXPECT_EQ(TDErrorCorrecting, *e.ec);
    }
    if (e.port) {
        EXPECT_EQ(TDSerialPort, *e.port);
    }
    if (e.rate) {
        EXPECT_EQ(TDBaudRate, *e.rate);
    }
}

// A node directory; doorfilepath names it in upper case, as the
// configuration reader leaves it.
class NodeDir : public TempDir {
   public:
    NodeDir() : TempDir("quibra-node") { name_in_record(); }
    // Puts the directory in doorfilepath in upper case with a backslash at its end, while the
    // directory on disk keeps its own case, so a reader has to find it without regard to case.
    // Call it again after anything that resets the globals.
    void name_in_record() const {
        std::string upper = path();
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        std::snprintf(doorfilepath, sizeof doorfilepath, "%s\\", upper.c_str());
    }
};

enum class Ending { CrLf, CrLfCtrlZ, Lf };

std::string text_file(std::vector<std::string> lines, Ending e) {
    std::string out;
    for (const std::string& l : lines) out += l + (e == Ending::Lf ? "\n" : "\r\n");
    // The Ctrl-Z follows the last line's CR LF, so it stands alone at the end of the file and
    // belongs to no field.
    if (e == Ending::CrLfCtrlZ) out += '\x1a';
    return out;
}

// ---- DOOR.SYS ---------------------------------------------------------------

std::vector<std::string> door_sys(const std::string& port, const std::string& rate, const std::string& gr = "GR") {
    // clang-format off
    std::vector<std::string> l = {port, rate, "8", "3", "38400", "Y", "N", "Y", "Y", "Ada Lovelace",
                                  "London, England", "555-0100", "555-0101", "SECRET", "25", "42", "12/21/26",
                                  "3600", "47", gr, "23", "Y", "1,2", "1", "12/31/99", "7", "Z", "3", "11", "0",
                                  "1024", "12/10/15", "C:\\BBS", "C:\\BBS\\GEN", "Morgan Keel", "Countess"};
    // clang-format on
    for (int i = 37; i <= 52; ++i) l.push_back("0");  // the long form
    return l;
}

struct TextCase {
    const char* name;
    const char* file;  // as written on disk
    std::vector<std::string> lines;
    Ending ending;
    void (*reader)();
    // The tables fill this by position in the order name, alias, city, phone, security, minutes,
    // ansi, node, ec, port, rate, or by field name where a case is about a few of them. A new
    // field in the middle of Expect would shift the positional lists.
    Expect expect;
};
// GoogleTest finds this by its name and signature and prints the case's name in place of its raw
// bytes.
inline void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextReaders : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextReaders, FieldsAsTheTablesSay) {
    const TextCase& c = GetParam();
    fresh_machine();
    NodeDir node;
    node.write(c.file, text_file(c.lines, c.ending));
    c.reader();
    check(c.expect);
    // A reader must close its file and clear the shared handle before it returns.
    EXPECT_EQ(gfile, nullptr);
}

std::vector<std::string> first_n(std::vector<std::string> l, size_t n) {
    // Meant for cutting: an n beyond the size would add empty lines instead.
    l.resize(n);
    return l;
}

std::vector<std::string> with(std::vector<std::string> l, size_t line, const std::string& v) {
    // Lines are numbered from 1, as in the descriptions of the formats, so line must lie between 1
    // and the number of lines; nothing checks it.
    l[line - 1] = v;
    return l;
}

std::vector<std::string> dorinfo(const std::string& port, const std::string& rate, const std::string& last,
                                 const std::string& graphics) {
    return {"THE HARBOUR LIGHT", "MORGAN", "KEEL", port, rate, "0", "GRACE", last,
            "ARLINGTON, VA",     graphics, "30",   "55", "-1"};
}

std::vector<std::string> callinfo(const std::string& code, const std::string& ec) {
    std::vector<std::string> l(36, "");
    l[0] = "Linus Pauling";
    l[1] = code;
    l[2] = "Portland, OR";
    l[3] = "40";
    l[4] = "33";
    l[5] = "COLOR";
    l[16] = "503-555-0199";
    l[27] = "REMOTE";
    l[28] = "COM2";
    l[32] = ec;
    l[34] = "3";
    return l;
}

std::vector<std::string> sfdoors(const std::string& port, const std::string& ansi, const std::string& ec) {
    std::vector<std::string> l(32, "0");
    l[1] = "Hedy Lamarr";
    l[4] = "9600";
    l[5] = port;
    l[6] = "25";
    l[9] = ansi;
    l[10] = "15";
    l[20] = ec;
    l[23] = "2";
    return l;
}

std::vector<std::string> chain(const std::string& seconds, const std::string& ansi) {
    std::vector<std::string> l(31, "0");
    l[0] = "12";
    l[1] = "wizard";
    l[2] = "Alan Turing";
    l[10] = "30";
    l[13] = ansi;
    // Time left is given in seconds and cut down to whole minutes: 3599 gives 59, and 59 gives 0.
    // Leading blanks and a fraction are accepted, so "    3540.00" is 59 as well, and 86400, too
    // large for 16 bits, must give 1440.
    l[15] = seconds;
    l[19] = "KB";
    l[20] = "0";
    return l;
}

std::vector<std::string> door32(const std::string& comm, const std::string& emulation,
                                const std::string& alias = "Nell") {
    return {comm, "0", "57600", "Mystic BBS 1.12", "17", "Eleanor Rigby", alias, "35", "42", emulation, "4"};
}

std::vector<std::string> tribbs(const std::string& ansi, const std::string& ec) {
    // clang-format off
    return {"7",   "Rosalind Franklin", "secret", "50", "N", ansi, "44", "212-555-0147", "x", "x",
            "2",   "1",                 "14400",  "x",  "x", ec,   "x",  "x",            "RosieF"};
    // clang-format on
}

// The cases vary line ends and the case of file names along with the fields. Formats differ on the
// same input: COM0 forces the rate to 0 in DOOR.SYS, but DORINFO1.DEF keeps its 2400. Matches are
// exact, so "gr" and "GR " are not colour, and a blank after the error-correcting text makes it a
// no. A name of 120 characters is cut to 80 and the city after it still comes from its own line.
INSTANTIATE_TEST_SUITE_P(
    Formats, TextReaders,
    ::testing::Values(
        // clang-format off
        TextCase{"DoorSysRemote", "DOOR.SYS", door_sys("COM1:", "38400"), Ending::CrLfCtrlZ, TDReadDoorSys,
                 {"Ada Lovelace", "Countess", "London, England", "555-0100", 25, 47, 1, 3, 0, 1, 38400}},
        TextCase{"DoorSysPortZeroForcesLocal", "door.sys", door_sys("COM0:", "2400"), Ending::Lf, TDReadDoorSys,
                 {.port = 0, .rate = 0}},
        TextCase{"DoorSysWithoutColon", "DOOR.SYS", door_sys("COM2", "19200"), Ending::CrLf, TDReadDoorSys,
                 {.ansi = 1, .port = 2, .rate = 19200}},
        TextCase{"DoorSysLowerCaseGraphics", "DOOR.SYS", door_sys("COM2:", "19200", "gr"), Ending::CrLf, TDReadDoorSys,
                 // clang-format on
                 {.ansi = 0}},
        TextCase{"DoorSysGraphicsWithBlank",
                 "DOOR.SYS",
                 door_sys("COM2:", "19200", "GR "),
                 Ending::CrLf,
                 TDReadDoorSys,
                 {.ansi = 0}},
        TextCase{"DoorSysShortForm",
                 "DOOR.SYS",
                 first_n(door_sys("COM1:", "2400"), 36),
                 // clang-format off
                 Ending::CrLf, TDReadDoorSys, {.alias = "Countess"}},
        TextCase{"DoorSysLongNameCut", "DOOR.SYS", with(door_sys("COM1:", "2400"), 10, std::string(120, 'n')),
                 Ending::CrLf, TDReadDoorSys, {.name = std::string(80, 'n'), .city = "London, England"}},
        TextCase{"DorinfoLocalPortKeepsRate", "DORINFO1.DEF", dorinfo("COM0", "2400 BAUD,N,8,1", "HOPPER", "1"),
                 Ending::CrLf, TDReadDorinfoDef,
                 {"GRACE HOPPER", "GRACE HOPPER", "ARLINGTON, VA", "", 30, 55, 1, 1, 0, 0, 2400}},
        TextCase{"DorinfoEmptyLastName", "dorinfo1.def", dorinfo("COM1", "38400 BAUD,N,8,1", "", "2"), Ending::Lf,
                 TDReadDorinfoDef, {.name = "GRACE ", .ansi = 0, .port = 1, .rate = 38400}},
        TextCase{"DorinfoTwelveLines", "DORINFO1.DEF",
                 std::vector<std::string>{"B", "S", "O", "COM1", "9600 BAUD,N,8,1", "0", "A", "B", "C", "0", "5", "6"},
                 Ending::CrLfCtrlZ, TDReadDorinfoDef, {.name = "A B", .security = 5, .minutes = 6}},
        TextCase{"CallinfoCode0", "CALLINFO.BBS", callinfo("0", "MNP/ARQ Connection"), Ending::CrLf, TDReadCallinfoBbs,
                 {"Linus Pauling", "Linus Pauling", "Portland, OR", "503-555-0199", 40, 33, 1, 3, 1, 2, 2400}},
        TextCase{"CallinfoCode1", "CALLINFO.BBS", callinfo("1", "Normal Connection"), Ending::CrLf, TDReadCallinfoBbs,
                 // clang-format on
                 {.ec = 0, .rate = 300}},
        TextCase{"CallinfoCode2", "CALLINFO.BBS", callinfo("2", ""), Ending::CrLf, TDReadCallinfoBbs, {.rate = 1200}},
        TextCase{"CallinfoCode3", "CALLINFO.BBS", callinfo("3", ""), Ending::CrLf, TDReadCallinfoBbs, {.rate = 9600}},
        TextCase{"CallinfoCode4", "CALLINFO.BBS", callinfo("4", ""), Ending::CrLf, TDReadCallinfoBbs, {.rate = 19200}},
        // clang-format off
        TextCase{"CallinfoCode5IsLocal", "CALLINFO.BBS", callinfo("5", ""), Ending::CrLf, TDReadCallinfoBbs,
                 {.rate = 0}},
        TextCase{"CallinfoCode7Unchanged", "CALLINFO.BBS", callinfo("7", ""), Ending::CrLf, TDReadCallinfoBbs,
                 {.rate = 0}},
        TextCase{"CallinfoCodeMinus1Unchanged", "callinfo.bbs", callinfo("-1", ""), Ending::Lf, TDReadCallinfoBbs,
                 {.rate = 0}},
        TextCase{"CallinfoTrailingBlankIsNotErrorCorrecting", "CALLINFO.BBS", callinfo("0", "MNP/ARQ Connection "),
                 Ending::CrLf, TDReadCallinfoBbs, {.ec = 0}},
        TextCase{"SfdoorsPortFromLineStart", "SFDOORS.DAT", sfdoors("2", "TRUE", "TRUE"), Ending::CrLf,
                 TDReadSfdoorsDat, {"Hedy Lamarr", "Hedy Lamarr", "", "", 15, 25, 1, 2, 1, 2, 9600}},
        TextCase{"SfdoorsMixedCaseIsNo", "sfdoors.dat", sfdoors("1", "True", "FALSE"), Ending::Lf, TDReadSfdoorsDat,
                 {.ansi = 0, .ec = 0, .port = 1}},
        TextCase{"ChainFractionalSeconds", "CHAIN.TXT", chain("    3540.00", "1"), Ending::CrLf, TDReadChainTxt,
                 // clang-format on
                 {"Alan Turing", "wizard", "", "", 30, 59, 1, 1, 0, 0, 0}},
        TextCase{"Chain3599", "chain.txt", chain("3599", "0"), Ending::Lf, TDReadChainTxt, {.minutes = 59, .ansi = 0}},
        TextCase{"Chain59", "CHAIN.TXT", chain("59", "1"), Ending::CrLf, TDReadChainTxt, {.minutes = 0}},
        TextCase{"Chain600", "CHAIN.TXT", chain("600", "1"), Ending::CrLfCtrlZ, TDReadChainTxt, {.minutes = 10}},
        // clang-format off
        TextCase{"ChainMoreThan16Bits", "CHAIN.TXT", chain("86400", "1"), Ending::CrLf, TDReadChainTxt,
                 {.minutes = 1440}},
        TextCase{"TribbsRemote", "TRIBBS.SYS", tribbs("Y", "Y"), Ending::CrLf, TDReadTribbsSys,
                 {"Rosalind Franklin", "RosieF", "", "212-555-0147", 50, 44, 1, 2, 1, 1, 14400}},
        TextCase{"TribbsLowerCaseNo", "tribbs.sys", tribbs("y", "N"), Ending::Lf, TDReadTribbsSys,
                 {.ansi = 0, .ec = 0}},
        TextCase{"Door32Local", "DOOR32.SYS", door32("0", "1"), Ending::CrLf, TDReadDoor32Sys,
                 // clang-format on
                 {"Eleanor Rigby", "Nell", "", "", 35, 42, 1, 4, 0, 0, 0}},
        TextCase{"Door32Ascii", "door32.sys", door32("0", "0"), Ending::Lf, TDReadDoor32Sys, {.ansi = 0}},
        TextCase{"Door32Avatar", "DOOR32.SYS", door32("0", "2"), Ending::CrLfCtrlZ, TDReadDoor32Sys, {.ansi = 0}},
        TextCase{"Door32Rip", "DOOR32.SYS", door32("0", "3"), Ending::CrLf, TDReadDoor32Sys, {.ansi = 1}},
        TextCase{"Door32MaximumGraphics", "DOOR32.SYS", door32("0", "4"), Ending::CrLf, TDReadDoor32Sys, {.ansi = 1}},
        TextCase{"Door32NoAliasIsTheName",
                 "DOOR32.SYS",
                 door32("0", "1", ""),
                 Ending::CrLf,
                 TDReadDoor32Sys,
                 {.alias = "Eleanor Rigby"}},
        // clang-format off
        TextCase{"Door32UnknownCommTypeIsLocal", "DOOR32.SYS", door32("7", "1"), Ending::CrLf, TDReadDoor32Sys,
                 // clang-format on
                 {.port = 0, .rate = 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Over-long lines -------------------------------------------------------------

// A line of 300 characters, wherever the caller's own text or a line read
// past can stand, is one line: every field after it comes from its own line
// (a 256-character city must not hand the caller the level on the password
// line).
struct LongLineCase {
    const char* name;
    const char* file;
    std::vector<std::string> lines;
    void (*reader)();
    std::vector<int> positions;    // 1-based lines to make long
    // A long line in one of these changes the alias itself, so the alias is left out of the
    // comparison for that line.
    std::vector<int> alias_lines;  // lines the alias comes from
};
inline void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LongLines : public ::testing::TestWithParam<LongLineCase> {};

// The results that must stay the same when some other line is made long. Name, city and phone are
// left out, because the long line may be the very one they are read from.
struct Numbers {
    int security, minutes, ansi, node, ec, port;
    int32_t rate;
    std::string alias;
    // The defaulted comparison covers each member, so a field added here is compared as soon as
    // numbers() fills it.
    bool operator==(const Numbers&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Numbers& n) {
    return o << "level " << n.security << " minutes " << n.minutes << " ansi " << n.ansi << " node " << n.node << " ec "
             << n.ec << " port " << n.port << " rate " << n.rate << " alias " << n.alias;
}
Numbers numbers() {
    // The order must match the members of Numbers: the values are mostly plain ints, and two of
    // them swapped would still compile.
    return {TDSecurityLevel, TDMinutesLeft, TDAnsiColor, TDNode, TDErrorCorrecting, TDSerialPort, TDBaudRate, TDAlias};
}

TEST_P(LongLines, AreOneLineEach) {
    const LongLineCase& c = GetParam();
    fresh_machine();
    NodeDir node;
    node.write(c.file, text_file(c.lines, Ending::CrLf));
    c.reader();
    // The values expected are what the same reader makes of the file with its lines at normal
    // length; TextReaders checks those values themselves.
    Numbers expected = numbers();
    // Digits: a line that spilled into the next would be read as a level;
    // a NUL in the line must not hide how long it is.
    const std::string kLongLines[] = {std::string(300, '9'), std::string(10, '9') + '\0' + std::string(289, '9')};
    // Each position is tried alone, with the other lines at normal length, so a failure names the
    // one line that spilled.
    for (int pos : c.positions)
        for (const std::string& long_line : kLongLines) {
            SCOPED_TRACE("line " + std::to_string(pos) +
                         (long_line.find('\0') != std::string::npos ? " with a NUL" : ""));
            node.write(c.file, text_file(with(c.lines, size_t(pos), long_line), Ending::CrLf));
            // Clears what the last reading left, so that a field the reader failed to set cannot
            // pass on an old value. The directory is then named again, whatever the reset did to
            // doorfilepath.
            reset_kit();
            node.name_in_record();
            c.reader();
            Numbers got = numbers();
            bool alias_line = std::find(c.alias_lines.begin(), c.alias_lines.end(), pos) != c.alias_lines.end();
            if (alias_line) got.alias = expected.alias;  // the long line is the alias, cut
            EXPECT_EQ(got, expected);
        }
}

// Both ends of a range are included: {3, 3} and {5, 14} give 3 and then 5 to 14.
std::vector<int> lines_from(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<int> out;
    for (auto [from, to] : ranges)
        for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

// The positions leave out the lines that the compared numbers are read from, since a long line
// there would change them. In DOOR.SYS these are 1, 2, 4, 15, 19 and 20: port, rate, node, level,
// minutes and graphics.
INSTANTIATE_TEST_SUITE_P(
    Formats, LongLines,
    // clang-format off
    ::testing::Values(
        LongLineCase{"DoorSys", "DOOR.SYS", door_sys("COM1:", "38400"), TDReadDoorSys,
                     lines_from({{3, 3}, {5, 14}, {16, 18}, {21, 36}}), {36}},
        LongLineCase{"Dorinfo", "DORINFO1.DEF", dorinfo("COM1", "2400 BAUD,N,8,1", "HOPPER", "1"), TDReadDorinfoDef,
                     lines_from({{1, 3}, {6, 9}}), {7, 8}},
        LongLineCase{"Callinfo", "CALLINFO.BBS", callinfo("0", "MNP/ARQ Connection"), TDReadCallinfoBbs,
                     lines_from({{1, 1}, {3, 3}, {7, 28}, {30, 32}, {34, 34}}), {1}},
        LongLineCase{"Sfdoors", "SFDOORS.DAT", sfdoors("2", "TRUE", "TRUE"), TDReadSfdoorsDat,
                     lines_from({{1, 4}, {8, 9}, {12, 20}, {22, 23}}), {2}},
        LongLineCase{"Chain", "CHAIN.TXT", chain("3540", "1"), TDReadChainTxt, lines_from({{1, 10}, {12, 13}, {15, 15},
                     {17, 19}}), {2}},
        LongLineCase{"Door32", "DOOR32.SYS", door32("0", "1"), TDReadDoor32Sys, lines_from({{4, 7}}), {7}},
        LongLineCase{"Tribbs", "TRIBBS.SYS", tribbs("Y", "Y"), TDReadTribbsSys,
                     lines_from({{1, 3}, {5, 5}, {8, 10}, {14, 15}, {17, 19}}), {19}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files that end too early, or are missing ---------------------------------

struct ShortCase {
    const char* name;
    // An empty name means that no file is written, which is how ChainMissing tests a file that is
    // not there.
    const char* file;
    std::string bytes;
    void (*reader)();
};
inline void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortFiles : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortFiles, EndTheDoorWithExitCode1) {
    const ShortCase& c = GetParam();
    // The block runs in a child process, so the exit does not end the test program and the globals
    // it changes are not seen here. The empty pattern accepts whatever is written to standard
    // error; only the exit code counts.
    EXPECT_EXIT(
        {
            fresh_machine();
            NodeDir node;
            if (c.file[0]) node.write(c.file, c.bytes);
            c.reader();
        },
        ::testing::ExitedWithCode(1), "");
}

std::string first_lines(std::vector<std::string> l, size_t n, Ending e) {
    // The lines kept are whole, each with its line end, so the reader meets the end of the file
    // between two lines and never inside one.
    l.resize(n);
    return text_file(l, e);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortFiles,
    ::testing::Values(
        ShortCase{"DoorSys35Lines", "DOOR.SYS", first_lines(door_sys("COM1:", "1"), 35, Ending::CrLf), TDReadDoorSys},
        ShortCase{"DoorSysCtrlZEarly", "DOOR.SYS",
                  first_lines(door_sys("COM1:", "1"), 20, Ending::CrLf) + "\x1a" +
                      first_lines(door_sys("COM1:", "1"), 36, Ending::CrLf),
                  TDReadDoorSys},
        ShortCase{"CallinfoStopsAt31", "CALLINFO.BBS", first_lines(callinfo("0", ""), 31, Ending::CrLf),
                  TDReadCallinfoBbs},
        ShortCase{"Tribbs18Lines", "TRIBBS.SYS", first_lines(tribbs("Y", "Y"), 18, Ending::CrLf), TDReadTribbsSys},
        ShortCase{"ChainMissing", "", "", TDReadChainTxt},
        ShortCase{"Door32TenLines", "DOOR32.SYS", first_lines(door32("2", "1"), 10, Ending::CrLf), TDReadDoor32Sys},
        // A telnet handle the door never got: no line to run the call on.
        ShortCase{"Door32HandleNotOpen", "DOOR32.SYS", text_file(with(door32("2", "1"), 2, "987"), Ending::CrLf),
                  TDReadDoor32Sys},
        ShortCase{"Pcboard127Bytes", "PCBOARD.SYS", std::string(127, ' '), TDReadPcboardSys}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- PCBOARD.SYS and USERS, byte by byte ----------------------------------------

namespace pcb {
// Byte offsets from 0 in the 128-byte record. The fields are packed: the rate takes 5 bytes from
// 18 to 22, and the record number begins right after it at 23.
constexpr int kAnsi = 11, kRate = 18, kUserRecord = 23, kName = 84, kMinutes = 109, kNode = 111, kPort = 125;
}
namespace users {
constexpr int kSize = 400, kName = 0, kCity = 25, kPhone = 61, kSecurity = 107;
}

// Pads the text with blanks or cuts it to width, so a record keeps its length and later fields
// stay at their offsets. The record must already reach offset + width: 25 bytes at 84 end at 108,
// just before the minutes at 109.
void put(std::string& rec, int offset, const std::string& text, int width) {
    std::string field = text;
    field.resize(size_t(width), ' ');
    rec.replace(size_t(offset), size_t(width), field);
}

std::string pcboard_sys(const std::string& rate, const std::string& name, int record, char port = '1',
                        char ansi = 'Y') {
    std::string r(128, ' ');
    r[pcb::kAnsi] = ansi;
    put(r, pcb::kRate, rate, 5);
    // The low byte comes first: record 3 is stored as 3 and 0.
    r[pcb::kUserRecord] = char(record & 0xFF);
    r[pcb::kUserRecord + 1] = char(record >> 8);
    put(r, pcb::kName, name, 25);
    r[pcb::kMinutes] = char(90);  // 90 + 256 = 346 minutes
    r[pcb::kMinutes + 1] = char(1);
    r[pcb::kNode] = char(200);  // a signed byte: -56
    // The port is a digit as a character, and its value is the distance from '0'. A blank is 32 -
    // 48 = -16, the port NoRecordForTheCaller expects.
    r[pcb::kPort] = port;
    return r;
}

std::string user_record(const std::string& name, const std::string& city, const std::string& phone, int level) {
    std::string r(users::kSize, ' ');
    put(r, users::kName, name, 25);
    put(r, users::kCity, city, 24);
    put(r, users::kPhone, phone, 13);
    // The level is a single binary byte and not digits, so 110 is stored as the value 110.
    r[users::kSecurity] = char(level);
    return r;
}

// Records are numbered from 1: Jane is number 3 and starts at byte 800. The sysop's record is
// first with level 110, so a reader that trusted a wrong number 1 would give the caller that
// level.
std::string users_file() {
    return user_record("MORGAN KEEL", "SYSOP TOWN", "555-0000", 110) +
           user_record("JOHN DOE", "ELSEWHERE", "555-1111", 30) +
           user_record("JANE CALLER", "BRIGHTON, UK", "555-2222", 20);
}

struct PcbCase {
    const char* name;
    std::string sys;
    std::string users;
    Expect expect;
};
inline void PrintTo(const PcbCase& c, std::ostream* os) { *os << c.name; }

class Pcboard : public ::testing::TestWithParam<PcbCase> {};

// The record number counts only if the name in that record is the caller's; otherwise the file is
// searched by name. Number 1 with the name JANE CALLER leads to the third record and level 20, as
// does number 9, which lies beyond the file. The names match without regard to case, leading
// blanks or NULs. A caller with no record gets level 0 and an empty city and phone.
TEST_P(Pcboard, CallerGetsTheirOwnRecord) {
    const PcbCase& c = GetParam();
    fresh_machine();
    NodeDir node;
    node.write("PCBOARD.SYS", c.sys);
    node.write("USERS", c.users);
    TDReadPcboardSys();
    check(c.expect);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Pcboard,
    ::testing::Values(
        PcbCase{"RecordNumberPointsAtTheCaller", pcboard_sys("14400", "Jane Caller", 3), users_file(),
                {"Jane Caller", "Jane Caller", "BRIGHTON, UK", "555-2222", 20, 346, 1, -56, 0, 1, 14400}},
        PcbCase{"WrongRecordNumberFoundByName", pcboard_sys(" 2400", "  JANE CALLER", 1, '2'), users_file(),
                {.name = "JANE CALLER", .security = 20, .port = 2, .rate = 2400}},
        PcbCase{"RecordNumberBeyondTheFile", pcboard_sys("Local", "jane caller", 9, '0'), users_file(),
                {.security = 20, .port = 0, .rate = 0}},
        PcbCase{"NoRecordForTheCaller", pcboard_sys("2400", "Unknown Person", 1, ' ', 'y'), users_file(),
                {.city = "", .phone = "", .security = 0, .ansi = 0, .port = -16}},
        PcbCase{"SpeedDigitsWithBlanks", pcboard_sys(" 2400", "JOHN DOE", 2), users_file(),
                {.security = 30, .rate = 2400}},
        PcbCase{"NulsInTheName", pcboard_sys("Telne", std::string("JANE\0 CALLER", 12), 3), users_file(),
                {.name = "JANE CALLER", .security = 20, .rate = 0}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Comm type 2: the socket the BBS handed over becomes COM1's line, telnet
// unless the sysop said the BBS speaks telnet itself.
TEST(Door32, ASocketHandleIsConnectedToCom1) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "telnet");
        pc::Settings s;
        s.virtual_clock = true;
        s.handover_telnet = !raw;
        boot_fresh(s);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        NodeDir node;
        node.write("DOOR32.SYS", text_file(with(door32("2", "1"), 2, std::to_string(sv[0])), Ending::CrLf));
        TDReadDoor32Sys();
        EXPECT_EQ(TDSerialPort, 1);
        EXPECT_EQ(TDBaudRate, 57600);
        ASSERT_NE(pc::machine().lines[0], nullptr);
        // A telnet line opens with its negotiation; a raw one with the probe
        // of the caller's character set alone.
        pc::machine().lines[0]->open();
        pc::machine().lines[0]->flush();
        char buf[16];
        // Does not block: if the line had sent nothing, recv fails at once and the check on n
        // reports it, where a plain read would hang the test. Hence the open and flush beforehand.
        ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        EXPECT_EQ(uint8_t(buf[0]), raw ? '\r' : 255);  // CR of the probe, or IAC
        // Only the caller's end is closed here; sv[0] was handed over to the line.
        close(sv[1]);
    }
}

// Comm type 1: an open serial device or terminal, run raw; and a line the
// sysop set with PC_COM1 is kept whatever the handle says.
TEST(Door32, ASerialHandleAndTheSysopsOwnLine) {
    fresh_machine();
    // A pseudo-terminal stands in for the serial device. Its slave side is a real terminal with
    // settings to inspect, and it can be opened only after grantpt and unlockpt. O_NOCTTY keeps it
    // from becoming the test's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    NodeDir node;
    node.write("DOOR32.SYS", text_file(with(door32("1", "1"), 2, std::to_string(slave)), Ending::CrLf));
    TDReadDoor32Sys();
    ASSERT_NE(pc::machine().lines[0], nullptr);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // A new terminal collects whole lines and echoes them. Both flags must be off, or the caller's
    // keys would be held until a line end and sent back by the system.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw
    close(master);

    pc::Settings s;
    s.virtual_clock = true;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // COM1 is filled from the settings this time, before any handover is tried.
    s.lines[0].kind = pc::LineSpec::Fd;
    s.lines[0].fd = sv[0];
    boot_fresh(s);
    pc::Line* own = pc::machine().lines[0].get();
    EXPECT_EQ(pc_com_handover(1, 12345, 0), 0);  // not even looked at
    // The same object as before: comparing the pointers shows that the line was not replaced by
    // another one.
    EXPECT_EQ(pc::machine().lines[0].get(), own);
    close(sv[1]);
}

// A line the sysop gave (PC_COM1, or -c on the command line) carries the
// call whatever the drop file says: the "local" values some BBSes write for
// calls on a line, and a handle the door never got. Without one, the drop
// file decides as before.
struct SysopLineCase {
    const char* name;
    const char* type;  // line 1 of the configuration
    const char* file;
    std::vector<std::string> lines;
    // Whether COM1 is given in the settings. If not, the slot stays empty and the drop file alone
    // decides.
    bool sysops_line;
    int port;
    // Port and rate expected after the configuration is read. With the sysop's line the port is 1
    // even for COM0 or COM2. A local drop file gives 38400, while a rate that comes with a call is
    // kept: COM2 at 2400 stays 2400. Without the line, both are 0.
    int32_t rate;
};
inline void PrintTo(const SysopLineCase& c, std::ostream* os) { *os << c.name; }

class SysopsLine : public ::testing::TestWithParam<SysopLineCase> {};

TEST_P(SysopsLine, WinsOverTheDropFile) {
    const SysopLineCase& c = GetParam();
    fresh_machine();  // the last test's line given back before this one's is made
    pc::Settings s;
    s.virtual_clock = true;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (c.sysops_line) {  // the machine's from now on
        s.lines[0].kind = pc::LineSpec::Fd;
        s.lines[0].fd = sv[0];
    }
    boot_fresh(s);
    pc::Line* own = pc::machine().lines[0].get();
    NodeDir node;
    node.write(c.file, text_file(c.lines, Ending::CrLf));
    // The first line names the type of drop file and so picks the reader; the second is the
    // directory to look in.
    node.write("door.cfg", std::string(c.type) + "\n" + node.path() + "\nBoard\nSysop\n0\n");
    std::string cfg = node.file("door.cfg");
    // Stands for a command line of the program's name and the path of the configuration file. The
    // array points into cfg, which must stay alive and unchanged while TDReadConfig runs.
    char* argv[] = {const_cast<char*>("quibra"), cfg.data(), nullptr};
    td_argc = 2;
    td_argv = argv;
    TDReadConfig();
    EXPECT_EQ(TDSerialPort, c.port);
    EXPECT_EQ(TDBaudRate, c.rate);
    // With a line this is the object made at boot; without one both pointers are null, so no line
    // was made from the drop file.
    EXPECT_EQ(pc::machine().lines[0].get(), own);  // the sysop's line, or none
    if (c.sysops_line) {
        // The call is on it: a byte sent reaches the far end.
        TDCommOpen(TDSerialPort);
        TDCommSetPort(TDBaudRate, 8, 0, 1);
        TDCommPutch('A');
        // Output may still be waiting in the machine; the flush moves it to the socket before the
        // read below, which does not wait.
        pc::machine().flush();
        char byte = 0;
        EXPECT_EQ(recv(sv[1], &byte, 1, MSG_DONTWAIT), 1);
        EXPECT_EQ(byte, 'A');
        TDCommClose();
    } else {
        // No line took this end, so it still belongs to the test. In the other branch it is the
        // machine's, and closing it here would pull it from under the line.
        close(sv[0]);
    }
    close(sv[1]);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SysopsLine,
    ::testing::Values(
        SysopLineCase{"CommType0", "DOOR32", "door32.sys", door32("0", "1"), true, 1, 38400},
        SysopLineCase{"CommType0AndTheSocketAsHandle", "DOOR32", "door32.sys", with(door32("0", "1"), 2, "5"), true,
                      1, 38400},
        SysopLineCase{"HandleMinus1", "DOOR32", "DOOR32.SYS", with(door32("2", "1"), 2, "-1"), true, 1, 57600},
        SysopLineCase{"HandleNotGiven", "DOOR32", "DOOR32.SYS", with(door32("2", "1"), 2, "987"), true, 1, 57600},
        SysopLineCase{"DoorSysCom0", "GAP", "DOOR.SYS", door_sys("COM0:", "2400"), true, 1, 38400},
        SysopLineCase{"DoorSysCom2NotConnected", "GAP", "DOOR.SYS", door_sys("COM2:", "2400"), true, 1, 2400},
        SysopLineCase{"DoorSysCom1KeepsItsRate", "GAP", "DOOR.SYS", door_sys("COM1:", "19200"), true, 1, 19200},
        SysopLineCase{"WithoutOneCommType0IsLocal", "DOOR32", "door32.sys", door32("0", "1"), false, 0, 0},
        SysopLineCase{"WithoutOneCom0IsLocal", "GAP", "DOOR.SYS", door_sys("COM0:", "2400"), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PcboardDeathTest, UsersShorterThanOneRecord) {
    // USERS is one byte short of a 400-byte record, so not even record 1 can be read, although
    // PCBOARD.SYS itself is complete.
    EXPECT_EXIT(
        {
            fresh_machine();
            NodeDir node;
            node.write("PCBOARD.SYS", pcboard_sys("2400", "JANE CALLER", 1));
            node.write("USERS", std::string(399, ' '));
            TDReadPcboardSys();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
