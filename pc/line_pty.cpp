// A pseudo-terminal whose slave is linked at a path, so that a serial
// terminal program can be the caller. The call starts when the far end opens
// the slave and ends when it closes it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "line_stream.h"

namespace pc {

namespace {

struct Speed {
    long bps;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                             {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

class PtyLine : public StreamLine {
   public:
    PtyLine(DeviceHost& m, int master, std::string link, Charset charset)
        : StreamLine(-1, -1, false, charset), m_(m), master_(master), link_(std::move(link)) {}
    ~PtyLine() override { ::unlink(link_.c_str()); }

    void open() override {
        if (opened_) return;
        opened_ = true;
        m_.flush();
        // Nobody on the slave side shows as a hang-up on the master, and its
        // end as no event at all: the machine's wait looks again every so
        // often (slave_watch_) until a terminal program is there, or a
        // signal drops the carrier.
        waiting_ = true;
        slave_there_ = slave_open();
        while (carrier_ && !slave_there_) m_.wait_for(kNoDeadline, "waiting for the terminal program");
        waiting_ = false;
        begin(master_, master_);
        StreamLine::open();
    }

    std::vector<Watch*> watches() override {
        std::vector<Watch*> w = StreamLine::watches();
        w.push_back(&slave_watch_);
        return w;
    }

    ModemLines modem() override {
        if (!opened_) return {};
        return StreamLine::modem();
    }

    void set_rate(long bps) override {
        termios t{};
        if (tcgetattr(master_, &t) != 0) return;
        for (const Speed& s : kSpeeds)
            if (s.bps == bps) {
                cfsetispeed(&t, s.code);
                cfsetospeed(&t, s.code);
                tcsetattr(master_, TCSANOW, &t);
            }
    }

    void close() override {
        StreamLine::close();
        ::unlink(link_.c_str());
    }

   private:
    static constexpr int kLookMs = 100;  // on the host's clock: the far end is a real program

    bool slave_open() const {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 0);
        return !(p.revents & POLLHUP);
    }

    class SlaveWatch : public Watch {
       public:
        explicit SlaveWatch(PtyLine& line) : line_(line) {}
        int fd() const override { return -1; }
        short events() const override { return 0; }
        void ready(short) override {}
        int due_in_ms() const override {
            if (!line_.waiting_ || line_.slave_there_) return -1;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - Clock::now()).count();
            return left > 0 ? int(left) : 0;
        }
        bool due() override {
            next_ = Clock::now() + std::chrono::milliseconds(kLookMs);
            line_.slave_there_ = line_.slave_open();
            return line_.slave_there_;
        }

       private:
        using Clock = std::chrono::steady_clock;
        PtyLine& line_;
        Clock::time_point next_ = Clock::now();
    };

    DeviceHost& m_;
    int master_;
    std::string link_;
    bool opened_ = false;
    bool waiting_ = false;      // in open, for the terminal program
    bool slave_there_ = false;  // the last look found it
    SlaveWatch slave_watch_{*this};
};

}  // namespace

std::unique_ptr<Line> open_pty_line(DeviceHost& m, const std::string& variable, const std::string& link,
                                    Charset charset) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw SettingError(variable, std::string("no pseudo-terminal: ") + std::strerror(errno));
    termios t{};
    if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    // The link is the door's to make and remove: anything else already
    // there is the sysop's, and stays.
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        char target[256] = {0};
        ssize_t n = S_ISLNK(st.st_mode) ? ::readlink(link.c_str(), target, sizeof target - 1) : -1;
        if (n <= 0 || std::strncmp(target, "/dev/pts/", 9) != 0) {
            ::close(master);
            throw SettingError(variable, link + " exists and is not a pseudo-terminal link the door made");
        }
    }
    const char* slave = ptsname(master);
    // Opening the slave once and closing it makes the master show a hang-up
    // until a terminal program opens it: only then does the door's first
    // byte go out, into a slave already raw.
    if (slave) {
        int fd = ::open(slave, O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            termios st{};
            if (tcgetattr(fd, &st) == 0) {
                cfmakeraw(&st);
                tcsetattr(fd, TCSANOW, &st);
            }
            ::close(fd);
        }
    }
    ::unlink(link.c_str());
    if (!slave || ::symlink(slave, link.c_str()) != 0) {
        ::close(master);
        throw SettingError(variable, "cannot link " + link + ": " + std::strerror(errno));
    }
    return std::make_unique<PtyLine>(m, master, link, charset);
}

}  // namespace pc
