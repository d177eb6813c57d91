#include "clock.h"

#include <ctime>

namespace pc {

namespace {
constexpr int64_t kTickNumer = 1193180;       // PIT input clock
constexpr int64_t kTickDenom = 65536 * 1000;  // per millisecond

int64_t local_midnight_ms(int64_t ms) {
    time_t secs = time_t(ms / 1000);
    tm parts{};
    localtime_r(&secs, &parts);
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    parts.tm_isdst = -1;
    return int64_t(mktime(&parts)) * 1000;
}
}  // namespace

// The coarse clocks are no use here: on a tickless or virtual host they lag
// the precise one by several times their stated resolution (22 ms against
// 4 ms measured), so they cannot tell that a tick has not yet ended.
int64_t Clock::host_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Clock::Clock(RealTime source) : source_(source), boot_ms_(source()) {}

Clock Clock::virtual_at(int second_of_day) {
    Clock c;
    c.virtual_ = true;
    int64_t now = host_now_ms();
    c.virtual_ms_ = second_of_day < 0 ? now : local_midnight_ms(now) + int64_t(second_of_day) * 1000;
    c.boot_ms_ = c.virtual_ms_;
    return c;
}

int64_t Clock::now_ms() const { return virtual_ ? virtual_ms_ : source_(); }

void Clock::advance_to(int64_t ms) {
    if (virtual_ && ms > virtual_ms_) virtual_ms_ = ms;
}

Clock::Local Clock::local() const {
    int64_t ms = now_ms();
    return local_at(ms);
}

Clock::Local Clock::local_at(int64_t ms) const {
    time_t secs = time_t(ms / 1000);
    tm parts{};
    localtime_r(&secs, &parts);
    Local l{};
    l.year = parts.tm_year + 1900;
    l.month = parts.tm_mon + 1;
    l.day = parts.tm_mday;
    l.hour = parts.tm_hour;
    l.minute = parts.tm_min;
    l.second = parts.tm_sec;
    l.hundredths = int((ms % 1000) / 10);
    l.ms_of_day = (int64_t(l.hour) * 3600 + l.minute * 60 + l.second) * 1000 + ms % 1000;
    return l;
}

int64_t Clock::ms_of_day(int64_t ms) const {
    // The local midnight is worked out again at most once a minute.
    if (ms < midnight_ms_ || ms >= midnight_checked_until_) {
        Local l = local_at(ms);
        midnight_ms_ = ms - l.ms_of_day;
        midnight_checked_until_ = ms + 60000;
    }
    int64_t of_day = ms - midnight_ms_;
    return of_day < 86400000 ? of_day : local_at(ms).ms_of_day;
}

uint32_t Clock::ticks_since_midnight() const { return uint32_t(ms_of_day(now_ms()) * kTickNumer / kTickDenom); }

int64_t Clock::next_tick_ms() const {
    int64_t now = now_ms();
    int64_t of_day = ms_of_day(now);
    int64_t tick = of_day * kTickNumer / kTickDenom + 1;
    int64_t at = (tick * kTickDenom + kTickNumer - 1) / kTickNumer;  // first ms of that tick
    return now + (at - of_day);
}

long Clock::program_ticks() const { return long((now_ms() - boot_ms_) * kTickNumer / kTickDenom); }

}  // namespace pc
