// No local terminal: a BBS running doors in the background. Messages still
// reach standard output, or standard error when standard output is the
// caller's line; nothing is drawn and no key comes.
#include <unistd.h>

#include "console.h"

namespace pc {

namespace {
class NullConsole : public Console {
   public:
    explicit NullConsole(bool stdout_is_line) : out_fd_(stdout_is_line ? 2 : 1) {}

    void write_stdout(const char* bytes, size_t n) override {
        while (n > 0) {
            ssize_t w = ::write(out_fd_, bytes, n);
            if (w <= 0) return;
            bytes += w;
            n -= size_t(w);
        }
    }
    void note(const std::string& line) override {
        std::string text = line + "\n";
        const char* p = text.data();
        for (size_t n = text.size(); n > 0;) {
            ssize_t w = ::write(2, p, n);
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    }
    void present(const ScreenState&) override {}
    int key_fd() const override { return -1; }
    void read_keys(Keyboard&) override {}
    void shutdown() override {}
    void emergency_restore() override {}
    void suspend() override {}
    void resume() override {}
    void redraw() override {}
    int child_stderr_fd() const override { return 2; }
    int child_terminal_fd() const override { return -1; }

   private:
    int out_fd_;
};
}  // namespace

std::unique_ptr<Console> make_null_console(bool stdout_is_line) {
    return std::make_unique<NullConsole>(stdout_is_line);
}

}  // namespace pc
