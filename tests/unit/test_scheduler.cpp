// The Auto scheduler: which event comes next, periods longer than the window
// timer allows, the tick-count wrap, the 30-s postponement while a query is
// busy, Reset Auto Timers and the countdown text.
#include <algorithm>
#include "base/text.h"
#include "tests/support/run_fixture.h"

namespace {
constexpr int64_t Second = 1000, Minute = 60 * Second, Hour = 60 * Minute, Day = 24 * Hour;

class SchedulerTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        serverList({"127.0.0.1"});
        timeProtocolPort = server.port();
    }

    static void autoSync(uint32_t every, uint32_t unit) {
        settings.autoSyncEnabled = 1;
        settings.autoSyncEvery = every;
        settings.autoSyncUnit = unit;
    }
    static void autoCheck(uint32_t every, uint32_t unit) {
        settings.autoCheckEnabled = 1;
        settings.autoCheckEvery = every;
        settings.autoCheckUnit = unit;
    }
    // Time passes as in a running program, whose status thread looks at the
    // tick count at least every 30 s.
    void advance(int64_t ms) {
        while (ms > 0) {
            int64_t step = std::min(ms, Day);
            clock.advanceMs(uint64_t(step));
            advanceAutoClock();
            ms -= step;
        }
    }
    static recording::Timer timer() { return recording::timer(TestWindow, AutoTimerId); }
    // Lets timer 10 run out and delivers it.
    void fire() {
        recording::Timer t = timer();
        ASSERT_TRUE(t.armed);
        advance(t.ms);
        autoTimer(TestWindow);
    }
    static bool runStarted() { return syncContext.runState.load() != RunIdle; }
    static void finishRun() {
        EXPECT_TRUE(waitForQueryEnd());
        endRun(TestWindow);
    }
    static std::string countdown() {
        char text[TextSize];
        autoCountdownText(text);
        return text;
    }

    // Every query gets the fake clock's time.
    TcpTestServer server{[this](int fd, int, int) { sendSeconds(fd, serverNow()); }};
};

struct CountdownCase {
    int64_t remaining;
    bool check;
    const char* text;
    bool secondsMarker;  // refreshed every pass
};

class CountdownText : public SchedulerTest, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(CountdownText, ShowsAtMostTwoUnits) {
    const CountdownCase& c = GetParam();
    if (c.check)
        autoCheck(3, 2);
    else
        autoSync(3, 2);
    scheduleAuto();
    advance(3 * Day - c.remaining);
    EXPECT_EQ(countdown(), c.text);
    EXPECT_EQ(autoMode.load(), (c.check ? 1 : 2) + (c.secondsMarker ? 10 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, CountdownText,
    ::testing::Values(CountdownCase{Day + Hour + Minute + Second, false, "1 Dys 1 Hrs", false},
                      CountdownCase{3 * Hour + 25 * Minute + 10 * Second, false, "3 Hrs 25 Mns", false},
                      CountdownCase{3 * Hour + 10 * Second, false, "3 Hrs 10 Scs until AutoSync", true},
                      CountdownCase{25 * Minute + 10 * Second, false, "25 Mns 10 Scs until AutoSync", true},
                      CountdownCase{2 * Day, false, "2 Dys until AutoSync", true},
                      CountdownCase{2 * Day + 5 * Minute, false, "2 Dys 5 Mns", false},
                      CountdownCase{45 * Second, false, "45 Scs until AutoSync", true},
                      CountdownCase{0, false, "0 Scs until AutoSync", true},
                      CountdownCase{-5 * Second, false, "0 Scs until AutoSync", true},
                      CountdownCase{45 * Second + 999, true, "45 Scs until AutoCheck", true},
                      CountdownCase{2 * Hour, true, "2 Hrs until AutoCheck", true}));

TEST_F(SchedulerTest, ResetStartsThePeriodAgainFromNow) {
    resetAutoTimers();  // nothing scheduled: nothing happens
    EXPECT_TRUE(recording::timerCalls(TestWindow).empty());

    autoSync(10, 0);
    scheduleAuto();
    advance(3 * Minute);
    resetAutoTimers();
    EXPECT_EQ(timer().ms, 600000u);
    EXPECT_EQ(countdown(), "10 Mns until AutoSync");
    advance(1);
    EXPECT_EQ(countdown(), "9 Mns 59 Scs until AutoSync");
}

TEST_F(SchedulerTest, HourlySyncAndTwoHourlyCheck) {
    autoSync(1, 1);
    autoCheck(2, 1);
    scheduleAuto();
    EXPECT_EQ(autoMode.load(), 2);
    EXPECT_EQ(timer().ms, uint32_t(Hour));

    fire();  // 1 h: the sync
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 1u);
    finishRun();
    // At 2 h both are due: the check goes first.
    EXPECT_EQ(autoMode.load(), 1);
    EXPECT_EQ(timer().ms, uint32_t(Hour));

    fire();  // 2 h: the check
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);
    ASSERT_TRUE(waitForQueryEnd());  // its result waits for the status thread
    EXPECT_EQ(autoMode.load(), 2);
    EXPECT_EQ(timer().ms, 0u);  // the sync is due as well

    fire();  // finds the check's query in progress: 30 s later
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);
    EXPECT_EQ(timer().ms, 30000u);
    EXPECT_EQ(countdown(), "30 Scs until AutoSync");
    finishRun();

    fire();  // 2 h 30 s: the sync
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 1u);
    finishRun();
    // Its next period counts from 2 h 30 s: due at 3 h 30 s, before the check at 4 h.
    EXPECT_EQ(autoMode.load(), 2);
    EXPECT_EQ(timer().ms, uint32_t(Hour));
}

struct LongPeriodCase {
    uint32_t days;
    int rearms;                 // times the timer fires before the event is due
    const char* afterFirstArm;  // the countdown once the first arm has run out
};

class LongPeriod : public SchedulerTest, public ::testing::WithParamInterface<LongPeriodCase> {};

TEST_P(LongPeriod, RearmsTheTimerUntilDue) {
    const LongPeriodCase& c = GetParam();
    autoSync(c.days, 2);
    scheduleAuto();
    EXPECT_EQ(countdown(), std::to_string(c.days) + " Dys until AutoSync");
    int64_t total = 0;
    for (int i = 0; i < c.rearms; ++i) {
        ASSERT_EQ(timer().ms, AutoTimerMaximum);
        total += timer().ms;
        fire();
        ASSERT_FALSE(runStarted()) << "re-arm " << i;
        if (i == 0) {
            EXPECT_EQ(countdown(), c.afterFirstArm);
        }
    }
    total += timer().ms;
    EXPECT_EQ(total, int64_t(c.days) * Day);
    fire();
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 1u);
    finishRun();
    EXPECT_EQ(countdown(), std::to_string(c.days) + " Dys until AutoSync");
}

// The timer's maximum is 24 days 20:31:23.647.
INSTANTIATE_TEST_SUITE_P(Scheduler, LongPeriod,
                         ::testing::Values(LongPeriodCase{30, 1, "5 Dys 3 Hrs"},
                                           LongPeriodCase{99, 3, "74 Dys 3 Hrs"}));

TEST_F(SchedulerTest, TheTickWrapDoesNotReorderEvents) {
    // The check is due 10 min before the tick count wraps, the sync 20 min after.
    clock.setTick(uint32_t(0x100000000ull - uint64_t(70 * Minute)));
    autoCheck(1, 1);
    autoSync(90, 0);
    scheduleAuto();
    EXPECT_EQ(autoMode.load(), 1);
    EXPECT_EQ(timer().ms, uint32_t(Hour));

    fire();
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);
    finishRun();
    EXPECT_EQ(autoMode.load(), 2);
    EXPECT_EQ(timer().ms, uint32_t(30 * Minute));

    fire();  // across the wrap
    EXPECT_LT(clock.tick(), uint32_t(Hour));
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 1u);
    finishRun();
    EXPECT_EQ(countdown(), "30 Mns until AutoCheck");
    EXPECT_EQ(timer().ms, uint32_t(30 * Minute));
}

TEST_F(SchedulerTest, AnEventBetweenTwoQueriesOfARunWaitsForThatRunAndLeavesItAlone) {
    autoCheck(10, 0);
    scheduleAuto();
    // A correction between two queries of its rotation: armed, no query.
    syncContext.runState.store(RunArmed);
    syncContext.correctAfterQuery.store(1);
    fire();
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 1u);
    EXPECT_EQ(syncContext.queryThreadHandle.load(), 0u);
    EXPECT_EQ(timer().ms, 30000u);  // not spent: tried again in 30 s
    EXPECT_EQ(countdown(), "30 Scs until AutoCheck");
    syncContext.runState.store(RunIdle);
    fire();
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);
    finishRun();
    EXPECT_EQ(timer().ms, uint32_t(10 * Minute));
}

TEST_F(SchedulerTest, RestartingOnePeriodKeepsTheOther) {
    autoSync(10, 0);
    autoCheck(25, 0);
    scheduleAuto();
    advance(5 * Minute);
    restartAutoPeriod(true);
    EXPECT_EQ(autoMode.load(), 0);
    EXPECT_FALSE(timer().armed);
    autoTimer(TestWindow);  // a late timer after the disarm does nothing
    EXPECT_FALSE(runStarted());
    scheduleAuto();
    EXPECT_EQ(autoMode.load(), 2);
    EXPECT_EQ(timer().ms, uint32_t(10 * Minute));
    advance(10 * Minute);
    autoTimer(TestWindow);
    finishRun();
    EXPECT_EQ(autoMode.load(), 1);  // the check keeps its start: due in 10 min
    EXPECT_EQ(timer().ms, uint32_t(10 * Minute));
}

TEST_F(SchedulerTest, ShowingTheWindowAgainForcesARefresh) {
    markAutoRefresh();
    EXPECT_EQ(autoMode.load(), 0);
    autoSync(3, 1);
    scheduleAuto();
    EXPECT_EQ(autoMode.load(), 2);
    markAutoRefresh();
    EXPECT_EQ(autoMode.load(), 12);
    EXPECT_EQ(countdown(), "3 Hrs until AutoSync");
    disarmAuto();
    char text[TextSize];
    EXPECT_FALSE(autoCountdownText(text));
    EXPECT_EQ(autoMode.load(), 0);
    EXPECT_FALSE(timer().armed);
}
}  // namespace
