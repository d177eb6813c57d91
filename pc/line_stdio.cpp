// The door's standard input and output as the caller's line. On a terminal
// device (a BBS that runs its doors on a pseudo-terminal) the device is put
// in raw mode without echo, so that each key arrives at once and nothing is
// echoed twice, and is given back as it was when the line closes.
#include <termios.h>
#include <unistd.h>

#include "line_stream.h"

namespace pc {

namespace {

class StdioLine : public StreamLine {
   public:
    StdioLine(bool telnet, Charset charset) : StreamLine(0, 1, telnet, charset) {
        if (::isatty(0) && tcgetattr(0, &saved_) == 0) {
            termios raw = saved_;
            cfmakeraw(&raw);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            raw_ = tcsetattr(0, TCSANOW, &raw) == 0;
        }
    }
    ~StdioLine() override { give_back(); }

    void close() override {
        flush();
        give_back();  // while standard input is still open
        StreamLine::close();
    }

   private:
    void give_back() {
        if (raw_) tcsetattr(0, TCSADRAIN, &saved_);
        raw_ = false;
    }
    termios saved_{};
    bool raw_ = false;
};

}  // namespace

std::unique_ptr<Line> open_stdio_line(bool telnet, Charset charset) {
    return std::make_unique<StdioLine>(telnet, charset);
}

}  // namespace pc
