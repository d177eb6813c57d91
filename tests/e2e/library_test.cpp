// The library's own tools as a sysop runs them: quibra --check and
// quibra-library check on the sample library and on broken ones (each
// finding with its file and line), and quibra-library scan making the
// index and the lists from folders of texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "caller.h"
#include "door_process.h"
#include "packed.h"
#include "small_filesystem.h"

namespace {

namespace fs = std::filesystem;

// "@DIR@" in an expected output: the library's folder.
std::string with_dir(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

PipeResult run_in(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    DoorRun run{args, {{"PC_CONSOLE", "none"}}, dir.path(), program};
    return run_with_pipes(run, "");
}

// A program from the library's folder through sh (before: what the shell
// runs first), its standard error kept apart from its standard output.
struct ToolResult {
    std::string out, err;
    int code;
};
ToolResult run_tool(const TempDir& dir, const std::vector<std::string>& args, const std::string& before = "",
                    const std::map<std::string, std::string>& env = {{"PC_CONSOLE", "none"}},
                    const std::string& program = LIBRARY_BIN) {
    TempDir errs;
    DoorRun run{
        {"-c", before + "exec \"$0\" \"$@\" 2>'" + errs.file("err.txt") + "'", program}, env, dir.path(), "/bin/sh"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    PipeResult got = run_with_pipes(run, "");
    return {got.out, errs.read("err.txt"), got.code};
}

// The sample library as installed, in a folder of its own.
void sample(const TempDir& dir) { dir.copy_tree(EXAMPLES_DIR); }

// ---- Checks ------------------------------------------------------------------------

TEST(Check, TheSampleLibraryHasNothingWrong) {
    TempDir dir;
    sample(dir);
    // clang-format off
    const struct { std::string program; std::vector<std::string> args; } runs[] = {
        {QUIBRA_BIN, {"--check", "door.cfg"}},
        {QUIBRA_BIN, {"--check", "remote/door.cfg"}},
        {QUIBRA_BIN, {"--check", "-d", "remote/DOOR32.SYS", "-n", "2", "remote/door32.cfg"}},
        {QUIBRA_BIN, {"--check", "door.cfg", "LOCAL"}},
        {LIBRARY_BIN, {"check"}},
    };
    // clang-format on
    for (const auto& r : runs) {
        SCOPED_TRACE(r.args.back());
        PipeResult got = run_in(dir, r.program, r.args);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.code, 0);
    }
}

struct Broken {
    const char* name;
    std::map<std::string, std::string> files;  // over the sample library
    std::vector<std::string> removed;
    std::vector<std::string> args;  // of quibra
    std::string out;
    int code;
    bool of_library = false;  // a finding about the library alone
};
inline void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }

const std::string kDoor32 = "2\r\n5\r\n38400\r\nBBS\r\n1\r\nRita Remote\r\nRita\r\n20\r\n";
// Seventeen directories of one text each, with their lists.
const std::map<std::string, std::string> kLibraryOf17 = [] {
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 17; ++i) {
        std::string d = "d" + std::to_string(i);
        files["quibra.idx"] += "0 texts\\" + d + " Stories " + std::to_string(i) + "\n";
        files["texts/" + d + "/x.txt"] = "x\n";
        files[d + ".lst"] = "X.TXT x\n";
    }
    return files;
}();

class CheckOf : public ::testing::TestWithParam<Broken> {};

TEST_P(CheckOf, ABrokenLibraryNamesFileAndLine) {
    const Broken& c = GetParam();
    TempDir dir;
    sample(dir);
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    for (const std::string& name : c.removed) fs::remove(dir.file(name));
    PipeResult got = run_in(dir, QUIBRA_BIN, c.args);
    EXPECT_EQ(got.out, with_dir(c.out, dir.path()));
    EXPECT_EQ(got.code, c.code);
    // quibra-library check says the same of the library (it reads no drop file).
    if (c.of_library) {
        PipeResult lib = run_in(dir, LIBRARY_BIN, {"check"});
        EXPECT_EQ(lib.out, got.out);
        EXPECT_EQ(lib.code, got.code);
    }
}

const std::vector<std::string> kCheck = {"--check", "door.cfg"};

INSTANTIATE_TEST_SUITE_P(
    Libraries, CheckOf,
    ::testing::Values(
        // clang-format off
        Broken{"TitleTooLong", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\guides Guides\n"
                                               "\n\n\n\n0 texts\\archive The Long Archive Of It\n"}}, {}, kCheck,
               "quibra.idx:7: title is 22 characters; callers see 18\n", 0, true},
        Broken{"TitleOneBeyondTheMenu", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\guides Nineteen characters\n"}},
               {}, kCheck, "quibra.idx:2: title is 19 characters; callers see 18\n", 0, true},
        Broken{"NoTitle", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\guides\n0 texts\\bulletin   \n"}}, {},
               kCheck, "quibra.idx:2: no title for texts\\guides; the menu shows its letter alone\n"
                       "quibra.idx:3: no title for texts\\bulletin; the menu shows its letter alone\n", 0, true},
        Broken{"LevelBeyondEveryCaller", {{"quibra.idx", "0 texts\\stories Short Stories\n99999999999 texts\\guides G\n"}},
               {}, kCheck, "quibra.idx:2: the security level is not a number from -32768 to 32767; read as 32767\n", 0,
               true},
        Broken{"LevelNotANumber", {{"quibra.idx", "0 texts\\stories Short Stories\n1O texts\\guides G\n"}}, {}, kCheck,
               "quibra.idx:2: the security level is not a number from -32768 to 32767; read as 1\n"
               "quibra.idx:2: directory @DIR@/O not found\n", 0, true},
        // A shelf's records are checked as the index's are, by its file and line; a shelf twice is read once.
        Broken{"OnAShelf", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\ On the shelf\n0 texts/ Again\n"},
                            {"texts.idx", "0 texts\\guides Guides\n0 texts\\gone Gone\n0 texts\\stories Twice\n"}},
               {}, kCheck,
               "quibra.idx:3: shelf texts.idx again: its directories are on the menu once\n"
               "texts.idx:2: directory @DIR@/texts/gone not found\n"
               "texts.idx:3: directory texts\\stories again (quibra.idx:1 has it)\n", 0, true},
        Broken{"DirectoryTwice", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\guides G\n"
                                                 "0 texts/stories Stories again\n"}}, {"guides.lst"}, kCheck,
               "quibra.idx:2: no list guides.lst for texts\\guides\n"
               "quibra.idx:3: directory texts/stories again (line 1 has it)\n", 0, true},
        Broken{"PathTooLong", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\" + std::string(250, 'p') + " P\n"}},
               {}, kCheck, "quibra.idx:2: the path is longer than 255 characters; skipped\n", 1, true},
        Broken{"EmptyList", {{"guides.lst", "\r\n"}}, {}, kCheck,
               "guides.lst: no entries: the page of texts\\guides is empty\n", 0, true},
        Broken{"BinaryFileListed", {{"guides.lst", "MODEMS.TXT   Modem basics\nPIC.GIF      A picture\n"},
                                    {"texts/guides/pic.gif", std::string("GIF89a\0\0\x01", 9)}}, {}, kCheck,
               "guides.lst:2: PIC.GIF in @DIR@/texts/guides is not text (a NUL byte in its first 4 KB)\n", 0, true},
        Broken{"EntryTwice", {{"guides.lst", "MODEMS.TXT   Modem basics\nWIDE.TXT Wide\nmodems.txt   Modems again\n"}}, {},
               kCheck, "guides.lst:3: modems.txt again (line 1 has it)\n", 0, true},
        Broken{"TabInAList", {{"guides.lst", "MODEMS.TXT\tModem basics\nWIDE.TXT Wide\tand tall\n"}}, {}, kCheck,
               "guides.lst:1: a tab in the description splits the page's two columns; use blanks\n"
               "guides.lst:2: a tab in the description splits the page's two columns; use blanks\n", 0, true},
        Broken{"FileNotFound", {}, {"texts/stories/lighthse.txt"}, kCheck,
               "stories.lst:1: LIGHTHSE.TXT not found in @DIR@/texts/stories\n", 0, true},
        Broken{"DescriptionTooLong", {{"guides.lst", "MODEMS.TXT   Modem basics for every new caller\n"}}, {}, kCheck,
               "guides.lst:1: description is 33 characters; callers see 19\n", 0, true},
        Broken{"ListMissing", {}, {"guides.lst"}, kCheck, "quibra.idx:2: no list guides.lst for texts\\guides\n", 0, true},
        Broken{"DirectoryMissing", {{"quibra.idx", "0 texts\\stories Short Stories\n0 texts\\gone Gone\n"}}, {},
               kCheck, "quibra.idx:2: directory @DIR@/texts/gone not found\n", 0, true},
        Broken{"NoLevel", {{"quibra.idx", "0 texts\\stories Short Stories\ntexts\\guides Guides\n"}}, {}, kCheck,
               "quibra.idx:2: no security level at the start of the line; skipped\n", 0, true},
        Broken{"SeventeenDirectories", kLibraryOf17, {}, kCheck,
               "quibra.idx:17: directory 17 for callers at level 0; the menu shows 16\n", 0, true},
        Broken{"NamesLeadingOut", {{"guides.lst", "MODEMS.TXT   Modem basics\na\\..\\..\\..\\..\\etc\\hostname Host\n"
                                                  "../x Up\n..\n"}}, {}, kCheck,
               "guides.lst:2: a\\..\\..\\..\\..\\etc\\hostname is a path, not a file name; callers are not offered it\n"
               "guides.lst:3: ../x is a path, not a file name; callers are not offered it\n"
               "guides.lst:4: .. names a directory, not a file; callers are not offered it\n", 0, true},
        Broken{"ControlCodesInAName", {{"guides.lst", "MODEMS.TXT   Modem basics\nGONE\x1b]0;.TXT Gone\n"}}, {}, kCheck,
               "guides.lst:2: GONE?]0;.TXT not found in @DIR@/texts/guides\n", 0, true},
        Broken{"IndexMissing", {}, {"quibra.idx"}, kCheck, "quibra.idx: not found in @DIR@\n", 1, true},
        Broken{"DropFileMissing", {}, {"node1/DOOR.SYS"}, kCheck, "node1/DOOR.SYS not found (in @DIR@)\n", 1},
        Broken{"DropFileNamedAsItIsWritten", {{"remote/door32.sys", kDoor32 + "2700\r\n1\r\n1\r\n"}},
               {"remote/DOOR32.SYS"}, {"--check", "remote/door32.cfg"},
               "remote/door32.sys:9: 2700 minutes, more than a day\n", 0},
        Broken{"Door32HandleOfNoDescriptor", {{"remote/DOOR32.SYS", "2\r\n-1\r\n38400\r\nBBS\r\n1\r\nRita\r\n\r\n20\r\n60\r\n1\r\n1\r\n"}},
               {}, {"--check", "remote/door32.cfg"},
               "remote/DOOR32.SYS:2: handle -1 is no descriptor: the call would end at once\n", 1},
        Broken{"Door32HandleOfNoDescriptorOnTheSysopsLine",
               {{"remote/DOOR32.SYS", "2\r\n-1\r\n38400\r\nBBS\r\n1\r\nRita\r\n\r\n20\r\n60\r\n1\r\n1\r\n"}}, {},
               {"--check", "-c", "stdio", "remote/door32.cfg"}, "", 0},
        Broken{"IrqRefused", {}, {}, {"--check", "door.cfg", "16"},
               "Invalid Nonstandard IRQ '16' (use 0-15; 0 for the port's own)\n", 1},
        Broken{"IrqRefusedOnANode", {}, {}, {"--check", "-n", "2", "door.cfg", "com2"},
               "Invalid Nonstandard IRQ 'com2' (use 0-15; 0 for the port's own)\n", 1},
        Broken{"TransferScriptMissing", {}, {"sendfile.bat"}, kCheck,
               "sendfile.bat: not found in @DIR@: downloads would be off\n", 0},
        Broken{"GuestMinutes", {{"guest.cfg", "GAP\nx\nB\nS\n0\n2000\n"}}, {}, {"--check", "guest.cfg", "GUEST"},
               "guest.cfg:6: guest minutes must be 1-1440, not '2000'\n", 1},
        Broken{"ConfigurationMissing", {}, {}, {"--check", "nofile.cfg"}, "Unable to open file: nofile.cfg (in @DIR@)\n", 1},
        Broken{"DropFileTooShort", {{"node1/DOOR.SYS", "COM0:\r\n0\r\n8\r\n1\r\n"}}, {}, kCheck,
               "node1/DOOR.SYS: the file ends before line 5\n", 1},
        Broken{"ConfigurationOfFourLines", {{"door.cfg", "GAP\nnode1\nBoard\nSysop\n"}}, {}, kCheck,
               "door.cfg: the file ends before line 5\n", 1},
        Broken{"UnknownBbsType", {{"door.cfg", "MAXIMUS\nnode1\nBoard\nSysop\n0\n"}}, {}, kCheck,
               "door.cfg:1: Invalid BBS type MAXIMUS\n", 1},
        Broken{"MinutesOfADay", {{"remote/DOOR32.SYS", kDoor32 + "2700\r\n1\r\n1\r\n"}}, {},
               {"--check", "remote/door32.cfg"}, "remote/DOOR32.SYS:9: 2700 minutes, more than a day\n", 0},
        Broken{"NoMinutesLeft", {{"remote/DOOR32.SYS", kDoor32 + "0\r\n1\r\n1\r\n"}}, {},
               {"--check", "remote/door32.cfg"}, "remote/DOOR32.SYS:9: 0 minutes: the call would end at once\n", 1},
        Broken{"EveryFindingOfOneRun", {{"guides.lst", "MODEMS.TXT   Modem basics\nGONE.TXT Gone\nWIDE.TXT Wide\n"}},
               {"node1/DOOR.SYS", "bulletin.lst"}, kCheck,
               "node1/DOOR.SYS not found (in @DIR@)\n"
               "guides.lst:2: GONE.TXT not found in @DIR@/texts/guides\n"
               "quibra.idx:3: no list bulletin.lst for texts\\bulletin\n", 1}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// ---- Scans -----------------------------------------------------------------------

const std::vector<std::string> kSampleRoots = {"texts/stories", "texts/guides", "texts/bulletin", "texts/archive",
                                               "texts/sysop"};

std::vector<std::string> scan_args(const std::vector<std::string>& roots, bool dry_run = false) {
    std::vector<std::string> a = {"scan"};
    if (dry_run) a.push_back("--dry-run");
    a.insert(a.end(), roots.begin(), roots.end());
    return a;
}

// The files the door reads, by name.
std::map<std::string, std::string> library_files(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        if (name == "quibra.idx" || e.path().extension() == ".lst") files[name] = dir.read(name);
    }
    return files;
}

TEST(Scan, TheSampleLibraryFromItsOwnFoldersIsTheHandWrittenOne) {
    TempDir dir;
    sample(dir);
    std::map<std::string, std::string> written = library_files(dir);
    ASSERT_EQ(written.size(), 6u);
    for (const auto& [name, bytes] : written) fs::remove(dir.file(name));

    PipeResult got = run_in(dir, LIBRARY_BIN, scan_args(kSampleRoots));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.code, 0);
    // Byte for byte the files the door reads: the same menu and pages.
    EXPECT_EQ(library_files(dir), written);

    // A second scan changes nothing and says nothing.
    auto stamp = fs::last_write_time(dir.file("quibra.idx"));
    got = run_in(dir, LIBRARY_BIN, scan_args(kSampleRoots));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(library_files(dir), written);
    EXPECT_EQ(fs::last_write_time(dir.file("quibra.idx")), stamp);
}

TEST(Scan, ASecondScanKeepsTheSysopsEditsAddsWhatIsNewAndReportsWhatItDrops) {
    TempDir dir;
    sample(dir);
    dir.write("quibra.idx", "5 texts\\guides Guides, edited\n0 texts\\stories Short Stories\n0 texts\\old Old\n");
    dir.write("guides.lst", "WIDE.TXT     Wide, edited\nGONE.TXT     Not there\nMODEMS.TXT   Modem basics\n");
    dir.write("texts/guides/added.txt", "\n  Added later  \n");
    fs::create_directories(dir.file("texts/old"));
    const std::string index_after =
        "5 texts\\guides Guides, edited\n0 texts\\stories Short Stories\n0 texts\\bulletin Bulletins\n";
    const std::string list_after =
        "WIDE.TXT     Wide, edited\nMODEMS.TXT   Modem basics\nETIQUETT.TXT Board etiquette\nadded.txt    Added "
        "later\n";
    const std::string reports =
        "quibra.idx:3: dropped texts\\old: no text files there now\n"
        "guides.lst:2: dropped GONE.TXT: not in texts/guides\n";
    const std::string summary =
        "1 record dropped: no text files there now\n1 list entry dropped: its file is gone\n"
        "(quibra-library scan --verbose names each)\n";
    const std::vector<std::string> roots = {"texts/guides", "texts/stories", "texts/old", "texts/bulletin"};

    // The dry run shows the changes and makes none: the diff alone on standard output.
    ToolResult dry = run_tool(dir, scan_args(roots, true));
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(dry.err, summary);
    EXPECT_EQ(dry.out.rfind("--- a/quibra.idx\n+++ b/quibra.idx\n", 0), 0u) << dry.out;
    for (const char* line : {"-0 texts\\old Old\n", "+0 texts\\bulletin Bulletins\n", "--- a/guides.lst\n",
                             "-GONE.TXT     Not there\n", "+added.txt    Added later\n"})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line;
    EXPECT_EQ(dir.read("quibra.idx"),
              "5 texts\\guides Guides, edited\n0 texts\\stories Short Stories\n0 texts\\old Old\n");

    std::vector<std::string> args = scan_args(roots);
    args.insert(args.begin() + 1, "--verbose");
    ToolResult got = run_tool(dir, args);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, reports);
    EXPECT_EQ(dir.read("quibra.idx"), index_after);
    EXPECT_EQ(dir.read("guides.lst"), list_after);
}

// Twenty folders under texts, two of them named alike, one with a tree of
// its own: more than a menu holds.
void twenty_folders(const TempDir& dir) {
    for (int i = 1; i <= 20; ++i) {
        std::string d = std::string("texts/d") + (i < 10 ? "0" : "") + std::to_string(i);
        if (i > 2) dir.write(d + "/a.txt", "Text " + std::to_string(i) + "\n");
    }
    dir.write("texts/d01/examples/e.txt", "First examples\n");
    dir.write("texts/d02/examples/e.txt", "Second examples\n");
    for (const char* s : {"s1", "s2", "s3", "s3/deep"}) dir.write(std::string("texts/d03/") + s + "/t.txt", "t\n");
}

std::string numbered_records(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) {
        std::string d = std::string("d") + (i < 10 ? "0" : "") + std::to_string(i);
        s += "0 texts\\" + d + " " + d + "\n";
    }
    return s;
}

// The directories a caller can reach: the records of quibra.idx and of
// every shelf file they lead to, as the door finds them.
std::set<std::string> reachable(const TempDir& dir, const std::string& file, int depth = 0) {
    std::set<std::string> out;
    std::istringstream in(dir.read(file));
    for (std::string level, path, rest; in >> level >> path && std::getline(in, rest);) {
        if (path.back() != '\\') {
            out.insert(path);
            continue;
        }
        std::string bare = path.substr(0, path.size() - 1), by_path = bare;
        std::replace(by_path.begin(), by_path.end(), '\\', '-');
        std::string shelf = fs::exists(dir.file(by_path + ".idx")) ? by_path : bare.substr(bare.rfind('\\') + 1);
        if (depth < 8) out.merge(reachable(dir, shelf + ".idx", depth + 1));
    }
    return out;
}

TEST(Scan, FoldersBeyondTheMenusSixteenStandOnShelvesEachReachable) {
    TempDir dir;
    twenty_folders(dir);
    ToolResult got = run_tool(dir, {"scan", "texts"});
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.code, 0);
    // clang-format off
    const std::map<std::string, std::string> written = {
        {"quibra.idx", "0 texts\\ texts\n"},
        {"texts.idx", "0 texts\\d01\\examples d01/examples\n0 texts\\d02\\examples d02/examples\n"
                      "0 texts\\d03\\ d03\n" + numbered_records(4, 20)},
        {"d03.idx", "0 texts\\d03 d03\n0 texts\\d03\\s1 s1\n0 texts\\d03\\s2 s2\n0 texts\\d03\\s3 s3\n"
                    "0 texts\\d03\\s3\\deep s3/deep\n"},
        {"examples.lst", "e.txt        First examples\n"},
        {"texts-d02-examples.lst", "e.txt        Second examples\n"},  // examples.lst is the first's
        {"deep.lst", "t.txt        t\n"},
    };
    // clang-format on
    for (const auto& [name, bytes] : written) EXPECT_EQ(dir.read(name), bytes) << name;
    std::set<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(dir.file("texts")))
        if (e.is_directory() && !fs::is_empty(e.path()) &&
            std::any_of(fs::directory_iterator(e.path()), fs::directory_iterator(),
                        [](const auto& f) { return f.is_regular_file(); })) {
            std::string p = fs::relative(e.path(), dir.path()).string();
            std::replace(p.begin(), p.end(), '/', '\\');
            folders.insert(p);
        }
    EXPECT_EQ(folders.size(), 24u);
    EXPECT_EQ(reachable(dir, "quibra.idx"), folders);
    ToolResult check = run_tool(dir, {"check"});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.code, 0);

    // Again with nothing new: no file changes, nothing is said.
    std::map<std::string, fs::file_time_type> stamps;
    for (const auto& e : fs::directory_iterator(dir.path())) stamps[e.path().string()] = e.last_write_time();
    got = run_tool(dir, {"scan", "texts"});
    EXPECT_EQ(got.out + got.err, "");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(stamps[e.path().string()], e.last_write_time()) << e.path();

    // A new folder goes on the shelf the layout gives it.
    dir.write("texts/d03/s4/n.txt", "New\n");
    got = run_tool(dir, {"scan", "texts"});
    EXPECT_EQ(dir.read("d03.idx").substr(dir.read("d03.idx").rfind("0 texts")), "0 texts\\d03\\s4 s4\n");
}

// A caller on the tree the scan shelved (the sample's folders beside it,
// under texts too), through the real door: into the
// shelf, its second page, a directory there and back to that page, then a
// shelf on the shelf and a folder two levels down in it.
TEST(Scan, ACallerReachesAFolderOnAShelfOfAShelf) {
    TempDir dir;
    write_sample_node(dir, "Sonia Seeker", 38400);
    for (const auto& [name, bytes] : library_files(dir)) fs::remove(dir.file(name));
    twenty_folders(dir);
    ASSERT_EQ(run_tool(dir, {"scan", "texts"}).code, 0);
    RemoteDoor door = spawn_remote(dir, {"door.cfg"}, {{"PC_COM1", "fd:7,cp437"}});
    Caller c(door.line, false);
    // clang-format off
    const struct { const char* keys; const char* shows; } steps[] = {
        {"", "A>  texts"}, {"a", "texts, page 1 of 2"}, {"+", "texts, page 2 of 2"},
        {"e", "Directory for:  d19"}, {"x", "texts, page 2 of 2"}, {"-", "P>  d14"},
        {"e", "d03, page 1 of 1"}, {"e", "Directory for:  s3/deep"}, {"x", "E>  s3/deep"},
        {"x", "texts, page 1 of 2"}, {"x", "Exit from Quibra"},
    };
    // clang-format on
    for (const auto& s : steps) {
        c.send(s.keys);
        ASSERT_TRUE(c.wait_for(s.shows)) << "after '" << s.keys << "':\n" << c.screen();
    }
    c.send("x");
    EXPECT_EQ(wait_door(door.pid, 10000), 0);
}

// --flat 0: no shelf but the root's, the folders deeper standing on it
// with their paths as titles.
TEST(Scan, FlatFoldsDeeperFoldersIntoTheShelfAbove) {
    TempDir dir;
    twenty_folders(dir);
    ToolResult got = run_tool(dir, {"scan", "--flat", "0", "texts"});
    EXPECT_EQ(got.out + got.err, "");
    EXPECT_EQ(dir.read("quibra.idx"), "0 texts\\ texts\n");
    EXPECT_EQ(dir.read("texts.idx"),
              "0 texts\\d01\\examples d01/examples\n0 texts\\d02\\examples d02/examples\n"
              "0 texts\\d03 d03\n0 texts\\d03\\s1 d03/s1\n0 texts\\d03\\s2 d03/s2\n"
              "0 texts\\d03\\s3 d03/s3\n0 texts\\d03\\s3\\deep d03/s3/deep\n" +
                  numbered_records(4, 20));
    EXPECT_FALSE(fs::exists(dir.file("d03.idx")));
}

// Without --verbose, a line of each kind with its count.
TEST(Scan, ReportsAreALineOfEachKindWithItsCount) {
    TempDir dir;
    for (const char* name : {"one two.txt", "three four.txt", "new\nline.txt"})
        dir.write(std::string("texts/a/") + name, "x\n");
    dir.write("texts/a/FILES.BBS", "ONE.TXT A description of thirty chars\nTWO.TXT Another one of over twenty\n");
    dir.write("texts/a/one.txt", "1\n");
    dir.write("texts/a/two.txt", "2\n");
    ToolResult got = run_tool(dir, {"scan", "--dry-run", "texts"});
    EXPECT_EQ(got.err,
              "2 names with a blank, which a list cannot hold, left out\n"
              "1 name with a control code, left out\n"
              "2 descriptions cut to 19 characters\n"
              "(quibra-library scan --verbose names each)\n");
    EXPECT_EQ(got.out.rfind("--- a/quibra.idx\n", 0), 0u) << got.out;
}

struct ScanCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::string index;
    std::string list;  // a.lst
    std::string out;   // its reports, --verbose; "@DIR@": the library's folder, as the kernel resolves it
    void (*plant)(const TempDir&) = nullptr;  // what files cannot say: links, FIFOs, holes
};
inline void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// A gzip file broken off halfway (its text of letters that do not compress).
std::string gzip_broken_off() {
    std::string letters;
    for (unsigned x = 1; letters.size() < 50000;) letters += char('a' + (x = x * 1103515245u + 12345u) % 26);
    std::string z = gzipped(letters);
    return z.substr(0, z.size() / 2);
}

std::string sauced(const std::string& body, const std::string& title) {
    std::string rec = "SAUCE00" + title;
    rec.resize(128, ' ');
    for (size_t i = 7 + 35; i < 128; ++i) rec[i] = 0;  // the fields after the title, binary
    return body + "\x1a" + rec;
}

const std::string kSeventeen = [] {
    std::string s;
    for (int i = 1; i <= 17; ++i)
        s += (i < 10 ? "0 texts\\d0" : "0 texts\\d") + std::to_string(i) + " d" + (i < 10 ? "0" : "") +
             std::to_string(i) + "\n";
    return s;
}();
const std::map<std::string, std::string> kSeventeenFolders = [] {
    std::map<std::string, std::string> m = {{"texts/a/one.txt", "One\n"}};
    for (int i = 1; i <= 17; ++i)
        m[std::string("texts/d") + (i < 10 ? "0" : "") + std::to_string(i) + "/x.txt"] = "x\n";
    return m;
}();

// Five folders of 50 characters under texts: 260 characters as the index would name them.
const std::string kDeep = [] {
    std::string s = "texts";
    for (int i = 0; i < 5; ++i) s += "/" + std::string(50, 'x');
    return s;
}();

class ScanOf : public ::testing::TestWithParam<ScanCase> {};

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// The scan with its memory bounded, so that a file read whole where its
// head would do runs out of it: under the address sanitizer its largest
// allocation (256 MB), else its address space (1 GiB).
ToolResult scan_bounded(const TempDir& dir, const std::vector<std::string>& args) {
#ifdef UNDER_ADDRESS_SANITIZER
    return run_tool(dir, args, "", {{"PC_CONSOLE", "none"}, {"ASAN_OPTIONS", "max_allocation_size_mb=256"}});
#else
    return run_tool(dir, args, "ulimit -v 1048576 && ");
#endif
}

void symlink_at(const TempDir& dir, const std::string& target, const std::string& at) {
    fs::create_directories(fs::path(dir.file(at)).parent_path());
    ASSERT_EQ(symlink(target.c_str(), dir.file(at).c_str()), 0) << at;
}

void fifo_at(const TempDir& dir, const std::string& at) {
    fs::create_directories(fs::path(dir.file(at)).parent_path());
    ASSERT_EQ(mkfifo(dir.file(at).c_str(), 0644), 0) << at;
}

// A file of size bytes, only its head written: the rest a hole.
void sparse_at(const TempDir& dir, const std::string& at, const std::string& head, off_t size) {
    dir.write(at, head);
    ASSERT_EQ(truncate(dir.file(at).c_str(), size), 0) << at;
}

TEST_P(ScanOf, MakesTheIndexAndTheList) {
    const ScanCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    if (c.plant) c.plant(dir);
    ToolResult got = scan_bounded(dir, {"scan", "--verbose", "texts"});
    EXPECT_EQ(got.err, with_dir(c.out, fs::canonical(dir.path()).string()));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(dir.read("quibra.idx"), c.index);
    EXPECT_EQ(dir.read("a.lst"), c.list);
    // Written as files of their own, nothing left beside them, nothing in the tree touched.
    for (const char* written : {"quibra.idx", "a.lst"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(written)))) << written;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(std::string(written) + ".new")))) << written;
    }
    for (const auto& [name, bytes] : c.files) {
        if (name == "quibra.idx" || name == "a.lst") continue;  // the scan's own
        EXPECT_EQ(dir.read(name), bytes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ScanOf,
    ::testing::Values(
        // clang-format off
        ScanCase{"FilesBbs", {{"texts/a/FILES.BBS", "; Alpha Texts\r\nTWO.TXT The second\r\nONE.TXT The first\r\n"
                                                    "  a second line of the first\r\n"},
                              {"texts/a/one.txt", "1\n"}, {"texts/a/two.txt", "2\n"}},
                 "0 texts\\a Alpha Texts\n", "TWO.TXT      The second\nONE.TXT      The first\n", ""},
        ScanCase{"DescriptIon", {{"texts/a/descript.ion", "one.txt First one\n\"two.txt\" Second one\n"},
                                 {"texts/a/one.txt", "1\n"}, {"texts/a/two.txt", "2\n"}},
                 "0 texts\\a a\n", "one.txt      First one\ntwo.txt      Second one\n", ""},
        ScanCase{"FileIdDiz", {{"texts/a/FILE_ID.DIZ", "\nHarbour pack v2\nmore of it\n"}, {"texts/a/one.txt", "1\n"}},
                 "0 texts\\a Harbour pack v2\n", "one.txt      1\n", ""},
        ScanCase{"Sauce", {{"texts/a/sun.ans", sauced("\x1b[1;33mhello\r\n", "Sunset")}},
                 "0 texts\\a a\n", "sun.ans      Sunset\n", ""},
        ScanCase{"FirstLine", {{"texts/a/one.txt", "\n\n  \x1b[1mThe first words\x1b[0m  \nsecond\n"}},
                 "0 texts\\a a\n", "one.txt      The first words\n", ""},
        ScanCase{"Utf8FirstLine", {{"texts/a/jose.txt", "Jos\xc3\xa9\xe2\x80\x99s caf\xc3\xa9\n"}}, "0 texts\\a a\n",
                 "jose.txt     Jos\x82's caf\x82\n", ""},
        ScanCase{"Utf8SaidCp437", {{"texts/a/jose.txt", "Jos\xc3\xa9\n"}, {"texts/a/.quibra-charset", "cp437\n"}},
                 "0 texts\\a a\n", "jose.txt     Jos\xc3\xa9\n", ""},
        ScanCase{"ManPageRendered", {{"texts/a/ar.txt", "AR(1)     GNU Development Tools     AR(1)\n\n"
                                                        "N\bNA\bAM\bME\bE\n       ar - make archives\n"}},
                 "0 texts\\a a\n", "ar.txt       ar - make archives\n", ""},
        ScanCase{"ManPageSource", {{"texts/a/ar.1", ".\\\" a comment\n.TH AR 1\n.SH NAME\n\\fBar\\fR \\- make archives\n"}},
                 "0 texts\\a a\n", "ar.1         ar - make archives\n", ""},
        ScanCase{"HtmlTitle", {{"texts/a/sea.html", "<?xml version=\"1.0\"?>\n<html><head>\n<title>\n  Harbour &amp;\n"
                                                   "  Sea </title></head>\n"}},
                 "0 texts\\a a\n", "sea.html     Harbour & Sea\n", ""},
        ScanCase{"HtmlWithoutTitle", {{"texts/a/sea.html", "<!DOCTYPE html>\n<html>\n<body><p>Plain words</p>\n"}},
                 "0 texts\\a a\n", "sea.html     Plain words\n", ""},
        ScanCase{"FilesBbsColumns", {{"texts/a/FILES.BBS", "HUM.TXT  8048  03-14-94  Hum of the sea\r\n"
                                                         "COUNT.TXT [3] 12,345 1994-03-14 Counted\r\nYEAR.TXT 1984 by Orwell\r\n"},
                                     {"texts/a/hum.txt", "h\n"}, {"texts/a/count.txt", "c\n"}, {"texts/a/year.txt", "y\n"}},
                 "0 texts\\a a\n", "HUM.TXT      Hum of the sea\nCOUNT.TXT    Counted\nYEAR.TXT     1984 by Orwell\n", ""},
        ScanCase{"LinkToATextBeside", {{"texts/a/readme.txt", "Read me\n"}, {"texts/b/other.txt", "Other\n"}},
                 "0 texts\\a a\n0 texts\\b b\n", "other.txt    Other\nreadme.txt   Read me\n",
                 "texts/a: 'readme.u8' leads to 'readme.txt', which the list has; left out\n",
                 [](const TempDir& d) {
                     symlink_at(d, "readme.txt", "texts/a/readme.u8");
                     symlink_at(d, "../b/other.txt", "texts/a/other.txt");
                 }},
        ScanCase{"LevelInherited", {{"texts/a/.quibra-level", "20\n"}, {"texts/a/one.txt", "1\n"},
                                    {"texts/a/sub/two.txt", "2\n"}, {"texts/b/three.txt", "3\n"}},
                 "20 texts\\a a\n20 texts\\a\\sub sub\n0 texts\\b b\n", "one.txt      1\n", ""},
        ScanCase{"LongName", {{"texts/a/harbour-reconstruction-notes.txt", "Notes\n"}},
                 "0 texts\\a a\n", "harbour-reconstruction-notes.txt Notes\n", ""},
        ScanCase{"NameWithBlanks", {{"texts/a/with blank.txt", "b\n"}, {"texts/a/one.txt", "1\n"}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a: 'with blank.txt' has a blank in its name, which a list cannot hold; left out\n"},
        ScanCase{"DescriptionTooLong", {{"texts/a/FILES.BBS", "ONE.TXT A description of thirty chars\n"},
                                        {"texts/a/one.txt", "1\n"}},
                 "0 texts\\a a\n", "ONE.TXT      A description of th\n",
                 "texts/a/FILES.BBS:1: the description of one.txt is 29 characters; the list keeps 19\n"},
        ScanCase{"TitleTooLong", {{"texts/a/FILES.BBS", "; The Harbour Light Collection\n"}, {"texts/a/one.txt", "1\n"}},
                 "0 texts\\a The Harbour Light\n", "one.txt      1\n",
                 "texts/a/FILES.BBS:1: the title 'The Harbour Light Collection' is 28 characters; the menu shows 18\n"},
        ScanCase{"Compressed", {{"texts/a/one.txt", "1\n"}, {"texts/a/notes.gz", gzipped("\nHarbour notes\n")},
                                {"texts/a/old.gz", gzip_broken_off()}, {"texts/a/big.gz", gzipped(std::string(9u << 20, 'z'))}},
                 "0 texts\\a a\n", "notes.gz     Harbour notes\none.txt      1\n",
                 "texts/a: 'big.gz' is compressed, and holds more than the 8 MiB it may be; left out\n"
                 "texts/a: 'old.gz' is compressed, and damaged (truncated gzip input); left out\n"},
        ScanCase{"BinaryFilesLeftOut", {{"texts/a/one.txt", "1\n"}, {"texts/a/pic.gif", std::string("GIF89a\0\0", 8)}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a: 'pic.gif' is not text (a NUL byte in its first 4 KB); left out\n"},
        ScanCase{"LinksLeadingOut", {{"texts/a/one.txt", "1\n"}, {"texts/b/real.txt", "Real\n"}},
                 "0 texts\\a a\n0 texts\\b b\n", "alias.txt    Real\none.txt      1\n",
                 "texts/a: 'etc' leads outside the roots (to /etc); left out\n"
                 "texts/a: 'passwd.txt' leads outside the roots (to /etc/passwd); left out\n"
                 "texts/a: 'zero.txt' leads outside the roots (to /dev/zero); left out\n",
                 [](const TempDir& d) {
                     symlink_at(d, "../b/real.txt", "texts/a/alias.txt");
                     symlink_at(d, "/etc/passwd", "texts/a/passwd.txt");
                     symlink_at(d, "/etc", "texts/a/etc");
                     symlink_at(d, "/dev/zero", "texts/a/zero.txt");
                     symlink_at(d, "../a", "texts/b/back");
                 }},
        ScanCase{"ListedLinkLeadingOut", {{"quibra.idx", "0 texts\\a a\n"}, {"a.lst", "passwd.txt   Users\none.txt      1\n"},
                                          {"texts/a/one.txt", "1\n"}, {"secret.txt", "root:x:0:0\n"}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a: 'passwd.txt' leads outside the roots (to @DIR@/secret.txt); left out\n"
                 "a.lst:1: dropped passwd.txt: not in texts/a\n",
                 [](const TempDir& d) { symlink_at(d, "../../secret.txt", "texts/a/passwd.txt"); }},
        ScanCase{"ListedNamesThatClimb",
                 {{"quibra.idx", "0 texts\\a a\n"}, {"a.lst", "..\\..\\secret.txt Secret\none.txt      1\n"},
                  {"texts/a/one.txt", "1\n"}, {"secret.txt", "root:x:0:0\n"}},
                 "0 texts\\a a\n", "one.txt      1\n", "a.lst:1: dropped ..\\..\\secret.txt: not in texts/a\n"},
        ScanCase{"NamesThatClimb", {{"texts/a/a\\..\\..\\..\\..\\etc\\hostname", "host\n"}, {"texts/a/one.txt", "1\n"},
                                    {"texts/a/FILES.BBS", "..\\..\\secret.txt Secret\n"}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a: 'a\\..\\..\\..\\..\\etc\\hostname' has a \\ in its name, which the door reads as a path; "
                 "left out\n"},
        ScanCase{"ControlCodesInNames", {{"texts/a/new\nline.txt", "n\n"}, {"texts/a/ctrlz\x1a.txt", "z\n"},
                                         {"texts/a/esc\x1b]0;x.txt", "e\n"}, {"texts/a/del\x7f.txt", "d\n"},
                                         {"texts/a/one.txt", "1\n"}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a: 'ctrlz\\x1a.txt' has a control code in its name, which a list cannot hold; left out\n"
                 "texts/a: 'del\\x7f.txt' has a control code in its name, which a list cannot hold; left out\n"
                 "texts/a: 'esc\\x1b]0;x.txt' has a control code in its name, which a list cannot hold; left out\n"
                 "texts/a: 'new\\x0aline.txt' has a control code in its name, which a list cannot hold; left out\n"},
        ScanCase{"CaseTwins", {{"texts/a/FILES.BBS", "ONE.TXT The one\nTWO.TXT The two\n"}, {"texts/a/one.txt", "1\n"},
                               {"texts/a/One.txt", "1\n"}, {"texts/a/two.txt", "2\n"}},
                 "0 texts\\a a\n", "TWO.TXT      The two\n",
                 "texts/a: 'One.txt' and 'one.txt' differ only in letter case, and texts/a/FILES.BBS:1 could mean "
                 "either; left out\n"},
        ScanCase{"CaseTwinsNoneNames", {{"texts/a/one.txt", "Lower\n"}, {"texts/a/One.txt", "Upper\n"}},
                 "0 texts\\a a\n", "One.txt      Upper\none.txt      Lower\n", ""},
        ScanCase{"FifosNeverWaitedFor", {{"texts/a/one.txt", "1\n"}}, "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a/.quibra-level: not a regular file; not read\n"
                 "texts/a/FILES.BBS: not a regular file; not read\n"
                 "texts/a/FILE_ID.DIZ: not a regular file; not read\n"
                 "texts/a: 'pipe.txt' is not a regular file; left out\n",
                 [](const TempDir& d) {
                     for (const char* f : {".quibra-level", "FILES.BBS", "FILE_ID.DIZ", "pipe.txt"})
                         fifo_at(d, std::string("texts/a/") + f);
                 }},
        ScanCase{"SideFilesOverTheirCaps", {{"texts/a/one.txt", "1\n"},
                                            {"texts/a/.quibra-level", "20\n" + std::string(1100, ' ')},
                                            {"texts/a/FILE_ID.DIZ", "Pack\n" + std::string(70000, '.')}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 "texts/a: 'descript.ion' leads outside the roots (to /dev/zero); left out\n"
                 "texts/a/.quibra-level: 1103 bytes, more than the 1 KiB it may be; not read\n"
                 "texts/a/FILES.BBS: 1073741824 bytes, more than the 16 MiB it may be; not read\n"
                 "texts/a/FILE_ID.DIZ: 70005 bytes, more than the 64 KiB it may be; not read\n",
                 [](const TempDir& d) {
                     symlink_at(d, "/dev/zero", "texts/a/descript.ion");
                     sparse_at(d, "texts/a/FILES.BBS", "ONE.TXT The one\n", off_t(1) << 30);
                 }},
        ScanCase{"HugeSparseFiles", {}, "0 texts\\a a\n", "big.txt      Huge text\n",
                 "texts/a: 'hole.bin' is not text (a NUL byte in its first 4 KB); left out\n",
                 [](const TempDir& d) {
                     sparse_at(d, "texts/a/big.txt", std::string(4096, 'x'), (off_t(1) << 30) - 128);
                     std::ofstream(d.file("texts/a/big.txt"), std::ios::binary | std::ios::app)
                         << "SAUCE00Huge text" << std::string(128 - 16, '\0');
                     sparse_at(d, "texts/a/hole.bin", "", off_t(1) << 30);
                 }},
        ScanCase{"PathsOverTheIndexsRoom", {{"texts/a/one.txt", "1\n"}, {kDeep + "/deep.txt", "d\n"}},
                 "0 texts\\a a\n", "one.txt      1\n",
                 kDeep + ": its path is 260 characters, more than the index holds (255); left out, with the folders "
                         "under it\n"},
        ScanCase{"PlantedNewFiles", {{"texts/a/one.txt", "1\n"}, {"victim", "untouched\n"}}, "0 texts\\a a\n",
                 "one.txt      1\n", "",
                 [](const TempDir& d) {
                     symlink_at(d, "victim", "a.lst.new");
                     symlink_at(d, "victim", "quibra.idx.new");
                 }},
        // Eighteen folders: a shelf of them (its file, below, in the tree's own test).
        ScanCase{"SeventeenthDirectory", kSeventeenFolders, "0 texts\\ texts\n", "one.txt      One\n", ""},
        // An index that already holds them, as the sysop wrote it, stays so.
        ScanCase{"SeventeenthDirectoryAsWritten", [] {
                     auto m = kSeventeenFolders;
                     m["quibra.idx"] = "0 texts\\a a\n" + kSeventeen;
                     return m;
                 }(), "0 texts\\a a\n" + kSeventeen, "one.txt      One\n",
                 "quibra.idx:17: directory 17 for callers at level 0; the menu shows 16\n"
                 "quibra.idx:18: directory 18 for callers at level 0; the menu shows 16\n"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// On a full filesystem the lists and the index the sysop edited stay as
// they were: the scan names the file it could not write and why, exit 1.
TEST(ScanOnAFullFilesystem, KeepsTheOldFilesAndSaysWhy) {
    TempDir dir;
    SmallFilesystem full(dir.path(), "1m");
    if (!full.mounted()) GTEST_SKIP() << "a full filesystem needs a tmpfs mounted as root: " << full.why();
    dir.write("texts/stories/one.txt", "1\n");
    dir.write("texts/b/two.txt", "2\n");
    const std::string index = "5 texts\\stories Edited\n0 texts\\b b\n", list = "one.txt      Edited\n";
    dir.write("quibra.idx", index);
    dir.write("stories.lst", list);
    dir.write("b.lst", "two.txt      2\n");
    dir.write("texts/stories/new.txt", "New\n");
    dir.write("texts/z/three.txt", "3\n");
    ASSERT_TRUE(full.fill_but());
    DoorRun run{
        {"-c", std::string(LIBRARY_BIN) + " scan texts 2>&1", "sh"}, {{"PC_CONSOLE", "none"}}, dir.path(), "/bin/sh"};
    PipeResult got = run_with_pipes(run, "");
    EXPECT_EQ(got.out,
              "quibra-library scan: stories.lst cannot be written: No space left on device; the old one is kept\n");
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(dir.read("quibra.idx"), index);
    EXPECT_EQ(dir.read("stories.lst"), list);
    for (const char* left : {"stories.lst.new", "z.lst", "z.lst.new", "quibra.idx.new"})
        EXPECT_FALSE(fs::exists(dir.file(left))) << left;
}

// As a user who may not enter a folder or read a file: each is a line, the
// rest is scanned.
TEST(ScanWithoutPermission, ReportsWhatItMayNotReadAndScansTheRest) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as nobody";
    TempDir dir;
    dir.write("texts/a/one.txt", "1\n");
    dir.write("texts/a/secret.txt", "s\n");
    dir.write("texts/closed/two.txt", "2\n");
    dir.write("texts/d/four.txt", "4\n");
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    fs::permissions(dir.file("texts/a/secret.txt"), fs::perms::none);
    fs::permissions(dir.file("texts/closed"), fs::perms::none);
    ToolResult got =
        run_tool(dir, {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_BIN, "scan", "--verbose", "texts"},
                 "", {{"PC_CONSOLE", "none"}}, "/usr/bin/setpriv");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "texts/a: 'secret.txt' cannot be read (Permission denied); left out\n"
              "texts/closed: cannot be entered (Permission denied); left out\n");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(dir.read("quibra.idx"), "0 texts\\a a\n0 texts\\d d\n");
    EXPECT_EQ(dir.read("a.lst"), "one.txt      1\n");
    fs::permissions(dir.file("texts/closed"), fs::perms::owner_all);
}

// What the tool is given wrong: one line on standard error, nothing else, exit code 1.
TEST(LibraryTool, BadArgumentsAreOneLineAndExitCode1) {
    TempDir dir;
    dir.write("texts/a/one.txt", "1\n");
    // clang-format off
    const struct { std::vector<std::string> args; std::string err; } cases[] = {
        {{"index2"}, "quibra-library: unknown subcommand 'index2' (see --help)\n"},
        {{"scan"}, "usage: quibra-library scan [--dry-run] [--verbose] [--flat DEPTH] ROOT...\n"},
        {{"scan", "--all", "texts"}, "quibra-library scan: unknown option '--all'\n"},
        {{"scan", "--flat", "deep", "texts"}, "quibra-library scan: --flat takes a depth from 0 to 1000, not 'deep'\n"},
        {{"scan", "texts", "--flat"}, "quibra-library scan: --flat takes a depth from 0 to 1000, not ''\n"},
        {{"scan", "--flat", "-1", "texts"}, "quibra-library scan: --flat takes a depth from 0 to 1000, not '-1'\n"},
        {{"scan", "texts/b"}, "quibra-library scan: texts/b is not a folder\n"},
        {{"check", "door.cfg"}, "quibra-library check: no arguments (it checks the library in the working directory)\n"},
        {{"index", "texts"}, "quibra-library index: unknown argument 'texts' (it takes none)\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::string err = dir.file("err.txt");
        DoorRun run{c.args, {{"PC_CONSOLE", "none"}}, dir.path(), "/bin/sh"};
        run.args = {"-c", std::string(LIBRARY_BIN) + " \"$@\" 2>" + err, "sh"};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        PipeResult got = run_with_pipes(run, "");
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.code, 1);
        EXPECT_EQ(dir.read("err.txt"), c.err);
    }
    EXPECT_FALSE(fs::exists(dir.file("quibra.idx")));
    // --help, as the README shows it.
    PipeResult help = run_in(dir, LIBRARY_BIN, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out,
              "usage: quibra-library SUBCOMMAND [ARGUMENTS]\n"
              "  quibra-library scan [OPTION...] ROOT...  make quibra.idx and the lists from folders of texts\n"
              "  quibra-library check                     report what is wrong with the library\n"
              "  quibra-library index                     make or bring up to date the full-text index quibra.db\n");
}

// ---- The README's examples, as written ------------------------------------------------

TEST(Examples, TheLibraryToolsOnTheSampleLibrary) {
    TempDir dir;
    sample(dir);
    std::map<std::string, std::string> written = library_files(dir);
    // quibra --check door.cfg; quibra-library check: nothing printed, exit code 0.
    EXPECT_EQ(run_in(dir, QUIBRA_BIN, {"--check", "door.cfg"}).code, 0);
    EXPECT_EQ(run_in(dir, LIBRARY_BIN, {"check"}).code, 0);
    // rm quibra.idx *.lst; quibra-library scan texts/stories ... texts/sysop: the same files again.
    for (const auto& [name, bytes] : written) fs::remove(dir.file(name));
    EXPECT_EQ(run_in(dir, LIBRARY_BIN, scan_args(kSampleRoots)).code, 0);
    EXPECT_EQ(library_files(dir), written);
    // A new text, a dry run, then the scan; a text gone, and the check.
    dir.write("texts/stories/harbour-reconstruction-notes.txt", "Harbour notes\n");
    PipeResult dry = run_in(dir, LIBRARY_BIN, scan_args(kSampleRoots, true));
    EXPECT_EQ(dry.out,
              "--- a/stories.lst\n+++ b/stories.lst\n@@ -1,3 +1,4 @@\n LIGHTHSE.TXT The lighthouse\n"
              " CLOCKMKR.TXT The clockmaker\n LASTBUS.TXT  The last bus home\n"
              "+harbour-reconstruction-notes.txt Harbour notes\n");
    EXPECT_EQ(run_in(dir, LIBRARY_BIN, scan_args(kSampleRoots)).out, "");
    PipeResult lib = run_in(dir, LIBRARY_BIN, {"check"});
    EXPECT_EQ(lib.out, "");
    EXPECT_EQ(lib.code, 0);
    fs::remove(dir.file("texts/stories/lighthse.txt"));
    PipeResult check = run_in(dir, QUIBRA_BIN, {"--check", "door.cfg"});
    EXPECT_EQ(check.out, "stories.lst:1: LIGHTHSE.TXT not found in " + dir.path() + "/texts/stories\n");
    EXPECT_EQ(check.code, 0);
}

}  // namespace
