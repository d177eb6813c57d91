// Time: real, or virtual for tests. Virtual time stands still while the
// program works and jumps to the next deadline whenever it waits idle.
#pragma once

#include <cstdint>

namespace pc {

class Clock {
   public:
    // Real clock.
    Clock();
    // Virtual clock starting today at the given second of the day (or at the
    // real time of day when negative).
    static Clock virtual_at(int second_of_day);

    bool is_virtual() const { return virtual_; }
    int64_t now_ms() const;       // milliseconds since the epoch
    void advance_to(int64_t ms);  // virtual only; never goes back
    int64_t boot_ms() const { return boot_ms_; }

    // Local time of day and date.
    struct Local {
        int year, month, day, hour, minute, second, hundredths;
        int64_t ms_of_day;
    };
    Local local() const;
    Local local_at(int64_t ms) const;

    // BIOS ticks (1193180 / 65536 per second) since midnight, and the
    // epoch millisecond at which the next one begins.
    uint32_t ticks_since_midnight() const;
    int64_t next_tick_ms() const;
    // Program clock: ticks since start.
    long program_ticks() const;

   private:
    int64_t ms_of_day(int64_t ms) const;

    bool virtual_ = false;
    // The tick last worked out, and the epoch ms at which it began and ends:
    // while the coarse clock is surely inside, a read costs no precise clock.
    mutable uint32_t tick_ = 0;
    mutable int64_t tick_from_ms_ = 0, tick_until_ms_ = 0;
    mutable int64_t midnight_ms_ = 0;
    mutable int64_t midnight_checked_until_ = 0;
    int64_t virtual_ms_ = 0;
    int64_t boot_ms_ = 0;
};

}  // namespace pc
