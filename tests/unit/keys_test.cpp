// Scripted sysop keys and the key names they use.
#include <unistd.h>

#include <vector>

#include "keyboard.h"
#include "machine_fixture.h"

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

}  // namespace
