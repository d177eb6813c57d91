// Scripted sysop keys and the key names they use.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <vector>

#include "keyboard.h"
#include "machine_fixture.h"
#include "test_kit.h"

namespace {

std::vector<uint16_t> decode(const std::string& script) {
    pc::KeyScript ks;
    std::vector<uint16_t> out;
    for (unsigned char b : script) ks.feed(b, [&out](uint16_t k) { out.push_back(k); });
    return out;
}

TEST(KeyScript, BytesNamesAndTheEscapedBracket) {
    EXPECT_EQ(decode("aZ\r"), (std::vector<uint16_t>{0x1E61, 0x2C5A, 0x1C0D}));
    EXPECT_EQ(decode("<F10><Alt+D><Home><Esc>"), (std::vector<uint16_t>{0x4400, 0x2000, 0x4700, 0x011B}));
    EXPECT_EQ(decode("<<x"), (std::vector<uint16_t>{0x003C, 0x2D78}));
    EXPECT_EQ(decode("<NoSuchKey>q"), (std::vector<uint16_t>{0x1071}));
    EXPECT_EQ(decode("<f6><up><PgUp><F12>"), (std::vector<uint16_t>{0x4000, 0x4800, 0x4900, 0x8600}));
    // A number no function key has, however long, names nothing.
    EXPECT_EQ(decode("<F0><F99><F4294967297><F99999999999999999999999999999>q"), (std::vector<uint16_t>{0x1071}));
}

TEST(KeyScript, KeysFromADescriptorReachTheKeyboard) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pc::Settings s;
    s.virtual_clock = true;
    s.keys_fd = fds[0];
    boot_fresh(s);
    const std::string script = "x<F9>";
    ASSERT_EQ(write(fds[1], script.data(), script.size()), ssize_t(script.size()));
    EXPECT_EQ(UIGetKey(), 'x');
    EXPECT_EQ(UIGetKey(), 323);
    close(fds[1]);
    fresh_machine();
    close(fds[0]);
}

// The attach point's bytes as keys: a key's bytes in two reads are one
// key; an ESC with nothing after it is Escape once the wait for the rest
// is over; a burst longer than the keyboard buffer waits, none lost.
TEST(AttachKeys, SplitSequencesAndBurstsBecomeEveryKey) {
    TempDir dir;
    std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<uint16_t> burst;
    for (char c : letters) burst.push_back(uint16_t(c));
    burst.push_back(13);
    // clang-format off
    const struct { const char* name; std::vector<std::string> reads; std::vector<uint16_t> keys; } cases[] = {
        {"F10 as ESC, then [21~",   {"\x1b", "[21~"},       {324}},
        {"Up as ESC [, then A",     {"\x1b[", "A"},         {328}},
        {"F1 as ESC, O, P",         {"\x1b", "O", "P"},     {315}},
        {"a lone ESC",              {"\x1b"},               {27}},
        {"ESC, then a letter",      {"\x1b", "x"},          {301}},
        {"ESC ESC and Delete",      {"\x1b\x1b", "[3~"},    {27, 339}},
        {"36 letters and Enter",    {letters + "\r"},       burst},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Settings s;
        s.virtual_clock = true;
        s.attach_path = dir.file("node.sock");
        boot_fresh(s);
        int sysop = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", s.attach_path.c_str());
        ASSERT_EQ(connect(sysop, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        pc::machine().check_sources_now();  // attached
        for (const std::string& r : c.reads) {
            ASSERT_EQ(write(sysop, r.data(), r.size()), ssize_t(r.size()));
            pc::machine().check_sources_now();  // one read each
        }
        std::vector<uint16_t> got;
        for (size_t i = 0; i < c.keys.size(); ++i) got.push_back(uint16_t(UIGetKey()));
        EXPECT_EQ(got, c.keys);
        pc::machine().check_sources_now();
        EXPECT_FALSE(UIKeyPressed());
        close(sysop);
    }
    fresh_machine();
}

}  // namespace
