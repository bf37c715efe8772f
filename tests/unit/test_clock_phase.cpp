// Where the clocks' timer ticks: once a second, just after the later of the
// two clocks' seconds has begun, so both texts change in one wake, none is
// ever skipped or shown twice, and none waits more than about half a second.
#include <gtest/gtest.h>

#include <algorithm>

#include "sync/clock_phase.h"

namespace {
// Follows the timer the rule drives (a second's pace unless it moves a
// tick) from a first tick on, with tick-to-tick jitter, and counts what a
// user and the machine would see.
struct Ticks {
    int ticks = 0, seconds = 0;
    int longestLagMs = 0;  // from a second's beginning to the tick that shows it
    int skipped = 0;       // seconds a clock never showed
    int moves = 0;
};
Ticks follow(int firstTickMs, int serverStartMs, bool server, int jitterMs = 0) {
    Ticks r;
    int t = firstTickMs, lastLocal = -1, lastServer = -1, counted = 0;
    for (int tick = 0; tick < 60; ++tick) {
        int local = t / 1000, serverT = t - serverStartMs, serverSecond = serverT / 1000;
        if (tick > 2) {
            if (local != lastLocal) r.longestLagMs = std::max(r.longestLagMs, t % 1000);
            if (server && serverSecond != lastServer) r.longestLagMs = std::max(r.longestLagMs, serverT % 1000);
            r.skipped += std::max(0, local - lastLocal - 1) + (server ? std::max(0, serverSecond - lastServer - 1) : 0);
        }
        lastLocal = local;
        lastServer = serverSecond;
        if (tick == 3) counted = t;
        if (tick > 3) ++r.ticks;
        uint32_t d = clockTickDelay(uint32_t(t % 1000), server ? uint32_t(serverT % 1000) : NoServerClock);
        if (d && tick > 2) ++r.moves;
        // A timer comes late by up to the jitter, never early.
        t += int(d ? d : ClockTickMs) + (tick % 3 == 0 ? jitterMs : 0);
    }
    r.seconds = (t - counted) / 1000;
    return r;
}

TEST(ClockPhase, OneTickASecondShowsBothClocksWithinHalfASecond) {
    struct Case {
        int firstTick, serverStart;
        bool server;
        int jitter;
    } cases[] = {
        {10, 0, false, 0},   {999, 0, false, 5},  {500, 0, false, 0},  {0, 250, true, 0},  {100, 440, true, 5},
        {300, 700, true, 0}, {10, 999, true, 5},  {480, 1, true, 0},   {250, 500, true, 0}, {770, 570, true, 5},
        {0, 501, true, 5},   {600, 499, true, 15},
    };
    for (const Case& c : cases) {
        // The server clock's seconds begin serverStart ms after the local one's.
        Ticks r = follow(c.firstTick + 1000, c.serverStart, c.server, c.jitter);
        SCOPED_TRACE(testing::Message() << "first tick " << c.firstTick << ", server " << c.serverStart
                                        << ", jitter " << c.jitter);
        EXPECT_LE(r.ticks, r.seconds + 1 + r.moves);  // one a second, and the few that put it back
        EXPECT_EQ(r.skipped, 0);
        EXPECT_LE(r.longestLagMs, int(500 + ClockTickMarginMs + ClockTickToleranceMs) + c.jitter);
        EXPECT_LE(r.moves, c.jitter ? 20 : 0);  // in place from the first tick on, and back from a late one
    }
}

TEST(ClockPhase, WhereTheTickGoes) {
    const uint32_t m = ClockTickMarginMs;
    // In place, or near enough: left alone.
    EXPECT_EQ(clockTickDelay(m, NoServerClock), 0u);
    EXPECT_EQ(clockTickDelay(m + 15, NoServerClock), 0u);
    EXPECT_EQ(clockTickDelay(m, m), 0u);  // the two clocks' seconds begin together
    // The server's second begins 200 ms after the local's: the tick after it.
    EXPECT_EQ(clockTickDelay(200 + m, m), 0u);
    // ... or 200 ms before it: the local clock's is the later beginning.
    EXPECT_EQ(clockTickDelay(m, 200 + m), 0u);
    // Out of place: the next tick comes at its place, within a second.
    EXPECT_EQ(clockTickDelay(0, NoServerClock), m);
    EXPECT_EQ(clockTickDelay(500, NoServerClock), 500 + m);
    EXPECT_EQ(clockTickDelay(100, 900), 100 + m);  // server 200 ms after: its second begins 100 ms from now
    for (uint32_t local = 0; local < 1000; local += 7)
        for (uint32_t server = 0; server < 1000; server += 13)
            EXPECT_LT(clockTickDelay(local, server), 1000u) << local << " " << server;
}
}  // namespace
