// DOS paths on Linux and text-mode streams.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dos.h"
#include "machine_fixture.h"
#include "packed.h"
#include "test_kit.h"

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(DosPaths, ComponentsMatchWithoutRegardToCase) {
    fresh_machine();
    TempDir t;
    t.write("node1/door.sys", "x");
    std::string dos = upper(t.path()) + "/NODE1\\DOOR.SYS";
    EXPECT_EQ(pc::resolve_dos_path(pc::machine(), dos), t.path() + "/node1/door.sys");
    EXPECT_EQ(pc_file_exists(dos.c_str()), 1);
    EXPECT_EQ(pc_file_exists((upper(t.path()) + "\\NODE1\\CHAIN.TXT").c_str()), 0);
}

// A name that exists as written is that name; letter case is folded only
// for a name with one match, and never chooses between two (whoever can
// make NODE1 beside the sysop's node1 must not choose the drop file).
TEST(DosPaths, ExactNameFirstAndCaseNeverChoosesBetweenTwo) {
    fresh_machine();
    TempDir t;
    t.write("Door.sys", "upper");
    t.write("door.sys", "lower");
    t.write("node1/door.sys", "the sysop's");
    t.write("NODE1/door.sys", "another's");
    t.write("Only/door.sys", "one");
    // clang-format off
    const struct { const char* path; const char* host; } cases[] = {
        {"/door.sys",        "/door.sys"},
        {"/Door.sys",        "/Door.sys"},
        {"/DOOR.SYS",        "/DOOR.SYS"},        // two matches: none taken, not found
        {"/node1\\DOOR.SYS", "/node1/door.sys"},
        {"/NODE1/door.sys",  "/NODE1/door.sys"},
        {"/Node1/door.sys",  "/Node1/door.sys"},  // two matches: not found
        {"/ONLY/DOOR.SYS",   "/Only/door.sys"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(pc::resolve_dos_path(pc::machine(), t.path() + c.path), t.path() + c.host);
    EXPECT_EQ(pc_file_exists((t.path() + "/DOOR.SYS").c_str()), 0);
}

TEST(DosPaths, NewFilesKeepTheirNameAndDrivesMap) {
    pc::Settings s;
    s.virtual_clock = true;
    TempDir t;
    s.drives['D'] = t.path();
    boot_fresh(s);
    t.write("bbs/NODE2/x", "");
    EXPECT_EQ(pc::resolve_dos_path(pc::machine(), "D:\\BBS\\node2\\new.lst"), t.path() + "/bbs/NODE2/new.lst");
}

TEST(DosPaths, CurrentDirectoryInDosForm) {
    fresh_machine();
    char buf[256];
    ASSERT_EQ(pc_getcurdir(buf, sizeof buf), 0);
    char cwd[256];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string expect = std::string("C:\\") + (cwd + 1);
    std::replace(expect.begin(), expect.end(), '/', '\\');
    EXPECT_EQ(buf, expect);
}

TEST(DosPaths, SplitIntoDriveDirectoryNameAndExtension) {
    // clang-format off
    struct { const char* path; const char* drive; const char* dir; const char* name; const char* ext; } cases[] = {
        // clang-format on
        {"C:\\TEXTS\\STORIES", "C:", "\\TEXTS\\", "STORIES", ""},
        {"texts\\guides", "", "texts\\", "guides", ""},
        {"C:\\TEXTS\\", "C:", "\\TEXTS\\", "", ""},
        {"D:\\A\\README.TXT", "D:", "\\A\\", "README", ".TXT"},
        {"ARCHIVE", "", "", "ARCHIVE", ""},
        {"/srv/bbs/LONGNAMEDDIR", "", "/srv/bbs/", "LONGNAME", ""},
    };
    for (auto& c : cases) {
        char drive[3], dir[66], name[9], ext[5];
        pc_fnsplit(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

TEST(TextStreams, CarriageReturnsDroppedCtrlZEnds) {
    fresh_machine();
    TempDir t;
    t.write("a.txt",
            "one\r\ntwo\r\n\x1a"
            "after");
    PCFile* f = pc_fopen((t.path() + "/A.TXT").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    char line[80];
    EXPECT_STREQ(pc_fgets(line, sizeof line, f), "one\n");
    EXPECT_EQ(pc_ftell(f), 5);
    EXPECT_STREQ(pc_fgets(line, sizeof line, f), "two\n");
    EXPECT_EQ(pc_feof(f), 0);
    EXPECT_EQ(pc_fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(pc_feof(f), 1);
    ASSERT_EQ(pc_fseek(f, 5, 0), 0);
    EXPECT_EQ(pc_feof(f), 0);
    EXPECT_STREQ(pc_fgets(line, sizeof line, f), "two\n");
    pc_fclose(f);
}

// A file longer than the stream's read-ahead: lines, positions, seeks and
// block reads agree with the bytes on disk across every block boundary.
TEST(TextStreams, PositionsStayExactAcrossBlocks) {
    fresh_machine();
    TempDir t;
    std::string disk, text;
    std::vector<long> starts;  // where each line begins on disk
    for (int i = 0; disk.size() < 200000; ++i) {
        starts.push_back(long(disk.size()));
        std::string line = std::to_string(i) + std::string(size_t(i % 97), 'a' + char(i % 26));
        disk += line + "\r\n";
        text += line + "\n";
    }
    long ctrl_z = long(disk.size());
    t.write("big.txt", disk + "\x1a" + "after\r\n");
    PCFile* f = pc_fopen((t.path() + "/BIG.TXT").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    std::string all(text.size() + 10, '\0');
    all.resize(pc_fread(all.data(), 1, all.size(), f));
    EXPECT_EQ(all, text);
    EXPECT_EQ(pc_ftell(f), ctrl_z);
    char line[128];
    for (size_t i : {size_t(0), size_t(1), starts.size() / 3, starts.size() / 2, starts.size() - 1}) {
        ASSERT_EQ(pc_fseek(f, starts[i], 0), 0);
        ASSERT_NE(pc_fgets(line, sizeof line, f), nullptr);
        EXPECT_EQ(line, text.substr(size_t(starts[i]) - i, std::strlen(line))) << i;
        EXPECT_EQ(pc_ftell(f), i + 1 < starts.size() ? starts[i + 1] : ctrl_z) << i;
    }
    EXPECT_EQ(pc_fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(pc_feof(f), 1);
    pc_fclose(f);

    // Writing after reading ahead writes where the reading got to.
    f = pc_fopen((t.path() + "/BIG.TXT").c_str(), "r+b");
    EXPECT_EQ(pc_fgetc(f), '0');
    EXPECT_EQ(pc_fputc('X', f), 'X');
    pc_fclose(f);
    EXPECT_EQ(t.read("big.txt").substr(0, 4), "0X\n1");
}

TEST(TextStreams, BinaryKeepsEveryByte) {
    fresh_machine();
    TempDir t;
    t.write("b.dat", std::string("a\r\x1a\0b", 5));
    PCFile* f = pc_fopen((t.path() + "/b.dat").c_str(), "rb");
    unsigned char buf[8];
    EXPECT_EQ(pc_fread(buf, 1, 8, f), 5u);
    EXPECT_EQ(buf[2], 0x1a);
    pc_fclose(f);
}

TEST(TextStreams, LineEndsWrittenAsCrLf) {
    fresh_machine();
    TempDir t;
    PCFile* f = pc_fopen((t.path() + "/dlbatch.lst").c_str(), "wt");
    ASSERT_NE(f, nullptr);
    pc_fputs("C:\\TEXTS\\A.TXT\nB\n", f);
    pc_fclose(f);
    EXPECT_EQ(t.read("dlbatch.lst"), "C:\\TEXTS\\A.TXT\r\nB\r\n");
}

TEST(TextStreams, UngetKeepsPositionsExact) {
    fresh_machine();
    TempDir t;
    t.write("c.txt", "12 ab\n");
    PCFile* f = pc_fopen((t.path() + "/c.txt").c_str(), "r");
    EXPECT_EQ(pc_fgetc(f), '1');
    int c = pc_fgetc(f);
    pc_ungetc(c, f);
    EXPECT_EQ(pc_ftell(f), 1);
    EXPECT_EQ(pc_fgetc(f), '2');
    pc_fclose(f);
}

TEST(TextStreams, DirectoriesAndMissingFilesDoNotOpen) {
    fresh_machine();
    TempDir t;
    EXPECT_EQ(pc_fopen(t.path().c_str(), "rt"), nullptr);
    EXPECT_EQ(pc_fopen((t.path() + "/none").c_str(), "rt"), nullptr);
}

// An archive's members and a compressed file's text, read where they are:
// as text streams (CRs dropped, positions exact), found without regard to
// case, never over the cap; a member is no file to write, and its file on
// the disk is the archive.
TEST(PackedFiles, MembersAndCompressedTextsReadInPlace) {
    fresh_machine();
    TempDir t;
    t.write("lib/SPORTS.ZIP", packed("zip", {{"GOLF.TXT", "Golf\r\nputting\r\n"},
                                             {"RULES/CHESS.TXT", "Chess\r\n"},
                                             {"BIG.TXT", std::string(PC_MEMBER_CAP + 1, 'b')},
                                             {"ZEROS.TXT", "zeros:" + std::to_string(1u << 30)}}));
    t.write("lib/poems.tgz", packed("tar.gz", {{"./poems/sea.txt", "Sea\n"}}));
    t.write("lib/notes.gz", gzipped("Notes\r\n\x1a"
                                    "after"));
    t.write("lib/plain.txt", "\x1f\x8b but plain text\n");
    const std::string lib = t.path() + "/LIB\\";
    // clang-format off
    const struct { const char* path; const char* text; } cases[] = {
        {"SPORTS.ZIP\\GOLF.TXT",        "Golf\nputting\n"},
        {"sports.zip\\golf.txt",        "Golf\nputting\n"},
        {"SPORTS.ZIP\\RULES\\CHESS.TXT", "Chess\n"},
        {"POEMS.TGZ\\POEMS\\SEA.TXT",    "Sea\n"},
        {"NOTES.GZ",                   "Notes\n"},
        {"PLAIN.TXT",                  "\x1f\x8b but plain text\n"},
        {"SPORTS.ZIP\\BIG.TXT",         nullptr},  // over the cap
        {"SPORTS.ZIP\\ZEROS.TXT",       nullptr},  // 1 GiB of zeros in 1 MiB
        {"SPORTS.ZIP\\NONE.TXT",        nullptr},
        {"SPORTS.ZIP\\..\\PLAIN.TXT",    nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string dos = lib + c.path;
        PCFile* f = pc_fopen(dos.c_str(), "rt");
        EXPECT_EQ(f != nullptr, c.text != nullptr) << c.path;
        if (!f) continue;
        std::string got(64, '\0');
        got.resize(pc_fread(got.data(), 1, got.size(), f));
        EXPECT_EQ(got, c.text) << c.path;
        EXPECT_EQ(pc_fseek(f, 0, 0), 0);
        EXPECT_EQ(pc_fgetc(f), static_cast<unsigned char>(c.text[0])) << c.path;
        pc_fclose(f);
    }
    const std::string golf = lib + "SPORTS.ZIP\\GOLF.TXT";
    EXPECT_EQ(pc_fopen(golf.c_str(), "r+b"), nullptr);
    EXPECT_EQ(pc_fopen(golf.c_str(), "wt"), nullptr);
    EXPECT_EQ(pc_file_exists(golf.c_str()), 1);
    EXPECT_EQ(pc_dir_exists(golf.c_str()), 0);
    EXPECT_EQ(pc_dir_exists((lib + "SPORTS.ZIP").c_str()), 1);
    EXPECT_EQ(pc_dir_exists((lib + "SPORTS.ZIP\\RULES").c_str()), 1);
    EXPECT_EQ(pc_file_exists((lib + "SPORTS.ZIP\\NONE.TXT").c_str()), 0);
    char disk[4096];
    ASSERT_EQ(pc_file_on_disk(golf.c_str(), disk, sizeof disk), 0);
    EXPECT_EQ(std::string(disk), t.path() + "/lib/SPORTS.ZIP");
    ASSERT_EQ(pc_file_on_disk((lib + "PLAIN.TXT").c_str(), disk, sizeof disk), 0);
    EXPECT_EQ(std::string(disk), t.path() + "/lib/plain.txt");
    long long size = 0, mtime = 0, archive_size = 0, archive_mtime = 0;
    ASSERT_EQ(pc_file_stamp(golf.c_str(), &size, &mtime), 0);
    ASSERT_EQ(pc_file_stamp((lib + "SPORTS.ZIP").c_str(), &archive_size, &archive_mtime), 0);
    EXPECT_EQ(size, archive_size);
    EXPECT_EQ(mtime, archive_mtime);
    // Nothing of the archives came out.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path() + "/lib"), {}), 4);
}

}  // namespace
