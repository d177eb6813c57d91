// The library's search, end to end: quibra-library index run in the door's
// directory, a caller who searches from the menu and reads a find (in the
// sample and in a corpus of Debian's texts), a directory above the caller's
// level, directories on shelves, the menu without an index, the index made
// and kept, and an index rebuilt under a door that has it open; the index
// tool on hostile texts, a full filesystem, a run left unfinished, another
// run, and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "caller.h"
#include "door_process.h"
#include "small_filesystem.h"

namespace {

using namespace std::string_literals;

// quibra-library with its arguments, in dir: its standard output and exit code.
PipeResult library_tool(const TempDir& dir, const std::vector<std::string>& args) {
    return run_with_pipes(DoorRun{args, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN}, "");
}

// quibra-library index in dir after the shell commands before: exit code,
// standard output and standard error.
struct IndexRun {
    int code;
    std::string out, err;
};
IndexRun index_in(const TempDir& dir, const std::string& before = "") {
    DoorRun run{
        {"-c", before + "exec " LIBRARY_BIN " index 2>index.err"}, {{"PC_CONSOLE", "none"}}, dir.path(), "/bin/sh"};
    PipeResult r = run_with_pipes(run, "", 60000);
    IndexRun got{r.code, r.out, dir.read("index.err")};
    std::filesystem::remove(dir.file("index.err"));
    return got;
}

// The names of dir's quibra.db.new-PID files.
std::vector<std::string> temp_files(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("quibra.db.new-", 0) == 0) out.push_back(e.path().filename());
    return out;
}

// The sample library with its index, and a caller at level 20 on the line.
struct Library {
    TempDir dir;
    Library() {
        write_sample_node(dir, "Sonia Seeker", 38400);
        PipeResult r = library_tool(dir, {"index"});
        EXPECT_EQ(r.code, 0) << r.out;
    }
};

struct Call {
    pid_t pid;
    std::unique_ptr<Caller> caller;
    explicit Call(const TempDir& dir, std::map<std::string, std::string> env = {}) {
        env["PC_COM1"] = "fd:7,cp437";
        RemoteDoor d = spawn_remote(dir, {"door.cfg"}, env);
        pid = d.pid;
        caller = std::make_unique<Caller>(d.line, false);
    }
    Caller& c() { return *caller; }
    // Keys, then the text they lead to.
    void step(const std::string& keys, const std::string& shows) {
        c().send(keys);
        ASSERT_TRUE(c().wait_for(shows)) << "after " << keys << ":\n" << c().screen();
    }
    void leave() {
        c().send("x");
        EXPECT_EQ(wait_door(pid, 10000), 0);
    }
};

// The sqlite3 shell's statements on the door's quibra.db.
void edit_index(const TempDir& dir, const std::string& sql) {
    std::string cmd = "sqlite3 " + dir.file("quibra.db") + " \"" + sql + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

int row_of(const Caller& c, const std::string& text) {
    for (int r = 1; r <= 25; ++r)
        if (c.row(r).find(text) != std::string::npos) return r;
    return 0;
}

std::string trimmed(std::string row) { return row.erase(row.find_last_not_of(' ') + 1); }

TEST(LibrarySearch, APhraseInTheSecondDirectoryOpensTheReaderOnItsPage) {
    Library lib;
    Call call(lib.dir, {{"QUIBRA_LOG", lib.dir.file("calls.log")}});
    call.step("", "Exit from Quibra");
    Caller& c = call.c();
    int s = row_of(c, "S >  Search the library");
    ASSERT_GT(s, 0) << c.screen();
    EXPECT_EQ(row_of(c, "X > Exit from Quibra"), s + 1);
    EXPECT_EQ(c.row(s - 1).find_first_not_of(' '), std::string::npos) << "a blank row above S";

    call.step("s", "Search the library for: ");
    call.step("\"FINISH writing\"\r", "<SPACE> Next Page, <X> Main Menu");
    EXPECT_NE(c.row(4).find("Search results for: \"FINISH writing\""), std::string::npos) << c.screen();
    // One hit: letter, name, the directory's title, the line of the find.
    EXPECT_EQ(c.row(6), " A> MODEMS.TXT   Guides for Callers  the board finish writing your session and  ");
    EXPECT_EQ(row_of(c, " B>"), 0);

    call.step("a", "End of Text file.");  // the last 12 lines from the find on
    EXPECT_NE(c.row(1).find("Filename: MODEMS.TXT"), std::string::npos);
    EXPECT_EQ(c.row(3).substr(0, 65), "line. It lets the board finish writing your session and frees the");
    EXPECT_NE(c.row(14).find("With these settings the menus"), std::string::npos) << c.screen();
    call.step("x", "Search results for: ");  // X in the reader: back to the hits
    EXPECT_NE(c.row(6).find(" A> MODEMS.TXT"), std::string::npos);
    call.step("x", "Exit from Quibra");  // X at the hits: the menu
    call.leave();
    std::string log = lib.dir.read("calls.log");
    // The caller's text a field of the log: quoted, its quotes escaped.
    EXPECT_NE(log.find("Sonia Seeker: searches the library for \"\\\"FINISH writing\\\"\"\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Sonia Seeker: reads MODEMS.TXT\n"), std::string::npos) << log;
}

// Where a find is placed: long lines are two pieces, CR LF one line end, an
// ANSI sequence and a NUL are no words; words all required, in any order.
TEST(LibrarySearch, TheReaderOpensWithTheFindsPieceAtTheTop) {
    Library lib;
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "Line " + std::to_string(i) + " of plain words\r\n";
    text += std::string(90, 'w') + " \x1b[1;33mamber\x1b[0m \0 harbour lantern\r\n"s;
    text += "the end\r\n";
    lib.dir.write("texts/guides/lantern.txt", text);
    lib.dir.write("guides.lst", lib.dir.read("guides.lst") + "LANTERN.TXT  The lantern\n");
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("lantern AMBER\r", "<SPACE> Next Page");
    Caller& c = call.c();
    EXPECT_NE(c.row(6).find(" A> LANTERN.TXT  Guides for Callers  wwwww"), std::string::npos) << c.screen();
    EXPECT_NE(c.row(6).find("wwwwwwwwww amber   harbour lantern"), std::string::npos) << c.screen();
    call.step("a", "End of Text file.");
    // The 31st line's second piece (the first 80 w's before it) at the top.
    EXPECT_EQ(c.row(3).substr(0, 34), "wwwwwwwwww amber   harbour lantern") << c.screen();
    EXPECT_NE(c.row(4).find("the end"), std::string::npos);
    call.step("x", "Search results");
    call.step("x", "Exit from Quibra");
    call.leave();
}

// The sysop's shelf (level 10 in the sample) raised above the caller's 20.
TEST(LibrarySearch, ADirectoryAboveTheCallersLevelIsNeverListed) {
    Library lib;
    std::string idx = lib.dir.read("quibra.idx");
    idx.replace(idx.find("10 texts\\sysop"), 2, "30");
    lib.dir.write("quibra.idx", idx);
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    // "transfer script" is on the shelf and nowhere else: no hit at all.
    call.step("s", "Search the library for: ");
    call.step("transfer script\r", "Search string not found");
    call.step("", "Exit from Quibra");
    // "Saturday" is on the shelf, then in a guide the caller sees too, and
    // in a dozen more shelf files that rank above it: the page still holds
    // the guide, and only the guide.
    call.step("s", "Search the library for: ");
    lib.dir.write("texts/guides/modems.txt", lib.dir.read("texts/guides/modems.txt") + "Saturday night\n");
    call.step("saturday\r", "Search string not found");  // not indexed yet
    call.step("", "Exit from Quibra");
    std::string shelf = lib.dir.read("sysop.lst");
    for (int i = 0; i < 12; ++i) {
        std::string name = "SAT" + std::to_string(i) + ".TXT";
        lib.dir.write("texts/sysop/" + name, "Saturday, saturday.\n");
        shelf += name + " Saturdays\n";
    }
    lib.dir.write("sysop.lst", shelf);
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    call.step("s", "Search the library for: ");
    call.step("saturday\r", "<SPACE> Next Page");
    Caller& c = call.c();
    EXPECT_NE(c.row(6).find("MODEMS.TXT"), std::string::npos) << c.screen();
    EXPECT_EQ(row_of(c, "NOTES.TXT"), 0) << c.screen();
    EXPECT_EQ(row_of(c, " B>"), 0) << c.screen();
    EXPECT_EQ(trimmed(c.row(8)), "                Hit 1 of 1") << c.screen();  // nor counted
    call.step("x", "Exit from Quibra");
    call.leave();
}

// Names that would lead out of their directory, in a list and in a record
// of the index, whoever wrote them: a level-0 caller is never offered them.
// A name with an ESC sequence is offered, shown with '?' for each control
// code, and never reaches the caller raw.
TEST(LibrarySearch, NamesLeadingOutOfTheirDirectoryAreNeverOfferedAndControlCodesNeverShown) {
    Library lib;
    std::string sys = remote_door_sys("Gus Guest", 1, 38400);
    sys.replace(sys.find("\r\n20\r\n"), 6, "\r\n0\r\n");  // the level
    lib.dir.write("node1/DOOR.SYS", sys);
    lib.dir.write("texts/secret.txt", "classified quokka\n");
    lib.dir.write("texts/x", "classified quokka\n");
    lib.dir.write("texts/guides/tit\x1b]0;le.txt", "A quokka title\n");
    lib.dir.write("guides.lst", lib.dir.read("guides.lst") +
                                    "a\\..\\..\\..\\..\\etc\\hostname Host\n"
                                    "../x Up\n"
                                    "a\\..\\..\\secret.txt Secret\n"
                                    "tit\x1b]0;le.txt Titled\x07\x1b]0;\n");
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    // A record of the index naming the secret, as another tool might write it.
    edit_index(lib.dir,
               "INSERT INTO files(id, dir, name, size, mtime) SELECT 900, id, 'a\\..\\..\\secret.txt', 18, 0"
               " FROM dirs WHERE path = 'texts\\guides'; INSERT INTO texts(rowid, body) VALUES(900, 'classified');");
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    call.step("b", "<Z> Download");
    Caller& c = call.c();
    // The three guides, the titled one, and no more.
    EXPECT_NE(row_of(c, " D> tit?]0;le.t~  Titled??]0;"), 0) << c.screen();
    EXPECT_EQ(row_of(c, " E>"), 0) << c.screen();
    EXPECT_EQ(row_of(c, "Host"), 0) << c.screen();
    EXPECT_EQ(row_of(c, "Secret"), 0) << c.screen();
    call.step("d", "Filename: tit?]0;le.txt");
    call.step("", "End of Text file.");
    call.step("x", "<Z> Download");
    call.step("x", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("classified\r", "Search string not found");
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("quokka title\r", "<SPACE> Next Page");
    // Its name whole on the page of hits, its directory's title making room.
    EXPECT_NE(row_of(c, " A> tit?]0;le.txt Guides for Callers A quokka title"), 0) << c.screen();
    call.step("x", "Exit from Quibra");
    EXPECT_EQ(c.received().find("\x1b]"), std::string::npos);
    call.leave();
}

// A library changed after its index was made: a file taken out of its list
// is never offered nor opened; a text changed opens the reader at its find
// placed again, or at its top when the find is gone.
TEST(LibrarySearch, AfterTheLibraryChangedOnlyListedFilesAreOfferedAndAFindIsPlacedAgain) {
    Library lib;
    std::string story = lib.dir.read("texts/stories/lighthse.txt");
    std::string padding;
    for (int i = 1; i <= 8; ++i) padding += "padding line " + std::to_string(i) + "\n";
    lib.dir.write("texts/stories/lighthse.txt", padding + story);
    lib.dir.write("texts/guides/modems.txt", "The find is gone.\n");
    Call call(lib.dir);
    Caller& c = call.c();
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("\"north light\"\r", "<SPACE> Next Page");
    EXPECT_NE(c.row(6).find(" A> LIGHTHSE.TXT Short Stories       keeper of the north light had"), std::string::npos)
        << c.screen();
    call.step("a", "<M>ore");
    EXPECT_EQ(c.row(3).substr(0, 33), "The keeper of the north light had") << c.screen();
    call.step("x", "Search results for: ");
    call.step("x", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("\"finish writing\"\r", "<SPACE> Next Page");
    call.step("a", "End of Text file.");
    EXPECT_EQ(c.row(3).substr(0, 17), "The find is gone.") << c.screen();
    call.step("x", "Search results for: ");
    call.step("x", "Exit from Quibra");
    // Out of its list, a story is found no more.
    lib.dir.write("stories.lst", "CLOCKMKR.TXT The clockmaker\nLASTBUS.TXT  The last bus home\n");
    call.step("s", "Search the library for: ");
    call.step("keeper\r", "Search string not found");
    call.step("", "Exit from Quibra");
    call.leave();
}

// An idle door holds no index: one replaced after a search is let go of.
TEST(LibrarySearch, AnIndexReplacedWhileTheDoorIsIdleIsNotHeldByIt) {
    Library lib;
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("keeper\r", "<SPACE> Next Page");
    call.step("x", "Exit from Quibra");
    lib.dir.write("texts/stories/lastbus.txt", "A quokka waved.\n");
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    auto held = [&] {
        std::string found;
        std::string proc = "/proc/" + std::to_string(call.pid);
        for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
            std::error_code ec;
            std::string to = std::filesystem::read_symlink(e.path(), ec).string();
            if (to.find("quibra.db") != std::string::npos) found += to + "\n";
        }
        std::istringstream maps(file_text(proc + "/maps"));
        for (std::string line; std::getline(maps, line);)
            if (line.find("quibra.db") != std::string::npos) found += line + "\n";
        return found;
    };
    EXPECT_EQ(held(), "");
    call.step("s", "Search the library for: ");
    call.step("quokka\r", "<SPACE> Next Page");
    EXPECT_NE(row_of(call.c(), " A> LASTBUS.TXT"), 0) << call.c().screen();
    call.step("x", "Exit from Quibra");
    EXPECT_EQ(held(), "");
    call.leave();
}

// The hit's line from a word's start; an empty query says so; the reader
// opened on a hit says what its keys do there.
TEST(LibrarySearch, TheHitLineStartsAtAWordAnEmptyQuerySaysSoAndTheReaderSaysWhereItGoes) {
    Library lib;
    std::string text = "Keepers wrote a long line about the northern quoll\n";
    for (int i = 1; i <= 30; ++i) text += "More line " + std::to_string(i) + "\n";
    lib.dir.write("texts/guides/long.txt", text);
    lib.dir.write("guides.lst", lib.dir.read("guides.lst") + "LONG.TXT Long\n");
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    Call call(lib.dir);
    Caller& c = call.c();
    call.step("", "Exit from Quibra");
    for (const char* empty : {"\r", "   \r", "\"\"\r"}) {
        call.step("s", "Search the library for: ");
        call.step(empty, "Nothing to search for.");
        call.step("", "Exit from Quibra");
    }
    call.step("s", "Search the library for: ");
    call.step("quoll\r", "<SPACE> Next Page");
    EXPECT_EQ(c.row(6).rfind(" A> LONG.TXT     Guides for Callers  a long line about the northern quoll", 0), 0u)
        << c.screen();
    call.step("a", "<X> Back to the hits");
    EXPECT_NE(c.screen().find("<M>ore, <F>ind text, <D>ownload, <X> Back to the hits"), std::string::npos)
        << c.screen();
    EXPECT_EQ(c.screen().find("<S>top"), std::string::npos) << c.screen();
    call.step("m", "or any other key for the hits");
    call.step(" ", "Search results for: ");
    call.step("x", "Exit from Quibra");
    call.leave();
}

// The names on a page of hits, by their letters' rows: the first row's
// worth of each.
std::vector<std::string> hit_names(const Caller& c) {
    std::vector<std::string> out;
    for (int r = 6; r <= 25; ++r)
        if (std::string row = c.row(r); row.size() > 4 && row[0] == ' ' && row.compare(2, 2, "> ") == 0)
            out.push_back(row.substr(4, row.find(' ', 4) - 4));
    return out;
}

// The README's screen rows from the one holding `first` to the blank line
// after, without the block's indent.
std::vector<std::string> readme_rows(const std::string& first) {
    std::istringstream in(file_text(TESTS_DIR "/../README.md"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        if (rows.empty() && line.find(first) == std::string::npos) continue;
        if (line.empty()) break;
        rows.push_back(line.substr(4));
    }
    return rows;
}

// Whether each of the rows is on the screen, the letters of hits aside.
void expect_on_screen(const Caller& c, const std::vector<std::string>& rows) {
    ASSERT_FALSE(rows.empty());
    for (const std::string& want : rows) {
        bool hit = want.size() > 3 && want.compare(2, 2, "> ") == 0;
        bool seen = false;
        for (int r = 1; r <= 25 && !seen; ++r) {
            std::string row = trimmed(c.row(r));
            seen = hit ? row.size() > 2 && row.compare(2, std::string::npos, want, 2) == 0 : row == want;
        }
        EXPECT_TRUE(seen) << want << "\n" << c.screen();
    }
}

// A name longer than its column is shown whole: beside the directory's title
// cut to make room while eight of its columns are left, on rows of its own
// above the title and the find beyond that; a page holds what its rows do
// (the prompt's last row the 22nd at most, for callers' 24-row terminals),
// and the letters open the files they stand beside.
TEST(LibrarySearch, ANameLongerThanItsColumnIsShownWholeAndAPageHoldsWhatItsRowsDo) {
    Library lib;
    const std::string hundred = "wombat-" + std::string(89, 'h') + ".txt";
    const struct {
        std::string name;
        std::vector<std::string> rows;  // from the letter's "> " on
    } cases[] = {
        {"WOMBAT12.TXT", {"> WOMBAT12.TXT Guides for Callers  A wombat of 12"}},
        {"wombat-13.txt", {"> wombat-13.txt Guides for Callers A wombat of 13"}},
        {"wombat-fourteen.txt", {"> wombat-fourteen.txt Guides for C A wombat of 19"}},
        {"wombat-twenty-three.txt", {"> wombat-twenty-three.txt Guides f A wombat of 23"}},
        {"wombat-twenty-four-x.txt",
         {"> wombat-twenty-four-x.txt", "                 Guides for Callers  A wombat of 24"}},
        {hundred,
         {"> " + hundred.substr(0, 75), "    " + hundred.substr(75),
          "                 Guides for Callers  A wombat of 100"}},
    };
    std::string list = lib.dir.read("guides.lst");
    for (const auto& c : cases) {
        lib.dir.write("texts/guides/" + c.name, "A wombat of " + std::to_string(c.name.size()) + "\n");
        list += c.name + " A wombat\n";
    }
    lib.dir.write("guides.lst", list);
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    Call call(lib.dir);
    Caller& c = call.c();
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("wombat\r", "<SPACE> Next Page");
    EXPECT_NE(c.screen().find("Hits 1-6 of 6"), std::string::npos) << c.screen();
    char letter = 0;
    for (const auto& k : cases) {
        int r = row_of(c, "> " + k.name.substr(0, 24));
        ASSERT_GT(r, 5) << k.name << "\n" << c.screen();
        for (size_t i = 0; i < k.rows.size(); ++i)
            EXPECT_EQ(trimmed(c.row(r + int(i)).substr(i ? 0 : 2)), k.rows[i]) << k.name << "\n" << c.screen();
        if (k.name == hundred) letter = c.row(r)[1];
    }
    expect_on_screen(c, readme_rows("A> WOMBAT12.TXT"));  // the README's example
    call.step(std::string(1, char(std::tolower(letter))), "End of Text file.");
    EXPECT_GT(row_of(c, "A wombat of 100 "), 0) << c.screen();
    call.step("x", "Search results for: ");
    call.step("x", "Exit from Quibra");

    // Names of 30, a row of their own each: a page holds six of them (12 of
    // its 13 rows); three of them and seven short names fill all 13.
    for (int i = 0; i < 8; ++i) {
        std::string name = "a-name-of-thirty-characters-" + std::to_string(i);
        lib.dir.write("texts/guides/" + name, i < 3 ? "A numbat and a quoll\n" : "A numbat\n");
        list += name + " A numbat\n";
    }
    for (int i = 0; i < 7; ++i) {
        std::string name = "QUOLL" + std::to_string(i) + ".TXT";
        lib.dir.write("texts/guides/" + name, "A quoll\n");
        list += name + " A quoll\n";
    }
    lib.dir.write("guides.lst", list);
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    call.step("s", "Search the library for: ");
    call.step("numbat\r", "<SPACE> Next Page");
    EXPECT_NE(c.screen().find("Hits 1-6 of 8"), std::string::npos) << c.screen();
    EXPECT_EQ(hit_names(c).size(), 6u) << c.screen();
    call.step(" ", "Hits 7-8 of 8");
    EXPECT_EQ(hit_names(c).size(), 2u) << c.screen();
    call.step("x", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("quoll\r", "<SPACE> Next Page");
    EXPECT_NE(c.screen().find("Hits 1-10 of 10"), std::string::npos) << c.screen();
    EXPECT_EQ(row_of(c, "<SPACE> Next Page"), 22) << c.screen();
    call.step("x", "Exit from Quibra");
    call.leave();
}

// The hits counted under each page (a file taken out of its list after the
// index was made is no hit), Space to the next page and P to the one before
// (offered from the second page on), Space on the last to the menu.
TEST(LibrarySearch, TheHitsAreCountedAndPGoesBackAPage) {
    Library lib;
    std::string list = lib.dir.read("guides.lst");
    for (int i = 10; i < 35; ++i) {
        std::string name = "NUMBAT" + std::to_string(i) + ".TXT";
        lib.dir.write("texts/guides/" + name, "A numbat " + std::string(size_t(i), 'n') + "\n");
        list += name + " A numbat\n";
    }
    lib.dir.write("guides.lst", list);
    ASSERT_EQ(library_tool(lib.dir, {"index"}).code, 0);
    for (const char* gone : {"NUMBAT12.TXT A numbat\n", "NUMBAT20.TXT A numbat\n", "NUMBAT33.TXT A numbat\n"})
        list.erase(list.find(gone), std::strlen(gone));
    lib.dir.write("guides.lst", list);
    Call call(lib.dir);
    Caller& c = call.c();
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("numbat\r", "<SPACE> Next Page");
    const struct {
        std::string keys, count, prompt;
        int page;  // which of the pages below it shows
    } steps[] = {
        {"", "Hits 1-10 of 22", "<SPACE> Next Page, <X> Main Menu", 0},
        {"p\r", "Hits 11-20 of 22", "<SPACE> Next Page, <P> Previous Page, <X> Main Menu", 1},  // no P on the first
        {"P", "Hits 1-10 of 22", "<SPACE> Next Page, <X> Main Menu", 0},
        {" ", "Hits 11-20 of 22", "<SPACE> Next Page, <P> Previous Page, <X> Main Menu", 1},
        {" ", "Hits 21-22 of 22", "<SPACE> Next Page, <P> Previous Page, <X> Main Menu", 2},
        {"p", "Hits 11-20 of 22", "<SPACE> Next Page, <P> Previous Page, <X> Main Menu", 1},
        {" ", "Hits 21-22 of 22", "<SPACE> Next Page, <P> Previous Page, <X> Main Menu", 2},
    };
    std::vector<std::string> pages[3];
    for (const auto& st : steps) {
        call.step(st.keys, st.count);
        ASSERT_TRUE(c.wait_for(st.prompt)) << st.keys << "\n" << c.screen();
        int r = row_of(c, st.count);
        EXPECT_EQ(trimmed(c.row(r)), "                " + st.count) << c.screen();
        EXPECT_EQ(trimmed(c.row(r + 2)), "                " + st.prompt) << c.screen();
        if (st.count == "Hits 11-20 of 22") expect_on_screen(c, readme_rows("Hits 11-20 of 22"));  // the README's
        if (pages[st.page].empty()) pages[st.page] = hit_names(c);
        EXPECT_EQ(hit_names(c), pages[st.page]) << st.keys << "\n" << c.screen();
    }
    std::vector<std::string> all;
    for (const auto& p : pages) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    std::vector<std::string> offered;
    for (int i = 10; i < 35; ++i)
        if (i != 12 && i != 20 && i != 33) offered.push_back("NUMBAT" + std::to_string(i) + ".TXT");
    EXPECT_EQ(all, offered);
    call.step(" ", "Exit from Quibra");  // Space on the last page: the menu
    call.leave();
}

// quibra.db broken or older than the library it was made from: a finding of
// both checks naming the file, a note for the sysop at start-up (the texts
// are looked at by the checks alone), and S still on the menu.
TEST(LibraryIndex, ABrokenOrOlderIndexIsAFindingOfBothChecksAndANoteAtStartUp) {
    const std::string again = ": run quibra-library index again\n";
    const struct {
        const char* name;
        std::function<void(const TempDir&)> change;
        std::string finding;
        bool at_start_up;
        const char* search_says;
    } cases[] = {
        {"truncated",
         [](const TempDir& d) {
             std::filesystem::resize_file(d.file("quibra.db"), std::filesystem::file_size(d.file("quibra.db")) - 65536);
         },
         "quibra.db: is truncated (@HALF@ bytes of @WHOLE@); the search cannot answer" + again, true,
         "The library cannot be searched right now"},
        {"not an index", [](const TempDir& d) { d.write("quibra.db", "not a database at all\n"); },
         "quibra.db: cannot be read as an index (damaged, or not made by quibra-library index); the search cannot "
         "answer" +
             again,
         true, "The library cannot be searched right now"},
        {"a page damaged",  // the index of the directories' paths, where a search finds the caller's
         [](const TempDir& d) {
             std::fstream f(d.file("quibra.db"), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2 * 65536);
             f << std::string(4096, '\xa5');
         },
         "quibra.db: is damaged: Page 3: btreeInitPage() returns error code 11; the search cannot answer" + again,
         false, "The library cannot be searched right now"},
        {"older than a list", [](const TempDir& d) { d.write("stories.lst", d.read("stories.lst")); },
         "quibra.db: older than stories.lst" + again, true, "<SPACE> Next Page"},
        {"older than a text",
         [](const TempDir& d) { d.write("texts/stories/lastbus.txt", d.read("texts/stories/lastbus.txt") + "\n"); },
         "quibra.db: older than texts\\stories\\LASTBUS.TXT" + again, false, "<SPACE> Next Page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        std::string whole = std::to_string(std::filesystem::file_size(lib.dir.file("quibra.db")));
        std::string half = std::to_string(std::stoll(whole) - 65536);  // its last page gone
        c.change(lib.dir);
        std::string finding = c.finding;
        if (size_t at = finding.find("@HALF@"); at != std::string::npos) finding.replace(at, 6, half);
        if (size_t at = finding.find("@WHOLE@"); at != std::string::npos) finding.replace(at, 7, whole);
        PipeResult check =
            run_with_pipes(DoorRun{{"--check", "door.cfg"}, {{"PC_CONSOLE", "none"}}, lib.dir.path()}, "");
        EXPECT_EQ(check.out, finding);
        EXPECT_EQ(check.code, 0);
        PipeResult tool = library_tool(lib.dir, {"check"});
        EXPECT_EQ(tool.out, finding);
        EXPECT_EQ(tool.code, 0);

        int err = ::open(lib.dir.file("notes.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(err, 0);
        RemoteDoor d = spawn_remote(lib.dir, {"door.cfg"}, {{"PC_COM1", "fd:7,cp437"}}, {{err, 2}});
        ::close(err);
        Caller caller(d.line, false);
        ASSERT_TRUE(caller.wait_for("S >  Search the library")) << caller.screen();
        caller.send("s");
        ASSERT_TRUE(caller.wait_for("Search the library for: "));
        caller.send("keeper\r");
        EXPECT_TRUE(caller.wait_for(c.search_says)) << caller.screen();
        if (caller.screen().find("Next Page") != std::string::npos) caller.send("x");
        ASSERT_TRUE(caller.wait_for("Exit from Quibra"));
        caller.send("x");
        EXPECT_EQ(wait_door(d.pid, 10000), 0);
        std::string notes = lib.dir.read("notes.txt");
        std::string note = finding.substr(0, finding.size() - 1);
        EXPECT_EQ(notes.find(note) != std::string::npos, c.at_start_up) << notes;
    }
}

// The door's first screen, as the recorded session has it.
std::string recorded_menu() {
    std::ifstream in(TESTS_DIR "/e2e/data/caller_session.txt");
    std::string key, hex, bytes;
    in >> key >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string first_screen(const TempDir& dir) {
    Call call(dir);
    call.step("", "Exit from Quibra");
    std::string got = call.c().received();
    call.leave();
    return got;
}

TEST(LibrarySearch, TheMenuWithoutAnIndexIsByteForByteAsBeforeAndWithOneGainsTheSLine) {
    TempDir plain;
    write_sample_node(plain, "Stella Stop", 2400);
    std::string before = recorded_menu();
    ASSERT_NE(before.find("Exit from Quibra"), std::string::npos);
    EXPECT_EQ(first_screen(plain), before);

    Library lib;
    std::string with = before;
    const std::string x = "\x1b[0;31;40m\n\r\t\t\t\tX >";
    size_t at = with.find(x);
    ASSERT_NE(at, std::string::npos);
    with.replace(at, x.size(),
                 "\x1b[0;31;40m\n\r\t\t\t\tS >\x1b[0;36;40m  Search the library\n\r\x1b[0;31;40m\t\t\t\tX >");
    EXPECT_EQ(first_screen(lib.dir), with);
}

// Text nobody here wrote: the licences, fortunes and manual pages of Debian
// packages, made a library by quibra-library scan and indexed.
void debian_corpus(const TempDir& dir) {
    namespace fs = std::filesystem;
    for (const char* d : {"corpus/licenses", "corpus/fortunes", "corpus/manuals"}) fs::create_directories(dir.file(d));
    for (const auto& e : fs::directory_iterator("/usr/share/common-licenses"))
        fs::copy(e.path(), dir.file("corpus/licenses/" + e.path().filename().string()));
    for (const char* f : {"fortunes", "literature", "riddles"})
        fs::copy("/usr/share/games/fortunes/"s + f, dir.file("corpus/fortunes/"s + f));
    for (const char* m : {"grep", "sed", "tar"}) {
        std::string cmd = "zcat /usr/share/man/man1/"s + m +
                          ".1.gz | groff -man -Tascii -P-c -P-b -P-u 2>/dev/null > " +
                          dir.file("corpus/manuals/"s + m + ".txt");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    PipeResult scan = library_tool(dir, {"scan", "corpus/licenses", "corpus/fortunes", "corpus/manuals"});
    ASSERT_EQ(scan.code, 0) << scan.out;
    PipeResult index = library_tool(dir, {"index"});
    ASSERT_EQ(index.code, 0) << index.out;
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n0\n");
    dir.write("node1/DOOR.SYS", remote_door_sys("Cora Corpus", 1, 38400));
}

// The words of a text as the index has them (ASCII letters and digits).
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> out;
    std::string w;
    for (char c : line + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            w += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

TEST(LibrarySearch, ARealCorpusScannedAndIndexedFindsAPhraseInItsSecondDirectory) {
    TempDir dir;
    debian_corpus(dir);
    if (HasFatalFailure()) return;
    // A word found once in the whole corpus, on a short ASCII line of the
    // second directory's literature, with the word after it: the phrase.
    std::map<std::string, int> seen;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("corpus")))
        if (e.is_regular_file())
            for (const std::string& w : words_of(file_text(e.path().string()))) ++seen[w];
    std::istringstream lit(dir.read("corpus/fortunes/literature"));
    std::string line, phrase;
    int number = 0, at = 0;
    while (phrase.empty() && std::getline(lit, line)) {
        ++number;
        bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c < 127; });
        std::vector<std::string> w = words_of(line);
        for (size_t i = 0; ascii && line.size() < 70 && i + 1 < w.size(); ++i)
            if (w[i].size() >= 8 && seen[w[i]] == 1 && std::isalpha(static_cast<unsigned char>(w[i][0]))) {
                phrase = "\"" + w[i] + " " + w[i + 1] + "\"";
                at = number;
                break;
            }
    }
    ASSERT_FALSE(phrase.empty());
    Call call(dir);
    call.step("", "S >  Search the library");
    call.step("s", "Search the library for: ");
    call.step(phrase + "\r", "<SPACE> Next Page");
    Caller& c = call.c();
    EXPECT_EQ(c.row(6).substr(0, 36), " A> literature   fortunes           ") << phrase << "\n" << c.screen();
    EXPECT_EQ(row_of(c, " B>"), 0) << c.screen();
    call.step("a", "Filename: literature");
    ASSERT_TRUE(c.wait_for("<M>ore") || c.wait_for("End of Text file")) << c.screen();
    EXPECT_EQ(c.row(3).substr(0, line.size()), line) << "line " << at << " of literature\n" << c.screen();
    call.step("x", "Search results for: ");
    call.step("x", "Exit from Quibra");
    call.leave();
}

// The README's example, as written; a line per 1,000 files when standard
// output is no terminal; a second run that finds a file changed and one gone.
TEST(LibraryIndex, TheSampleIndexedThenUpToDateAndALinePerThousandFiles) {
    TempDir dir;
    write_sample_node(dir, "Ivan Index", 38400);
    PipeResult first = library_tool(dir, {"index"}), second = library_tool(dir, {"index"});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out, "quibra.db: 10 files (10 indexed, 0.2 MB; 0 unchanged; 0 removed; 0 missing)\n");
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "quibra.db is up to date: 10 files\n");

    dir.write("texts/stories/lastbus.txt", "A new ending.\n");
    std::string list = dir.read("sysop.lst");
    dir.write("sysop.lst", "");
    PipeResult third = library_tool(dir, {"index"});
    EXPECT_EQ(third.out, "quibra.db: 9 files (1 indexed, 0.0 MB; 8 unchanged; 1 removed; 0 missing)\n");

    std::string many;
    for (int i = 0; i < 2500; ++i) {
        std::string name = std::string("F").append(std::to_string(10000 + i)).append(".TXT");
        dir.write("texts/sysop/" + name, "text " + std::to_string(i) + "\n");
        many += name + " A file\n";
    }
    dir.write("sysop.lst", many);
    PipeResult big = library_tool(dir, {"index"});
    EXPECT_EQ(big.out,
              "1000 of 2500 files indexed, 0.0 MB\n2000 of 2500 files indexed, 0.0 MB\n"
              "quibra.db: 2509 files (2500 indexed, 0.0 MB; 9 unchanged; 0 removed; 0 missing)\n");
}

// texts\pub is for everyone, texts\PUB beside it for level 100: a caller
// at 20 finds nothing of PUB's, whatever words the search holds.
TEST(LibrarySearch, AFolderDifferingOnlyInCaseAboveTheCallersLevelLeaksNothing) {
    Library lib;
    lib.dir.write("quibra.idx", lib.dir.read("quibra.idx") + "0 texts\\pub Public\n100 texts\\PUB Private\n");
    lib.dir.write("texts/pub/open.txt", "The quartzite quarry is open to all.\n");
    lib.dir.write("texts/PUB/hidden.txt", "The quartzite vault code is secret.\n");
    lib.dir.write("pub.lst", "OPEN.TXT     Open\n");
    lib.dir.write("PUB.lst", "HIDDEN.TXT   Hidden\n");
    IndexRun r = index_in(lib.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "quibra.db: 12 files (2 indexed, 0.0 MB; 10 unchanged; 0 removed; 0 missing)\n");
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("quartzite\r", "<SPACE> Next Page");
    Caller& c = call.c();
    EXPECT_NE(c.row(6).find(" A> OPEN.TXT"), std::string::npos) << c.screen();
    EXPECT_EQ(row_of(c, " B>"), 0) << c.screen();
    EXPECT_EQ(row_of(c, "HIDDEN"), 0) << c.screen();
    call.step("x", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("quartzite secret\r", "Search string not found");
    call.step("", "Exit from Quibra");
    call.leave();
}

// Directories on shelves, a shelf on a shelf among them, are searched as
// the menu reaches them: a level-0 caller finds and opens the one at its
// level, never the one above it.
TEST(LibrarySearch, ADirectoryOnAShelfOfAShelfIsFoundAndOneAboveTheCallersLevelIsNot) {
    Library lib;
    std::string sys = remote_door_sys("Gus Guest", 1, 38400);
    sys.replace(sys.find("\r\n20\r\n"), 6, "\r\n0\r\n");  // the level
    lib.dir.write("node1/DOOR.SYS", sys);
    lib.dir.write("quibra.idx", lib.dir.read("quibra.idx") + "0 stacks\\ The Stacks\n");
    lib.dir.write("stacks.idx", "50 stacks\\high High Up\n0 stacks\\inner\\ Inner Shelf\n");
    lib.dir.write("inner.idx", "0 stacks\\inner\\far Far Away\n");
    lib.dir.write("high.lst", "HIGH.TXT     High\n");
    lib.dir.write("far.lst", "FAR.TXT      Far\n");
    lib.dir.write("stacks/high/high.txt", "The pangolin vault is locked.\n");
    lib.dir.write("stacks/inner/far/far.txt", "The pangolin sleeps here.\n");
    IndexRun r = index_in(lib.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("pangolin\r", "<SPACE> Next Page");
    Caller& c = call.c();
    EXPECT_EQ(trimmed(c.row(6)), " A> FAR.TXT      Far Away            The pangolin sleeps here.") << c.screen();
    EXPECT_EQ(row_of(c, " B>"), 0) << c.screen();
    EXPECT_EQ(trimmed(c.row(8)), "                Hit 1 of 1") << c.screen();
    call.step("a", "End of Text file.");
    EXPECT_NE(c.row(1).find("Filename: FAR.TXT"), std::string::npos) << c.screen();
    EXPECT_EQ(row_of(c, "The pangolin sleeps here."), 3) << c.screen();
    call.step("x", "Search results for: ");
    call.step("x", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("pangolin vault\r", "Search string not found");
    call.step("", "Exit from Quibra");
    call.leave();
}

TEST(LibrarySearch, AnIndexRebuiltUnderAnOpenDoorKeepsEverySearchWorking) {
    Library lib;
    Call call(lib.dir);
    call.step("", "Exit from Quibra");
    call.step("s", "Search the library for: ");
    call.step("keeper\r", "<SPACE> Next Page");
    EXPECT_NE(row_of(call.c(), "LIGHTHSE.TXT"), 0);
    call.step("x", "Exit from Quibra");
    // A new word in a story, and the index built anew and renamed over the
    // one the door has open; then rebuilt again with nothing changed.
    lib.dir.write("texts/stories/lastbus.txt", lib.dir.read("texts/stories/lastbus.txt") + "A quokka waved.\n");
    for (int i = 0; i < 2; ++i) {
        PipeResult r = library_tool(lib.dir, {"index"});
        ASSERT_EQ(r.code, 0) << r.out;
        call.step("s", "Search the library for: ");
        call.step("quokka\r", "<SPACE> Next Page");
        EXPECT_NE(row_of(call.c(), " A> LASTBUS.TXT"), 0) << call.c().screen();
        call.step("x", "Exit from Quibra");
        call.step("s", "Search the library for: ");
        call.step("keeper\r", "<SPACE> Next Page");
        EXPECT_NE(row_of(call.c(), "LIGHTHSE.TXT"), 0);
        call.step("x", "Exit from Quibra");
    }
    call.leave();
}

// Texts the index cannot take are a line each and left out, the rest
// indexed: a FIFO, a device, a file over the 64 MiB the index takes (sparse:
// nothing of it is read), a folder where a file is named.
TEST(LibraryIndex, TextsItCannotTakeAreALineEachAndLeftOut) {
    const off_t cap = off_t(64) << 20;
    // clang-format off
    const struct { const char* name; std::string setup, err; } cases[] = {
        {"fifo", "mkfifo texts/stories/lastbus.txt",
         "quibra-library index: stories.lst:3: texts\\stories\\LASTBUS.TXT is not a regular file; left out\n"},
        {"device", "ln -s /dev/zero texts/stories/lastbus.txt",
         "quibra-library index: stories.lst:3: texts\\stories\\LASTBUS.TXT is not a regular file; left out\n"},
        {"folder", "mkdir texts/stories/lastbus.txt",
         "quibra-library index: stories.lst:3: texts\\stories\\LASTBUS.TXT is not a regular file; left out\n"},
        {"over the cap", "truncate -s " + std::to_string(cap + 1) + " texts/stories/lastbus.txt",
         "quibra-library index: stories.lst:3: texts\\stories\\LASTBUS.TXT is 67108865 bytes, over the index's "
         "67108864; left out\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_sample_node(dir, "Ivan Index", 38400);
        IndexRun r = index_in(dir, "rm texts/stories/lastbus.txt && " + c.setup + " && ");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "quibra.db: 9 files (9 indexed, 0.2 MB; 0 unchanged; 0 removed; 0 missing; 1 left out)\n");
    }
    // Exactly at the cap it is taken.
    TempDir dir;
    write_sample_node(dir, "Ivan Index", 38400);
    ASSERT_EQ(truncate(dir.file("texts/stories/lastbus.txt").c_str(), cap), 0);
    IndexRun r = index_in(dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "quibra.db: 10 files (10 indexed, 67.3 MB; 0 unchanged; 0 removed; 0 missing)\n");
}

// A big library to index: 20 texts of 2 MB of words in the sysop's shelf,
// the last of them named last in its list.
void big_library(const TempDir& dir) {
    std::string list = dir.read("sysop.lst");
    unsigned seed = 1;
    for (int f = 0; f < 20; ++f) {
        std::string text, name = "BIG" + std::to_string(10 + f) + ".TXT";
        while (text.size() < (2 << 20)) {
            seed = seed * 1103515245 + 12345;
            for (unsigned w = seed >> 8, n = 3 + (seed >> 28) % 6; n--; w /= 26) text += char('a' + w % 26);
            text += (seed & 0xF00) ? ' ' : '\n';
        }
        dir.write("texts/sysop/" + name, text);
        list += name + " A big one\n";
    }
    dir.write("sysop.lst", list);
}

// quibra-library index started in dir (every signal at its default), its
// standard error into index.err; the run's pid.
pid_t start_index(const TempDir& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int err = open(dir.file("index.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        setenv("PC_CONSOLE", "none", 1);
        execl(LIBRARY_BIN, LIBRARY_BIN, "index", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits (at most a minute) until the run has begun its new index.
bool new_index_begun(const TempDir& dir) {
    for (int i = 0; i < 6000 && temp_files(dir).empty(); ++i) usleep(10000);
    return !temp_files(dir).empty();
}

// A signal once the new index is begun ends the run at once, by that
// signal: the old index as it was, no new file left.
TEST(LibraryIndex, ASignalEndsARunWithTheOldIndexWholeAndNoNewFileLeft) {
    TempDir dir;
    write_sample_node(dir, "Ivan Index", 38400);
    ASSERT_EQ(index_in(dir).code, 0);
    const std::string old = dir.read("quibra.db");
    big_library(dir);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t pid = start_index(dir);
        ASSERT_TRUE(new_index_begun(dir));
        kill(pid, sig);
        EXPECT_EQ(wait_door(pid, 60000), 128 + sig);  // not a whole run later: 0
        EXPECT_EQ(dir.read("quibra.db"), old);
        EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
        EXPECT_EQ(dir.read("index.err"), "quibra-library: stopped by a signal; nothing it was writing is left\n");
    }
}

// A listed text replaced by a FIFO while the run indexes the texts before
// it: a line, and the run goes on.
TEST(LibraryIndex, ATextReplacedByAFifoMidRunIsALineNotAHang) {
    TempDir dir;
    write_sample_node(dir, "Ivan Index", 38400);
    big_library(dir);
    pid_t pid = start_index(dir);
    ASSERT_TRUE(new_index_begun(dir));
    const std::string last = dir.file("texts/sysop/BIG29.TXT");
    ASSERT_EQ(unlink(last.c_str()), 0);
    ASSERT_EQ(mkfifo(last.c_str(), 0644), 0);
    EXPECT_EQ(wait_door(pid, 60000), 0);
    EXPECT_EQ(dir.read("index.err"), "quibra-library index: texts\\sysop\\BIG29.TXT: not a regular file; left out\n");
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
}

// What runs that did not finish left (one a link planted at the run's own
// name) is removed by the next; while a run holds quibra.db.lock another
// does nothing and says why.
TEST(LibraryIndex, WhatUnfinishedRunsLeftIsRemovedAndOneRunAtATime) {
    TempDir dir;
    write_sample_node(dir, "Ivan Index", 38400);
    dir.write("victim", "keep me\n");
    dir.write("quibra.db.new-1", std::string(100000, 'x'));
    dir.write("quibra.db.new-old", "not a run's\n");
    {
        int lock = open(dir.file("quibra.db.lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        IndexRun busy = index_in(dir);
        close(lock);
        EXPECT_EQ(busy.code, 1);
        EXPECT_EQ(busy.out, "");
        EXPECT_EQ(busy.err,
                  "quibra-library index: another quibra-library index is running here (it holds quibra.db.lock)\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("quibra.db")));
        EXPECT_EQ(temp_files(dir), (std::vector<std::string>{"quibra.db.new-1", "quibra.db.new-old"}));
    }
    // $$ is the shell's pid, which exec gives the tool.
    IndexRun r = index_in(dir, "ln -s victim quibra.db.new-$$ && echo $$ >pid && ");
    EXPECT_EQ(r.code, 0) << r.err;
    std::string pid = dir.read("pid");
    pid.pop_back();
    std::vector<std::string> said = {
        "quibra-library index: removed quibra.db.new-1, left by a run that did not finish\n",
        "quibra-library index: removed quibra.db.new-" + pid + ", left by a run that did not finish\n"};
    std::sort(said.begin(), said.end());
    EXPECT_EQ(r.err, said[0] + said[1]);
    EXPECT_EQ(r.out, "quibra.db: 10 files (10 indexed, 0.2 MB; 0 unchanged; 0 removed; 0 missing)\n");
    EXPECT_EQ(dir.read("victim"), "keep me\n");
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{"quibra.db.new-old"});
}

// An index of the schema before (directories' paths without case), no
// index at all, or a damaged one is made anew by the next run, with a line
// that says so.
TEST(LibraryIndex, AnIndexOfAnotherVersionOrNoneOrDamagedIsMadeAnew) {
    // clang-format off
    const struct { const char* name; std::string setup, err; } cases[] = {
        {"the schema before", "sqlite3 quibra.db 'PRAGMA user_version=0'",
         "quibra.db: made by another quibra-library (version 0, this one makes 3); made anew"},
        {"empty", ": >quibra.db", "quibra.db: holds no index; made anew"},
        {"cut short", "truncate -s 70000 quibra.db", "quibra.db: database disk image is malformed; made anew"},
        // The page of the texts themselves, found when the changed file's text is taken out.
        {"a damaged page", "printf '\\377\\377\\377\\377' | dd of=quibra.db bs=65536 conv=notrunc status=none seek=$(("
         "$(sqlite3 quibra.db \"SELECT rootpage FROM sqlite_schema WHERE name = 'texts_content'\") - 1)) && "
         "touch texts/stories/lastbus.txt",
         "quibra.db: database disk image is malformed; made anew"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_sample_node(dir, "Ivan Index", 38400);
        ASSERT_EQ(index_in(dir).code, 0);
        IndexRun r = index_in(dir, c.setup + " && ");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "quibra-library index: " + c.err + "\n");
        EXPECT_EQ(r.out, "quibra.db: 10 files (10 indexed, 0.2 MB; 0 unchanged; 0 removed; 0 missing)\n");
        EXPECT_EQ(index_in(dir).out, "quibra.db is up to date: 10 files\n");
    }
}

// On a full filesystem (the old index's copy does not fit, or the new
// texts do not): exit 1, the cause named, the old index as it was, no new
// file left.
TEST(LibraryIndex, OnAFullFilesystemTheOldIndexStaysAndTheCauseIsNamed) {
    const struct {
        const char* name;
        off_t left;  // room left, beyond the old index's size
        const char* err;
    } cases[] = {
        {"the copy", -(512 << 10), "cannot copy quibra.db: No space left on device"},
        {"the new texts", 256 << 10, "database or disk is full: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SmallFilesystem fs(dir.path(), "8m");
        if (!fs.mounted()) GTEST_SKIP() << "a full filesystem needs a tmpfs mounted as root: " << fs.why();
        write_sample_node(dir, "Fiona Full", 38400);
        ASSERT_EQ(index_in(dir).code, 0);
        const std::string old = dir.read("quibra.db");
        std::string words;
        for (int i = 0; words.size() < (2 << 20); ++i) words += "word" + std::to_string(i) + " ";
        dir.write("texts/stories/lastbus.txt", words);
        ASSERT_TRUE(fs.fill_but(off_t(old.size()) + c.left));
        IndexRun r = index_in(dir);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quibra-library index: "s + c.err + "; quibra.db is as it was\n");
        EXPECT_EQ(dir.read("quibra.db"), old);
        EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
    }
}

}  // namespace
