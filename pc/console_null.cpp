// No local terminal: a BBS running doors in the background. Messages go to
// standard output (start-up messages) or standard error (notes) as UTF-8
// without bells, never to a descriptor that is the caller's; with neither,
// to the door's log or the system log. Nothing is drawn and no key comes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console.h"
#include "sysop_messages.h"

namespace pc {

namespace {

constexpr size_t kChildErrorKept = 4096;  // of what a program wrote on a standard error kept for it

class NullConsole : public Console {
   public:
    explicit NullConsole(CallerTest callers) : callers_(std::move(callers)) {}
    ~NullConsole() override {
        for (int fd : {capture_, null_})
            if (fd >= 0) ::close(fd);
    }

    void write_stdout(const char* bytes, size_t n) override {
        deliver_to_sysop(plain_text(bytes, n), {1, 2}, callers_);
    }
    void note(const std::string& line) override {
        deliver_to_sysop(plain_text(line.data(), line.size()) + "\n", {2, 1}, callers_);
    }
    void present(const ScreenState&) override {}
    int key_fd() const override { return -1; }
    void read_keys(Keyboard&) override {}
    void shutdown() override {}
    void emergency_restore() override {}
    void suspend() override {}
    void resume() override {}
    void redraw() override {}
    // Standard error when it is the sysop's; else a file kept for the
    // program, whose lines go where messages go once it has ended.
    int child_stderr_fd() override {
        if (!callers_ || !callers_(2)) return 2;
        if (capture_ < 0) capture_ = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (capture_ < 0) capture_ = ::memfd_create("stderr", MFD_CLOEXEC);
        if (capture_ >= 0 && ::ftruncate(capture_, 0) == 0) ::lseek(capture_, 0, SEEK_SET);
        if (capture_ >= 0) return capture_;
        // Nowhere to keep it: dropped, never the caller's.
        if (null_ < 0) null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return null_;
    }
    void child_done(const std::string& program) override {
        if (capture_ < 0) return;
        off_t size = ::lseek(capture_, 0, SEEK_END);
        if (size <= 0) return;
        // The end of what it wrote: its last words matter most.
        off_t from = size > off_t(kChildErrorKept) ? size - off_t(kChildErrorKept) : 0;
        std::string text(size_t(size - from), '\0');
        ssize_t got = ::pread(capture_, text.data(), text.size(), from);
        text.resize(got > 0 ? size_t(got) : 0);
        for_each_line(text, [&](const std::string& line) { to_fallback(program + ": " + line); });
        if (::ftruncate(capture_, 0) == 0) ::lseek(capture_, 0, SEEK_SET);
    }
    int child_terminal_fd() const override { return -1; }

   private:
    CallerTest callers_;
    int capture_ = -1;
    int null_ = -1;
};

}  // namespace

std::unique_ptr<Console> make_null_console(CallerTest callers) {
    return std::make_unique<NullConsole>(std::move(callers));
}

}  // namespace pc
