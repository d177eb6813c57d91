// The library's search, end to end: quibra-library index run in the door's
// directory, a caller who searches from the menu and reads a find (in the
// sample and in a corpus of Debian's texts), a directory above the caller's
// level, the menu without an index, the index made and kept, and an index
// rebuilt under a door that has it open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "caller.h"
#include "door_process.h"

namespace {

using namespace std::string_literals;

// quibra-library with its arguments, in dir: its standard output and exit code.
PipeResult library_tool(const TempDir& dir, const std::vector<std::string>& args) {
    return run_with_pipes(DoorRun{args, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN}, "");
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

int row_of(const Caller& c, const std::string& text) {
    for (int r = 1; r <= 25; ++r)
        if (c.row(r).find(text) != std::string::npos) return r;
    return 0;
}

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
    call.step("x", "Exit from Quibra");
    call.leave();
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

}  // namespace
