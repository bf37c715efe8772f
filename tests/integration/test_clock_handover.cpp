// The two clocks handed to the window's own timer while the status thread
// has nothing else to do, and taken back as soon as it has: the real status
// thread, its posted commands, and the window's clock pass.
#include <algorithm>
#include "storage/shared_access.h"
#include "sync/clock_phase.h"
#include "sync/correction.h"
#include "sync/scheduler.h"
#include "tests/support/run_fixture.h"

namespace {
class ClockHandover : public RunFixture {
protected:
    static std::vector<int> handovers() {
        std::vector<int> out;
        for (int id : recording::postedCommands(TestWindow))
            if (id == CMD_CLOCKS_TO_WINDOW || id == CMD_CLOCKS_TO_STATUS) out.push_back(id);
        return out;
    }
};

TEST_F(ClockHandover, AnIdleShownWindowGetsTheClocksUntilARunStarts) {
    serverList({"127.0.0.1"});
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow()); });
    timeProtocolPort = tcp.port();
    syncContext.statusHold.store(0);

    startBackground(TestWindow);
    ASSERT_TRUE(waitFor([] { return handovers() == std::vector<int>{CMD_CLOCKS_TO_WINDOW}; })) << handovers().size();
    // A run takes them back for its passes; once it has ended and its result's
    // hold has run out, they go to the window again.
    startRun(TestWindow);
    syncContext.wakeEvent.set();
    EXPECT_TRUE(waitFor([] { return handovers().size() >= 2; }));
    EXPECT_EQ(handovers()[1], CMD_CLOCKS_TO_STATUS);
    EXPECT_TRUE(waitFor([] { return status().rfind("Time Checked", 0) == 0; })) << status();
    endStatusThread();
}

TEST_F(ClockHandover, NotWhileSomethingElseNeedsThePasses) {
    struct {
        const char* name;
        int32_t windowMode, hold, mode;
        uint32_t timeServer;
    } cases[] = {
        {"a status hold", 0, 5, 0, 0},
        {"a countdown", 0, 0, 1, 0},
        {"the time server", 0, 0, 0, 1},
        {"minimised", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        recording::clear();
        windowMode.store(c.windowMode);
        syncContext.statusHold.store(c.hold);
        autoMode.store(c.mode);
        settings.timeServerEnabled = c.timeServer;
        syncContext.phase.store(0);
        ThreadHandle h = startThread(StatusThread, reinterpret_cast<void*>(TestWindow));
        ASSERT_NE(h, 0u);
        closeThreadHandle(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(handovers().empty()) << c.name;
        autoMode.store(0);
        store(settings.timeServerEnabled, 0u);
        endStatusThread();
    }
    windowMode.store(0);
}

TEST_F(ClockHandover, TheWindowsPassShowsBothClocksOnlyWhenShown) {
    windowMode.store(1);
    windowClockPass(TestWindow);
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).history.size(), 0u);
    windowMode.store(0);
    windowClockPass(TestWindow);
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).text, "12:00:00 PM\r\nWednesday, May 01, 2024");
    windowClockPass(TestWindow);
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).history.size(), 1u);  // the same second: not sent again
}

// The pass tells the window where its timer should tick: from the local
// clock's place in its second and the server clock's.
TEST_F(ClockHandover, TheWindowsPassPlacesItsTimerByBothClocks) {
    windowMode.store(0);
    syncContext.lastSyncShown.store(0);
    // The local clock alone, at the beginning of its second: just after it.
    EXPECT_EQ(windowClockPass(TestWindow), ClockTickMarginMs);
    clock.advanceMs(ClockTickMarginMs);
    EXPECT_EQ(windowClockPass(TestWindow), 0u);
    // A reading 150 ms behind the local clock: its seconds begin 150 ms after
    // the local clock's, and the tick goes just after that.
    showServerReading(clock.now() - 150 * 10000, clock.tick());
    EXPECT_EQ(windowClockPass(TestWindow), 150u);
    clock.advanceMs(150);
    EXPECT_EQ(windowClockPass(TestWindow), 0u);
    clock.advanceMs(ClockTickMs);
    EXPECT_EQ(windowClockPass(TestWindow), 0u);
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).text, "12:00:01 PM\r\nWednesday, May 01, 2024");
    EXPECT_EQ(control(IDC_SERVER_CLOCK).text, "12:00:01 PM\r\nWednesday, May 01, 2024");
    syncContext.lastSyncShown.store(0);
}
}  // namespace
