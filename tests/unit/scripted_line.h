// A line whose far end is the test: bytes to give the door, bytes the door
// sent (with the virtual time each left), and modem lines set by hand.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "line.h"
#include "machine_fixture.h"
#include "serial.h"
#include "tdoor.h"

struct SentByte {
    int64_t ms;
    uint8_t byte;
};

class ScriptedLine : public pc::Line {
   public:
    explicit ScriptedLine(pc::Machine& m) : m_(m) {}

    std::deque<uint8_t> incoming;
    std::vector<SentByte> sent;
    pc::ModemLines lines{true, true, true, false};
    std::vector<std::pair<int64_t, bool>> dtr_changes;
    long rate = 0;
    int formats = 0;
    uint8_t format = 0;
    bool dtr = false;
    bool room = true;  // false: a caller who stops reading
    // Called when DTR changes, to play a modem.
    std::function<void(bool)> on_dtr;

    bool has_input() const override { return !incoming.empty(); }
    uint8_t take_input() override {
        uint8_t b = incoming.front();
        incoming.pop_front();
        return b;
    }
    bool can_output() const override { return room; }
    void output(uint8_t b) override { sent.push_back({m_.clock.now_ms(), b}); }
    void flush() override {}
    pc::ModemLines modem() override { return lines; }
    void set_dtr_rts(bool d, bool) override {
        if (d != dtr) {
            dtr = d;
            dtr_changes.push_back({m_.clock.now_ms(), d});
            if (on_dtr) on_dtr(d);
        }
    }
    void set_rate(long bps) override { rate = bps; }
    void set_format(uint8_t lcr) override {
        format = lcr;
        ++formats;
    }
    void drop_carrier() override { lines.dcd = false; }
    void close() override {}
    std::vector<pc::Watch*> watches() override { return {}; }

    std::string sent_text() const {
        std::string s;
        for (const SentByte& b : sent) s += char(b.byte);
        return s;
    }

   private:
    pc::Machine& m_;
};

// A fresh screen and a remote call at the given rate on COM1, connected to
// a scripted line, the port open.
inline ScriptedLine* scripted_call(int32_t rate) {
    fresh_screen();
    auto l = std::make_unique<ScriptedLine>(pc::machine());
    ScriptedLine* line = l.get();
    pc::machine().attach_line(0, std::move(l));
    open_call(rate);
    return line;
}
