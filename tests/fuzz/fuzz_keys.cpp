// Caller and sysop keys at every prompt: the whole door on a scripted line,
// each byte of the input given when the door waits (odd bytes at the local
// keyboard, even ones on the caller's line). The door ends or waits for a
// key within a bounded number of waits; nothing else is checked but that it
// neither crashes nor hangs.
#include <deque>
#include <filesystem>

#include "fuzz.h"
#include "idle_hook.h"
#include "line.h"
#include "quibra.h"

namespace {

class FeedLine : public pc::Line {
   public:
    std::deque<uint8_t> incoming;
    bool has_input() const override { return !incoming.empty(); }
    uint8_t take_input() override {
        uint8_t b = incoming.front();
        incoming.pop_front();
        return b;
    }
    bool can_output() const override { return true; }
    void output(uint8_t) override {}
    void flush() override {}
    pc::ModemLines modem() override { return {true, true, true, false}; }
    void set_dtr_rts(bool, bool) override {}
    void set_rate(long) override {}
    void set_format(uint8_t) override {}
    void drop_carrier() override {}
    void close() override {}
    std::vector<pc::Watch*> watches() override { return {}; }
};

void library() {
    static bool made = false;
    if (made) return;
    made = true;
    namespace fs = std::filesystem;
    fs::copy(QUIBRA_EXAMPLES, fuzz::scratch(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string cfg = "GAP\nnode1\nBoard\nSysop\n0\n";
    fuzz::write_file("door.cfg", reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
    std::string door = "COM1:\n2400\n8\n1\n2400\nY\nN\nY\nY\nFuzz Caller\nX\n1\n2\n\n20\n1\n1\n1\n60\nGR\n";
    for (int i = 21; i <= 36; ++i) door += "x\n";
    fuzz::write_file("node1/DOOR.SYS", reinterpret_cast<const uint8_t*>(door.data()), door.size());
    std::string script = "exit 0\n";
    fuzz::write_file("sendfile.bat", reinterpret_cast<const uint8_t*>(script.data()), script.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    library();
    fuzz::fresh();
    fuzz::InScratch here;
    auto owned = std::make_unique<FeedLine>();
    FeedLine* line = owned.get();
    pc::machine().attach_line(0, std::move(owned));
    size_t next = 0;
    int idle_without_input = 0;
    IdleHook feed([&] {
        if (next >= size) {
            // All given: the door now waits for a key (or its time runs out).
            if (++idle_without_input > 20000) throw pc::ProgramExit{0};
            return;
        }
        if (!pc::machine().keyboard.empty() || line->has_input()) return;
        uint8_t b = data[next];
        if (next++ % 2) pc::machine().keyboard.push(b == 0 ? pc::BiosKey(0x4400) : pc::key_for_char(b));
        else line->incoming.push_back(b);
    });
    // The door's own state as at its load (a run ended by the trap leaves it
    // where it stood).
    quibra::count = quibra::maxfiles = quibra::lines = 0;
    quibra::option = '!';
    quibra::ch2[0] = 0;
    std::string arg0 = "quibra", arg1 = "door.cfg";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    fuzz::run([&] { quibra::run(2, argv); });
    if (quibra::file_desc) pc_fclose(quibra::file_desc);
    quibra::file_desc = nullptr;
    if (quibra::index) pc_fclose(quibra::index);
    quibra::index = nullptr;
    if (quibra::textfile) pc_fclose(quibra::textfile);
    quibra::textfile = nullptr;
    if (quibra::dlbatch) pc_fclose(quibra::dlbatch);
    quibra::dlbatch = nullptr;
    return 0;
}
