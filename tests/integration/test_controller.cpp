// The sync controller and the status thread against real query threads and
// loopback servers: progress texts, the time-out, rotation with protocol
// Auto, averaging, result handling, the idle refresh, the service's start
// line and AutoSync, and the thread itself from start to shutdown.
#include <algorithm>
#include <atomic>
#include "base/text.h"
#include "platform/time_convert.h"
#include "tests/support/run_fixture.h"

namespace {
class ControllerTest : public RunFixture {
protected:
    // The text of the log's last line, after its time and date.
    std::string lastLogLine() const {
        std::string log = readFile("dLog.txt");
        if (log.size() < 2) return "";
        size_t end = log.rfind("\r\n", log.size() - 3);
        std::string line = log.substr(end == std::string::npos ? 0 : end + 2);
        line = line.substr(0, line.size() - 2);
        return line.size() > 47 ? line.substr(47) : "";
    }
    bool logHas(const std::string& text) const { return readFile("dLog.txt").find(text) != std::string::npos; }

    // Starts a run and takes it to its end, one pass after each query; names
    // every query by its protocol (the server that was reached) and server.
    std::vector<std::string> queriesOfRun(const UdpTestServer* udp, const TcpTestServer& tcp) {
        std::vector<std::string> asked;
        int udpSeen = udp ? udp->requests() : 0, tcpSeen = tcp.connections();
        startRun(TestWindow);
        for (int n = 0; n < 200 && syncContext.runState.load() != RunIdle; ++n) {
            EXPECT_TRUE(waitForQueryEnd());
            int u = udp ? udp->requests() : 0, t = tcp.connections();
            if (u != udpSeen || t != tcpSeen) asked.push_back((u != udpSeen ? "RFC-2030 " : "RFC-868 ") +
                                                              std::string(syncContext.serverName));
            udpSeen = u;
            tcpSeen = t;
            pass();
        }
        return asked;
    }
};

struct TimeOutCase {
    uint32_t defaultServerOnly;
    bool rotationGoesOn;
};

class TimeOut : public ControllerTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(TimeOut, ComesAfterSyncTimeoutTimesTenPassesFromTheFirstText) {
    serverList({"127.0.0.1", "localhost"});
    settings.syncTimeout = 5;
    settings.defaultServerOnly = GetParam().defaultServerOnly;
    TcpTestServer* self = nullptr;
    TcpTestServer server([&self](int fd, int, int) { staySilent(fd, *self); });
    self = &server;
    timeProtocolPort = server.port();

    startRun(TestWindow);
    EXPECT_EQ(control(IDC_CHECK).text, "Abort");
    EXPECT_EQ(control(IDC_CHECK).tip, "Cancel Zentick operation");
    EXPECT_FALSE(control(IDC_CORRECT).enabled);
    EXPECT_FALSE(control(IDC_OPTIONS).enabled);
    ASSERT_TRUE(waitForPhase(4));

    // One text per pass, each once its phase has been reached; the reply
    // never comes, so "Converting..." never shows.
    const struct {
        const char* text;
        int32_t shownPhase;
    } steps[] = {{"Initialising...", 1},
                 {"Creating Socket...", 2},
                 {"Looking for server at 127.0.0.1", 3},
                 {"Waiting for reply from 127.0.0.1", 4}};
    for (const auto& s : steps) {
        statusPass(TestWindow);
        EXPECT_EQ(status(), s.text);
        EXPECT_EQ(syncContext.shownPhase.load(), s.shownPhase);
    }
    size_t shown = statusHistory().size();
    for (int n = 5; n <= 50; ++n) statusPass(TestWindow);
    EXPECT_EQ(statusHistory().size(), shown);

    statusPass(TestWindow);  // the 50th pass after the first text
    std::vector<std::string> h = statusHistory();
    ASSERT_EQ(h.size(), shown + 2);
    EXPECT_EQ(h[shown], "Time out on127.0.0.1");
    EXPECT_EQ(h[shown + 1], "Unable to sync from127.0.0.1");
    if (GetParam().rotationGoesOn) {
        EXPECT_EQ(settings.abortRequested, 0u);
        EXPECT_NE(syncContext.runState.load(), RunIdle);
        EXPECT_TRUE(waitFor([&] { return server.connections() == 2; }));
    } else {
        EXPECT_EQ(settings.abortRequested, 1u);
        EXPECT_EQ(syncContext.runState.load(), RunIdle);
        EXPECT_EQ(control(IDC_CHECK).text, "Check");
        EXPECT_TRUE(control(IDC_OPTIONS).enabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Controller, TimeOut, ::testing::Values(TimeOutCase{0, true}, TimeOutCase{1, false}));

struct ResultCase {
    uint32_t correct;
    bool refused;
    const char* head;
    size_t clockSets;
};

class Result : public ControllerTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(Result, ComesInThePassAfterConverting) {
    const ResultCase& r = GetParam();
    serverList({"127.0.0.1"});
    TcpTestServer server([this](int fd, int, int) { sendSeconds(fd, serverNow() + 100); });
    timeProtocolPort = server.port();
    syncContext.correctAfterQuery.store(r.correct);
    clock.refuseSets(r.refused);

    startRun(TestWindow);
    for (int n = 0; n < 5; ++n) pass();
    EXPECT_EQ(status(), "Converting...");
    EXPECT_NE(syncContext.runState.load(), RunIdle);
    pass();
    EXPECT_EQ(status().rfind(r.head, 0), 0u) << status();
    EXPECT_EQ(control(IDC_SERVER_NAME).text, "127.0.0.1");
    EXPECT_EQ(clock.sets().size(), r.clockSets);
    EXPECT_EQ(syncContext.failed.load(), 0u);
    // The idle look is back, with the wait from before the run.
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_EQ(control(IDC_CHECK).text, "Check");
    EXPECT_EQ(control(IDC_CHECK).tip, "Check the time but don't change it");
    EXPECT_TRUE(control(IDC_CORRECT).enabled);
    EXPECT_EQ(syncContext.statusWait.load(), 500u);

    // The result holds the status line for 30 s however many passes come,
    // then for 20 passes more, then "Ready"; the server clock runs meanwhile.
    EXPECT_EQ(syncContext.statusHold.load(), 40);
    std::string serverClock;
    const uint32_t shown = clock.tick();
    for (int n = 0; clock.tick() - shown < 30000; ++n) {
        pass();
        if (n > 0) {
            EXPECT_NE(control(IDC_SERVER_CLOCK).text, serverClock);
        }
        serverClock = control(IDC_SERVER_CLOCK).text;
        EXPECT_EQ(status().rfind(r.head, 0), 0u) << n << ": " << status();
        clock.advanceMs(1000);
    }
    for (int n = 0; n < 21; ++n) {
        pass();
        if (n < 20) {
            EXPECT_EQ(status().rfind(r.head, 0), 0u);
        }
    }
    EXPECT_EQ(status(), "Ready");
}

INSTANTIATE_TEST_SUITE_P(Controller, Result,
                         ::testing::Values(ResultCase{1, false, "Time Corrected in ", 1},
                                           ResultCase{1, true, "Error setting Time Change Privileges", 1},
                                           ResultCase{0, false, "Time Checked, Difference found ", 0}));

TEST_F(ControllerTest, AutoAsksTheSameServerByTheOtherProtocolBeforeTheNext) {
    settings.protocol = 2;
    serverList({"127.0.0.1", "localhost"});
    UdpTestServer udp([](const std::vector<uint8_t>&) {  // never a usable answer
        return std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(48, 0)};
    });
    TcpTestServer tcp([this](int fd, int, int n) { sendSeconds(fd, n == 0 ? 0 : serverNow()); });
    sntpPort = udp.port();
    timeProtocolPort = tcp.port();

    EXPECT_EQ(queriesOfRun(&udp, tcp), (std::vector<std::string>{"RFC-2030 127.0.0.1", "RFC-868 127.0.0.1",
                                                                 "RFC-2030 localhost", "RFC-868 localhost"}));
    EXPECT_EQ(status().rfind("Time Checked", 0), 0u) << status();

    // A run that succeeded by RFC-868 leaves the next one starting with it.
    EXPECT_EQ(queriesOfRun(&udp, tcp), std::vector<std::string>{"RFC-868 localhost"});
}

struct AveragingCase {
    uint64_t clock;
    uint32_t first;  // the readings are first, first + 2, + 4 and + 6, modulo 2^32
};

class Averaging : public ControllerTest, public ::testing::WithParamInterface<AveragingCase> {};

TEST_P(Averaging, TakesAABBAndRoundsTheExactMean) {
    clock.setNow(GetParam().clock);
    settings.protocol = 2;
    settings.averageMode = 1;
    serverList({"127.0.0.1", "localhost"});
    // One SNTP request a reading, as to a public server.
    localAddressRule = [](const NetAddress&) { return false; };
    // Each reply waits until the test has put the tick count where it belongs.
    const uint32_t f = GetParam().first, readings[] = {f, f + 2, f + 4, f + 6};
    std::atomic<int> allowed{0}, served{0};
    auto nextReading = [&]() -> uint32_t {
        int i = served.load();
        for (int n = 0; n < 1000 && allowed.load() <= i; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        served.store(i + 1);
        return readings[std::min(i, 3)];
    };
    UdpTestServer udp([&](const std::vector<uint8_t>& request) {
        uint64_t ntp = uint64_t(nextReading()) << 32;
        return std::vector<std::vector<uint8_t>>{sntpReply(request, ntp, ntp)};
    });
    TcpTestServer tcp([&](int fd, int, int) { sendSeconds(fd, nextReading()); });
    sntpPort = udp.port();
    timeProtocolPort = tcp.port();

    // Replies at ticks 10000, 12000, 14000 and 16000, each averaged 100 ms later.
    clock.setTick(10000);
    startRun(TestWindow);
    std::vector<std::string> asked;
    int udpSeen = 0;
    for (int i = 0; i < 4; ++i) {
        clock.setTick(uint32_t(10000 + 2000 * i));
        allowed.store(i + 1);
        ASSERT_TRUE(waitForQueryEnd());
        asked.push_back((udp.requests() != udpSeen ? "RFC-2030 " : "RFC-868 ") + std::string(syncContext.serverName));
        udpSeen = udp.requests();
        for (int n = 0; n < 5; ++n) statusPass(TestWindow);
        clock.advanceMs(100);
        statusPass(TestWindow);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"RFC-2030 127.0.0.1", "RFC-868 127.0.0.1", "RFC-2030 localhost",
                                               "RFC-868 localhost"}));
    // The forwarded readings average the last one and 0.1 s.
    EXPECT_EQ(syncContext.serverSeconds.load(), f + 6);
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_EQ(status().rfind("Time Checked", 0), 0u) << status();
}

// Readings in 2014 from a clock in 2024; and four from either side of the
// 2036 rollover (the count runs ...FFFD, ...FFFF, 1, 3), which average to
// just after it, not to 1968.
INSTANTIATE_TEST_SUITE_P(Controller, Averaging,
                         ::testing::Values(AveragingCase{utcFileTime(2024, 5, 1, 12, 0, 0), 3600000000u},
                                           AveragingCase{Epoch1900 + 0x100000000ull * TicksPerSecond,
                                                         0xFFFFFFFDu}));

TEST_F(ControllerTest, AveragingGoesRoundAShortList) {
    settings.averageMode = 1;
    serverList({"127.0.0.1", "localhost", "127.0.0.2"});
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow()); }, {0x7F000001u, 0x7F000002u});
    timeProtocolPort = tcp.port();

    EXPECT_EQ(queriesOfRun(nullptr, tcp), (std::vector<std::string>{"RFC-868 127.0.0.1", "RFC-868 localhost",
                                                                     "RFC-868 127.0.0.2", "RFC-868 127.0.0.1"}));
    EXPECT_EQ(settings.serverIndex, 0);
    EXPECT_EQ(status().rfind("Time Checked", 0), 0u) << status();
}

struct OneFailureCase {
    uint32_t defaultServerOnly, serverSource, abortRequested;
};

class OneFailure : public ControllerTest, public ::testing::WithParamInterface<OneFailureCase> {};

TEST_P(OneFailure, EndsTheRun) {
    serverList({"127.0.0.1", "127.0.0.2"});
    settings.defaultServerOnly = GetParam().defaultServerOnly;
    settings.serverSource = GetParam().serverSource;
    settings.abortRequested = GetParam().abortRequested;
    settings.logErrors = 1;
    strcpy(settings.manualA, "127.0.0.1");
    strcpy(settings.manualB, "127.0.0.1");
    TcpTestServer tcp([](int fd, int, int) { sendSeconds(fd, 0); }, {0x7F000001u, 0x7F000002u});
    timeProtocolPort = tcp.port();
    syncContext.correctAfterQuery.store(1);

    startRun(TestWindow);
    passesToEnd();
    EXPECT_TRUE(waitFor([&] { return tcp.connections() >= 1; }));
    EXPECT_EQ(tcp.connections(), 1);
    EXPECT_EQ(status(), "Unable to sync from127.0.0.1");
    EXPECT_EQ(lastLogLine(), "No response from127.0.0.1");
    EXPECT_TRUE(clock.sets().empty());
}

INSTANTIATE_TEST_SUITE_P(Controller, OneFailure,
                         ::testing::Values(OneFailureCase{1, 0, 0}, OneFailureCase{0, 1, 0}, OneFailureCase{0, 2, 0},
                                           OneFailureCase{0, 0, 1}));

struct RangeCase {
    uint32_t correct, autoReset;
    bool recentred;
};

class DateRange : public ControllerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DateRange, IsRecentredAfterACheckWhenAsked) {
    serverList({"127.0.0.1"});
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow()); });
    timeProtocolPort = tcp.port();
    settings.rangeEnabled = 1;
    settings.rangeAutoReset = GetParam().autoReset;
    // A wide range that is not centred on today.
    uint64_t year = 365 * 86400 * TicksPerSecond;
    settings.rangeLow.set(clock.now() - 2 * year);
    settings.rangeHigh.set(clock.now() + 3 * year);
    FileTimeWords low = settings.rangeLow, high = settings.rangeHigh;
    resetDateRange();
    FileTimeWords centredLow = settings.rangeLow, centredHigh = settings.rangeHigh;
    settings.rangeLow = low;
    settings.rangeHigh = high;
    syncContext.correctAfterQuery.store(GetParam().correct);

    startRun(TestWindow);
    passesToEnd();
    FileTimeWords wantLow = GetParam().recentred ? centredLow : low;
    FileTimeWords wantHigh = GetParam().recentred ? centredHigh : high;
    // The range counts in its high words only.
    EXPECT_EQ(settings.rangeLow.high, wantLow.high);
    EXPECT_EQ(settings.rangeHigh.high, wantHigh.high);
}

INSTANTIATE_TEST_SUITE_P(Controller, DateRange,
                         ::testing::Values(RangeCase{0, 1, true}, RangeCase{0, 0, false}, RangeCase{1, 1, false}));

TEST_F(ControllerTest, AWindowStateChangeDuringARunKeepsItsPassesAndSticks) {
    serverList({"127.0.0.1"});
    TcpTestServer* self = nullptr;
    TcpTestServer server([&self](int fd, int, int) { staySilent(fd, *self); });
    self = &server;
    timeProtocolPort = server.port();

    startRun(TestWindow);
    EXPECT_EQ(statusPassWait(), 100u);
    windowMode.store(1);  // minimised, as the window-state handler does it
    syncContext.statusWait.store(30000);
    EXPECT_EQ(statusPassWait(), 100u);
    abortQuery();
    endRun(TestWindow);
    EXPECT_EQ(syncContext.statusWait.load(), 30000u);
    EXPECT_EQ(statusPassWait(), 30000u);
}

TEST_F(ControllerTest, AShutdownRequestOutlastsTheRun) {
    serverList({"127.0.0.1"});
    TcpTestServer tcp([](int fd, int, int) { sendSeconds(fd, 0); });
    timeProtocolPort = tcp.port();

    startRun(TestWindow);
    ASSERT_TRUE(waitForQueryEnd());
    syncContext.phase.store(PhaseShutdown);
    for (int n = 0; n < 10; ++n) statusPass(TestWindow);  // the failure is not handled any more
    EXPECT_EQ(syncContext.phase.load(), PhaseShutdown);
    EXPECT_TRUE(waitFor([&] { return tcp.connections() >= 1; }));
    EXPECT_EQ(tcp.connections(), 1);
    endRun(TestWindow);
    EXPECT_EQ(syncContext.phase.load(), PhaseShutdown);
}

TEST_F(ControllerTest, NothingFollowsAnAbortedRun) {
    serverList({"127.0.0.1", "127.0.0.2"});
    TcpTestServer* self = nullptr;
    TcpTestServer server([&self](int fd, int, int) { staySilent(fd, *self); }, {0x7F000001u, 0x7F000002u});
    self = &server;
    timeProtocolPort = server.port();

    startRun(TestWindow);
    ASSERT_TRUE(waitForPhase(4));
    abortQuery();  // the Abort button
    endRun(TestWindow);
    nextServer();  // a late rotation from the status thread
    EXPECT_EQ(syncContext.queryThreadHandle.load(), 0u);
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_EQ(settings.serverIndex, 0);
    // The server counts a connection once its accept returns, which may be after the client's connect did.
    EXPECT_TRUE(waitFor([&] { return server.connections() >= 1; }));
    EXPECT_EQ(server.connections(), 1);
}

// Holds every sleep until released, so the test can act while a thread is
// inside the abort's wait.
class HeldSleeps {
public:
    HeldSleeps() : prior_(&clockDriver()), driver_(*prior_) {
        priorSleep = prior_->sleep;
        released.store(false);
        driver_.sleep = held;
        installClock(&driver_);
    }
    ~HeldSleeps() {
        release();
        installClock(prior_);
    }
    void release() { released.store(true); }

private:
    static void held(uint32_t ms) {
        priorSleep(ms);
        for (int n = 0; n < 2000 && !released.load(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    static inline std::atomic<bool> released{false};
    static inline void (*priorSleep)(uint32_t) = nullptr;
    const ClockDriver* prior_;
    ClockDriver driver_;
};

TEST_F(ControllerTest, NoFailureTextFollowsTheUsersAbort) {
    serverList({"127.0.0.1", "127.0.0.2"});
    TcpTestServer* self = nullptr;
    TcpTestServer server([&self](int fd, int, int) { staySilent(fd, *self); }, {0x7F000001u, 0x7F000002u});
    self = &server;
    timeProtocolPort = server.port();
    startRun(TestWindow);
    ASSERT_TRUE(waitForPhase(4));
    for (int n = 0; n < 4; ++n) statusPass(TestWindow);

    HeldSleeps held;
    std::thread user([] { abortRun(TestWindow); });  // the Abort button
    ASSERT_TRUE(waitForQueryEnd());  // the query has failed; the abort still waits
    for (int n = 0; n < 5; ++n) statusPass(TestWindow);
    held.release();
    user.join();
    statusPass(TestWindow);

    EXPECT_EQ(status(), "Waiting for reply from 127.0.0.1");
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_TRUE(waitFor([&] { return server.connections() >= 1; }));
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ControllerTest, IdleShowsReadyAtTwentyAndTheLocalClock) {
    settings.timeServerEnabled = 1;
    syncContext.statusHold.store(21);
    pass();
    EXPECT_EQ(control(IDC_STATUS).history.size(), 0u);
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).text, "12:00:00 PM\r\nWednesday, May 01, 2024");
    pass();
    EXPECT_EQ(status(), "Ready (Server Active)");
    // The clock is sent again only when its text changes.
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).history.size(), 1u);
    clock.advanceMs(1000);
    pass();
    EXPECT_EQ(control(IDC_LOCAL_CLOCK).history.size(), 2u);
    EXPECT_NE(control(IDC_LOCAL_CLOCK).text, "12:00:00 PM\r\nWednesday, May 01, 2024");
    EXPECT_EQ(syncContext.statusHold.load(), 18);
    for (int n = 0; n < 25; ++n) pass();
    EXPECT_EQ(statusHistory().size(), 1u);  // nothing scheduled: no countdown
    EXPECT_EQ(syncContext.statusHold.load(), 0);
    settings.timeServerEnabled = 0;
}

struct RefreshCase {
    uint32_t everyMinutes;
    int passes, texts;
    const char* first;
};

class CountdownRefresh : public ControllerTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(CountdownRefresh, EveryThirtyFirstPassOrEveryPassWithSeconds) {
    settings.autoSyncEnabled = 1;
    settings.autoSyncEvery = GetParam().everyMinutes;
    settings.autoSyncUnit = 0;
    scheduleAuto();
    for (int n = 0; n < GetParam().passes; ++n) pass();
    ASSERT_EQ(int(statusHistory().size()), GetParam().texts);
    EXPECT_EQ(statusHistory()[0], GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Controller, CountdownRefresh,
                         ::testing::Values(RefreshCase{99, 62, 2, "1 Hrs 39 Mns"},
                                           RefreshCase{1, 5, 5, "1 Mns until AutoSync"}));

struct PrologueCase {
    uint32_t autoSync, every, unit, timeServer;
    const char* line;
};

class ServicePrologue : public ControllerTest, public ::testing::WithParamInterface<PrologueCase> {};

TEST_P(ServicePrologue, LogsTheStartLine) {
    const PrologueCase& p = GetParam();
    serviceMode.store(1);
    windowMode.store(99);
    settings.noLog = 1;  // the start line is written all the same
    settings.autoSyncEnabled = p.autoSync;
    settings.autoSyncEvery = p.every;
    settings.autoSyncUnit = p.unit;
    settings.timeServerEnabled = p.timeServer;
    settings.autoCheckEnabled = 1;
    statusPrologue(0);
    EXPECT_EQ(lastLogLine(), p.line);
    EXPECT_EQ(settings.autoCheckEnabled, 0u);
    EXPECT_EQ(syncContext.statusWait.load(), 30000u);
    settings.timeServerEnabled = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Controller, ServicePrologue,
    ::testing::Values(PrologueCase{0, 0, 0, 0, "Started Service, 4 Hrs until AutoSync"},
                      PrologueCase{0, 0, 0, 1, "Started Service, Server Active "},
                      PrologueCase{1, 30, 0, 0, "Started Service, 30 Mns until AutoSync"},
                      PrologueCase{1, 2, 2, 1, "Started Service, Server Active 2 Dys until AutoSync"}));

TEST_F(ControllerTest, AServiceWithNothingToDoCorrectsEveryFourHours) {
    serverList({"127.0.0.1"});
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow() + 7); });
    timeProtocolPort = tcp.port();
    serviceMode.store(1);
    windowMode.store(99);
    syncContext.statusHold.store(99);
    autoPeriod.store(0);

    statusPrologue(0);
    std::vector<uint32_t> setAt{clock.tick()};
    for (int n = 0; n < 2000 && setAt.size() < 4; ++n) {
        ASSERT_TRUE(waitForQueryEnd());
        statusPass(0);
        if (clock.sets().size() == setAt.size()) setAt.push_back(clock.tick());
        clock.advanceMs(statusPassWait());
    }
    ASSERT_EQ(setAt.size(), 4u);
    const uint32_t fourHours = 4 * 3600000;
    for (size_t i = 1; i < setAt.size(); ++i) {
        uint32_t interval = setAt[i] - setAt[i - 1];
        EXPECT_GE(interval, fourHours) << i;
        EXPECT_LE(interval, fourHours + 30000 + 1000) << i;  // one pass, and the run itself
    }
    EXPECT_EQ(syncContext.statusHold.load(), 99);
}

// The thread itself, with its real waits: the start-up correction, then the
// shutdown request ends it and the window is told to close.
TEST_F(ControllerTest, TheStatusThreadRunsTheStartUpCorrectionAndEndsOnRequest) {
    serverList({"127.0.0.1"});
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow() + 3); });
    timeProtocolPort = tcp.port();
    settings.onProgramStart = 2;

    startBackground(TestWindow);
    EXPECT_TRUE(waitFor([] { return status().rfind("Time Corrected", 0) == 0; })) << status();
    EXPECT_EQ(clock.sets().size(), 1u);
    EXPECT_TRUE(waitFor([] { return syncContext.runState.load() == RunIdle; }));

    endStatusThread();
}

// A click that comes before the background has started still gets its run.
TEST_F(ControllerTest, ARunStartedBeforeTheStatusThreadIsCarriedOn) {
    serverList({"127.0.0.1"});
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow()); });
    timeProtocolPort = tcp.port();

    startRun(TestWindow);
    ASSERT_TRUE(waitForQueryEnd());
    startBackground(TestWindow);
    EXPECT_TRUE(waitFor([] { return status().rfind("Time Checked", 0) == 0; })) << status();

    endStatusThread();
}

TEST_F(ControllerTest, TheServiceThreadLogsItsStartAndStop) {
    serviceMode.store(1);
    windowMode.store(99);
    syncContext.statusHold.store(99);
    autoPeriod.store(0);

    startBackground(0);
    EXPECT_TRUE(waitFor([this] { return logHas("Started Service, 4 Hrs until AutoSync"); }));
    syncContext.phase.store(PhaseShutdown);  // the stop control
    syncContext.wakeEvent.set();
    EXPECT_TRUE(waitFor([] { return syncContext.phase.load() == 0; }));
    EXPECT_EQ(lastLogLine(), "Service Stopped");
}
}  // namespace
