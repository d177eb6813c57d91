// Under a Turkish locale (no upper-case i in one byte) the door folds case
// as DOS does: keys, BBS types and file names all behave as in the C locale.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "keyboard.h"
#include "machine_fixture.h"
#include "quibra.h"
#include "test_kit.h"

namespace {

namespace fs = std::filesystem;

class TurkishLocale : public ::testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(dir_ / "node");
        if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) {
            // Made here when the machine has none: the test must not depend on it.
            std::string made = (dir_ / "locales").string();
            fs::create_directories(made);
            std::string cmd = "localedef -i tr_TR -f UTF-8 '" + made + "/tr_TR.UTF-8' 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef could not make tr_TR.UTF-8";
            setenv("LOCPATH", made.c_str(), 1);
        }
        ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
        // The locale really folds differently: the case this guards against.
        ASSERT_NE(std::toupper('i'), 'I');
        fresh_machine();
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    void write(const fs::path& rel, const std::string& bytes) const {
        std::ofstream(dir_ / rel, std::ios::binary) << bytes;
    }
    TempDir tmp_{"quibra-tr"};
    fs::path dir_ = tmp_.path();
};

TEST_F(TurkishLocale, KeysFoldAsInDos) {
    const struct { int key, upper; } cases[] = {{'i', 'I'}, {'x', 'X'}, {'I', 'I'}, {0x87, 0x87}, {0x81, 0x81}};
    for (auto& c : cases) EXPECT_EQ(quibra::upper(c.key), c.upper) << c.key;
    EXPECT_EQ(pc::key_for_char('i'), pc::bios_key(0x17, 'i'));
    EXPECT_EQ(pc::key_for_name("Alt+I"), pc::bios_key(0x17, 0));
}

TEST_F(TurkishLocale, BbsTypesAndFileNamesWithAnI) {
    // "wwiv" upper-cased, and CHAIN.TXT found as chain.txt; the same for
    // TRIBBS.SYS; then a DORINFO1.DEF written in lower case.
    std::string chain;
    for (int i = 1; i <= 21; ++i) chain += i == 3 ? "Ilkay Ince\n" : "0\n";
    write("node/chain.txt", chain);
    std::string tribbs;
    for (int i = 1; i <= 19; ++i) tribbs += i == 2 ? "Irmak Isik\n" : "0\n";
    write("node/tribbs.sys", tribbs);
    const struct {
        const char* type;
        const char* name;
    } cases[] = {{"wwiv", "Ilkay Ince"}, {"tribbs", "Irmak Isik"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::string cfg = (dir_ / "door.cfg").string();
        write("door.cfg", std::string(c.type) + "\n" + (dir_ / "node").string() + "\nBoard\nSysop\n0\n");
        std::string arg0 = "quibra", arg1 = cfg;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        td_argc = 2;
        td_argv = argv;
        TDUserName[0] = 0;
        TDReadConfig();
        EXPECT_STREQ(TDUserName, c.name);
    }
    write("node/dorinfo1.def", "x\n");
    std::string dospath = (dir_ / "node").string() + "\\DORINFO1.DEF";
    EXPECT_EQ(pc_file_exists(dospath.c_str()), 1);
}

}  // namespace
