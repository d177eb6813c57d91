// A line over descriptors: bytes read only while there is room for them
// (the rest waits in the operating system), output queued and written when
// the machine flushes, carrier until the far end closes; optionally telnet.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <string>

#include "line.h"

struct telnet_t;

namespace pc {

// A TCP line's address as the sysop writes it: HOST:PORT, an IPv6 address in
// brackets.
inline std::string address_text(const std::string& host, const std::string& port) {
    return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

class StreamLine : public Line {
   public:
    StreamLine(int in_fd, int out_fd, bool telnet, Charset charset = Charset::Cp437);
    ~StreamLine() override;

    void open() override;
    bool announces_input() const override { return true; }
    bool has_input() const override { return !input_.empty(); }
    uint8_t take_input() override;
    bool can_output() const override { return out_.size() < kOutputCapacity; }
    void output(uint8_t byte) override;
    void flush() override;
    ModemLines modem() override;
    void set_dtr_rts(bool, bool) override {}
    void set_rate(long) override {}
    void set_format(uint8_t) override {}
    void drop_carrier() override { carrier_ = false; }
    void set_transparent(bool on) override { transparent_ = on; }
    void plain_terminal() override;
    void close() override;
    std::vector<Watch*> watches() override;
    std::vector<int> descriptors() const override { return {in_fd_, out_fd_}; }
    std::string peer() const override;
    bool speaks_utf8() const override { return utf8_; }
    bool window(int& rows, int& cols, int wait_ms) override;
    bool measured_window(int& rows, int& cols) const override;

    // Called by the telnet layer.
    void received(const char* data, size_t n);
    void told_window(int rows, int cols) { told_ = {rows, cols}; }
    void to_wire(const char* data, size_t n) { out_.append(data, n); }

   protected:
    static constexpr size_t kInputCapacity = 256;
    // What the probe keeps of the caller's bytes while it looks for its
    // answer among them.
    static constexpr size_t kProbeCapacity = 4096;
    static constexpr size_t kOutputCapacity = 16384;

    // Takes the descriptors (for lines that get them late) and starts the
    // telnet negotiation when the line speaks telnet.
    void begin(int in_fd, int out_fd);
    void fill();  // reads what there is room for
    // What came off the wire, before telnet: a line with a protocol of its
    // own in the stream takes it out here.
    virtual void from_wire(const char* data, size_t n);
    size_t room() const;
    void lost() { carrier_ = false; }
    bool eof() const { return eof_; }

    int in_fd_, out_fd_;
    bool carrier_ = true;
    bool negotiated_ = false;

   private:
    class FdWatch : public Watch {
       public:
        FdWatch(StreamLine& line, bool input) : line_(line), input_(input) {}
        int fd() const override { return input_ ? line_.in_fd_ : line_.out_fd_; }
        short events() const override;
        void ready(short revents) override;

       private:
        StreamLine& line_;
        bool input_;
    };

    // Bytes from the caller after telnet: line ends folded, UTF-8 decoded,
    // the answer to the character-set probe taken out.
    void take(uint8_t b);
    void keep(uint8_t b);
    void probe_charset();
    void look_for_answer(uint8_t b);  // a byte that came during the probe
    void late_answer_ends();          // input that ends with a whole answer loses it
    // One byte to the wire (through telnet): on the path of every byte.
    void put(uint8_t byte) {
        if (telnet_) put_through_telnet(byte);
        else out_.push_back(char(byte));
    }
    void put_through_telnet(uint8_t byte);

    std::deque<uint8_t> input_;
    std::string out_;
    bool eof_ = false;
    bool after_cr_ = false;
    Charset charset_;
    bool utf8_ = false;
    bool transparent_ = false;
    char32_t code_ = 0;        // a UTF-8 character being decoded
    int code_left_ = 0;        // its continuation bytes still to come
    char32_t code_min_ = 0;    // the least code point its length may encode
    bool probing_ = false;     // the probe's window: bytes are held as they came
    std::string held_;         // the caller's bytes of the window, the answer taken out
    std::string answer_text_;  // what may be the start of an answer
    struct Position {
        int row = 0, col = 0;
    };
    Position answer_[2];  // the probe's answers: where its character left the cursor, the screen's corner
    int answers_ = 0;     // how many have come
    Position measured_;   // the screen the probe measured; 0 rows: none
    Position told_;       // the window telnet's NAWS told last; 0 rows: none
    static constexpr int64_t kLateAnswerMs = 5000;
    int64_t late_until_ms_ = INT64_MIN;  // on the machine's clock
    bool telnet_wanted_;
    telnet_t* telnet_ = nullptr;
    FdWatch in_watch_{*this, true};
    FdWatch out_watch_{*this, false};
};

}  // namespace pc
