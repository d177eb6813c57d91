// Time: real, or virtual for tests. Virtual time stands still while the
// program works and jumps to the next deadline whenever it waits idle.
#pragma once

#include <cstdint>

namespace pc {

class Clock {
   public:
    // Where real time comes from: epoch milliseconds, read when asked (the
    // host's precise clock; tests give their own).
    using RealTime = int64_t (*)();
    static int64_t host_now_ms();

    // Real clock.
    explicit Clock(RealTime source = host_now_ms);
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
    // epoch millisecond at which the next one begins. Worked out from the
    // precise clock at every look, so that a program that watches the count
    // sees each tick as it begins, however its looks fall.
    uint32_t ticks_since_midnight() const;
    int64_t next_tick_ms() const;
    // Program clock: ticks since start.
    long program_ticks() const;

   private:
    int64_t ms_of_day(int64_t ms) const;

    bool virtual_ = false;
    RealTime source_;
    mutable int64_t midnight_ms_ = 0;
    mutable int64_t midnight_checked_until_ = 0;
    int64_t virtual_ms_ = 0;
    int64_t boot_ms_ = 0;
};

}  // namespace pc
