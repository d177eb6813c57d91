// What happens while the door waits, as a script: steps taken in order at
// the machine's idle points, each when its moment has come - a time on the
// virtual clock, the nth idle point, or the door waiting with no key and no
// caller byte pending (one such step per wait, so that the door takes each
// before the next comes). A step gives sysop keys or caller bytes, or does
// anything else (looks at the screen, drops the carrier).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "idle_hook.h"
#include "machine_fixture.h"
#include "scripted_line.h"

class IdleScript {
   public:
    using Step = std::function<void()>;
    IdleScript() : start_ms_(pc::machine().clock.now_ms()) {}
    IdleScript(const IdleScript&) = delete;
    IdleScript& operator=(const IdleScript&) = delete;

    // ms after the script began.
    IdleScript& at(int64_t ms, Step s) { return add(Moment::Time, ms, std::move(s)); }
    // The nth idle point (1 is the first).
    IdleScript& at_idle(int n, Step s) { return add(Moment::Idle, n, std::move(s)); }
    // The door waits and nothing is pending for it (on line too, if given).
    IdleScript& when_waiting(Step s, const ScriptedLine* line = nullptr) {
        return add(Moment::Waiting, 0, std::move(s), line);
    }
    // Each key of text as its own step when the door waits.
    IdleScript& keys_when_waiting(const std::string& text) {
        for (unsigned char c : text) when_waiting(sysop_key(pc::key_for_char(c)));
        return *this;
    }

    int idles() const { return idles_; }
    bool done() const { return next_ == steps_.size(); }

    static Step sysop_key(uint16_t bios_key) {
        return [bios_key] { press(bios_key); };
    }
    static Step caller_bytes(ScriptedLine* line, std::string bytes) {
        return [line, bytes] {
            for (unsigned char c : bytes) line->incoming.push_back(c);
        };
    }

   private:
    enum class Moment { Time, Idle, Waiting };
    struct Entry {
        Moment moment;
        int64_t when;
        Step step;
        const ScriptedLine* line;
    };
    IdleScript& add(Moment m, int64_t when, Step s, const ScriptedLine* line = nullptr) {
        steps_.push_back({m, when, std::move(s), line});
        return *this;
    }
    bool due(const Entry& e) const {
        switch (e.moment) {
            case Moment::Time: return pc::machine().clock.now_ms() - start_ms_ >= e.when;
            case Moment::Idle: return idles_ >= e.when;
            case Moment::Waiting: return pc::machine().keyboard.empty() && !(e.line && e.line->has_input());
        }
        return false;
    }
    void idle() {
        ++idles_;
        while (next_ < steps_.size() && due(steps_[next_])) {
            Entry& e = steps_[next_++];
            e.step();
            if (e.moment == Moment::Waiting) break;
        }
    }

    int64_t start_ms_;
    IdleHook hook_{[this] { idle(); }};
    int idles_ = 0;
    size_t next_ = 0;
    std::vector<Entry> steps_;
};
