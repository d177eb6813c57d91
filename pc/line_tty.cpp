// A serial device: raw mode, rate and format from the UART, DTR and RTS to
// the modem, DCD and CTS from it. Closed without dropping DTR, so the modem
// keeps the call for the BBS.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line_stream.h"

namespace pc {

namespace {

struct Speed {
    long bps;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

class TtyLine : public StreamLine {
   public:
    // A device handed over open (adopted) is the BBS's: its modes are
    // given back as they were. One the door opened keeps HUPCL off, so that
    // its closing never drops DTR.
    TtyLine(int fd, bool adopted) : StreamLine(fd, fd, false), adopted_(adopted) {
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            saved_ = t;
            have_saved_ = true;
            cfmakeraw(&t);
            t.c_cflag |= CREAD | CRTSCTS;
            t.c_cflag &= ~(HUPCL | CLOCAL);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSANOW, &t);
        }
        int bits = 0;
        has_modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
    }

    ~TtyLine() override { give_back(); }

    void close() override {
        flush();
        give_back();  // while the device is still open
        StreamLine::close();
    }

    bool modem_lines_unwatched() const override { return has_modem_lines_; }

    ModemLines modem() override {
        ModemLines m;
        int bits = 0;
        if (in_fd_ < 0) return m;
        // A device without modem lines (a pseudo-terminal, some adapters):
        // the call lasts until the far end closes, as on a plain descriptor.
        if (ioctl(in_fd_, TIOCMGET, &bits) != 0) return StreamLine::modem();
        m.dcd = carrier_ && (bits & TIOCM_CAR);
        m.cts = bits & TIOCM_CTS;
        m.dsr = bits & TIOCM_DSR;
        m.ri = bits & TIOCM_RNG;
        return m;
    }

    void set_dtr_rts(bool dtr, bool rts) override {
        if (in_fd_ < 0) return;
        int dtr_bit = TIOCM_DTR, rts_bit = TIOCM_RTS;
        ioctl(in_fd_, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
        ioctl(in_fd_, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
    }

    void set_rate(long bps) override {
        termios t{};
        if (in_fd_ < 0 || tcgetattr(in_fd_, &t) != 0) return;
        for (const Speed& s : kSpeeds)
            if (s.bps == bps) {
                cfsetispeed(&t, s.code);
                cfsetospeed(&t, s.code);
                tcsetattr(in_fd_, TCSANOW, &t);
                return;
            }
    }

    void set_format(uint8_t lcr) override {
        termios t{};
        if (in_fd_ < 0 || tcgetattr(in_fd_, &t) != 0) return;
        static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
        t.c_cflag = (t.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | kSizes[lcr & 3];
        if (lcr & 0x04) t.c_cflag |= CSTOPB;
        if (lcr & 0x08) t.c_cflag |= PARENB;
        if ((lcr & 0x18) == 0x08) t.c_cflag |= PARODD;
        tcsetattr(in_fd_, TCSANOW, &t);
    }

   private:
    void give_back() {
        if (!have_saved_ || in_fd_ < 0) return;
        have_saved_ = false;
        termios t = saved_;
        if (!adopted_) t.c_cflag &= ~HUPCL;
        // At once: a modem holding CTS low must not hold the door's exit;
        // what is still queued was processed when it was written.
        tcsetattr(in_fd_, TCSANOW, &t);
    }

    bool has_modem_lines_ = false;
    bool adopted_;
    bool have_saved_ = false;
    termios saved_{};
};

}  // namespace

std::unique_ptr<Line> adopt_tty_line(int fd) { return std::make_unique<TtyLine>(fd, true); }

std::unique_ptr<Line> open_tty_line(const std::string& variable, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw SettingError(variable, "cannot open " + path + ": " + std::strerror(errno));
    return std::make_unique<TtyLine>(fd, false);
}

}  // namespace pc
