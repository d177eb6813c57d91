// The BIOS tick count on the real clock: a program that watches it sees
// every tick as it begins, however its looks fall and whatever the host's
// cheap clocks say.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "clock.h"

namespace {

int64_t g_now_ms = 0;  // the host's precise time, as the test sets it
int64_t fake_now() { return g_now_ms; }

// The first millisecond of tick t after midnight.
int64_t tick_start(int64_t midnight_ms, int64_t t) { return midnight_ms + (t * 65536000 + 1193179) / 1193180; }

TEST(Clock, TheTickCountAdvancesOncePerTickHoweverTheLooksFall) {
    // Noon today in local time (the count is from local midnight).
    pc::Clock probe = pc::Clock::virtual_at(12 * 3600);
    int64_t midnight = probe.now_ms() - 12 * 3600 * 1000LL;
    const int64_t first = 12 * 3600 * 1193180LL / 65536;  // the tick under way at noon
    g_now_ms = tick_start(midnight, first + 1);
    pc::Clock clock(fake_now);
    // Looks at the start of each tick (where a host's coarse clock still
    // shows the last one: 22 ms behind, measured), a moment later, mid-way
    // and at its end; then looks one, two and three ticks apart.
    // clang-format off
    const struct { int64_t ticks_between; std::vector<int64_t> offsets_ms; } patterns[] = {
        {1, {0}}, {1, {0, 1, 2}}, {1, {0, 21, 27, 54}}, {1, {54}}, {2, {0}}, {3, {1, 30}},
    };
    // clang-format on
    int64_t t = first + 1;
    for (const auto& p : patterns) {
        for (int i = 0; i < 300; ++i, t += p.ticks_between)
            for (int64_t off : p.offsets_ms) {
                int64_t at = tick_start(midnight, t) + off;
                if (at >= tick_start(midnight, t + 1)) at = tick_start(midnight, t + 1) - 1;
                g_now_ms = at;
                ASSERT_EQ(clock.ticks_since_midnight(), uint32_t(t)) << "tick " << t << " +" << off << " ms";
                EXPECT_EQ(clock.next_tick_ms(), tick_start(midnight, t + 1));
            }
    }
}

}  // namespace
