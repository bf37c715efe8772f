// Where the clocks' timer ticks: both clocks' seconds begin in the same half
// of its period, as far from each start as they can be, so both texts change
// in one wake; each still changes within 500 ms of its second's start.
#include <gtest/gtest.h>

#include <algorithm>

#include "sync/clock_phase.h"

namespace {
// Follows a timer whose ticks come 500 ms apart, unless the rule moves one,
// and counts the ticks that changed a text once the timer is in place.
struct Ticks {
    int changing = 0, seconds = 0;
    int longestLagMs = 0;  // from a second's start to the tick that shows it
    int moves = 0;
};
Ticks follow(int firstTickMs, int serverStartMs, bool server) {
    Ticks r;
    int t = firstTickMs, lastLocal = -1, lastServer = -1, counted = 0;
    for (int tick = 0; tick < 60; ++tick) {
        int local = t / 1000, serverT = t - serverStartMs, serverSecond = serverT / 1000;
        bool changed = false;
        if (local != lastLocal) {
            if (tick > 2) r.longestLagMs = std::max(r.longestLagMs, t % 1000);
            changed = true;
            lastLocal = local;
        }
        if (server && serverSecond != lastServer) {
            if (tick > 2) r.longestLagMs = std::max(r.longestLagMs, serverT % 1000);
            changed = true;
            lastServer = serverSecond;
        }
        if (tick == 4) counted = t;
        if (tick > 4 && changed) ++r.changing;
        uint32_t d = clockTickDelay(uint32_t(t % 1000), server ? uint32_t(serverT % 1000) : NoServerClock);
        if (d) ++r.moves;
        t += d ? int(d) : 500;
    }
    r.seconds = (t - counted) / 1000;
    return r;
}

TEST(ClockPhase, BothClocksChangeInOneTickAfterTheTimerMoves) {
    struct Case {
        int firstTick, serverStart;
        bool server;
    } cases[] = {
        {10, 0, false},  {260, 0, false}, {499, 0, false}, {0, 250, true},  {100, 440, true},
        {300, 700, true}, {10, 999, true}, {480, 1, true},  {250, 430, true}, {770, 570, true},
    };
    for (const Case& c : cases) {
        // The server clock's seconds begin serverStart ms after the local one's.
        Ticks r = follow(c.firstTick + 1000, c.serverStart, c.server);
        SCOPED_TRACE(testing::Message() << "first tick " << c.firstTick << ", server " << c.serverStart);
        EXPECT_LE(r.changing, r.seconds + 1);  // one tick a second changes both
        EXPECT_LT(r.longestLagMs, 500);
        EXPECT_LE(r.moves, 1);  // once in place it stays
    }
}

TEST(ClockPhase, TicksInPlaceOrWithNoBetterPlaceAreLeftAlone) {
    EXPECT_EQ(clockTickDelay(250, NoServerClock), 0u);  // a quarter second after each start
    EXPECT_EQ(clockTickDelay(750, NoServerClock), 0u);
    EXPECT_EQ(clockTickDelay(750 - 40, 750 - 40), 0u);  // the same second: one clock
    // The server's second begins 200 ms after the local's: ticks at 350 and 850.
    EXPECT_EQ(clockTickDelay(350, 150), 0u);
    EXPECT_EQ(clockTickDelay(850, 650), 0u);
    // Half a second apart, or nearly: every place of the ticks splits them.
    EXPECT_EQ(clockTickDelay(100, 600), 0u);
    EXPECT_EQ(clockTickDelay(100, 600 - 30), 0u);
    // Out of place: the next tick comes where it should be.
    EXPECT_EQ(clockTickDelay(0, NoServerClock), 250u);
    EXPECT_EQ(clockTickDelay(0, 800), 350u);  // the server's second 200 ms after: ticks at 350 and 850
    // Whatever the tick, its delay keeps both clocks within a second of ticks.
    for (uint32_t local = 0; local < 1000; local += 7)
        for (uint32_t server = 0; server < 1000; server += 13) {
            uint32_t d = clockTickDelay(local, server);
            EXPECT_TRUE(d == 0 || (d >= 250 && d <= 750)) << local << " " << server << " " << d;
        }
}
}  // namespace
