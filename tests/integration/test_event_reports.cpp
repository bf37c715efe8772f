// What the program tells the Event Log, per operation, from the native
// build's recorded events: the service's start and stop, corrections and
// their failures as the service, the tray and a quick run make them (and
// nothing from a window in sight), and the rule behind it.
#include <string>
#include "platform/posix/recorded_events.h"
#include "process/quick_run.h"
#include "storage/event_reports.h"
#include "tests/support/run_fixture.h"

namespace {
std::vector<uint32_t> ids(const std::vector<recording::Event>& events) {
    std::vector<uint32_t> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
}

TEST(EventRule, WhoReportsWhat) {
    struct {
        bool service;
        int32_t windowMode;
        bool quickRun, correction, wanted;
    } cases[] = {
        {true, 99, false, false, true},  {true, 99, false, true, true},   // the service: everything
        {false, 0, false, true, false},  {false, 1, false, true, false},  // a window in sight or on the taskbar
        {false, 2, false, true, true},   {false, 2, false, false, false}, // the tray: corrections only
        {false, 0, true, true, true},    {false, 0, true, false, false},  // a quick run: corrections only
    };
    for (const auto& c : cases)
        EXPECT_EQ(eventWanted(c.service, c.windowMode, c.quickRun, c.correction), c.wanted)
            << c.service << " " << c.windowMode << " " << c.quickRun << " " << c.correction;
}

class EventReports : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        recording::clearEvents();
        serverList({"127.0.0.1"});
    }
    void TearDown() override {
        RunFixture::TearDown();
        serviceMode.store(0);
        windowMode.store(0);
    }
    // One run against the server, a correction or a check, taken to its end.
    void runOnce(bool correct) {
        syncContext.correctAfterQuery.store(correct ? 1 : 0);
        startRun(TestWindow);
        passesToEnd();
    }
};

TEST_F(EventReports, TheServiceReportsItsStartAndStop) {
    serviceMode.store(1);
    windowMode.store(99);
    syncContext.statusHold.store(99);
    autoPeriod.store(0);
    startBackground(0);
    EXPECT_TRUE(waitFor([] { return !recording::events().empty(); }));
    syncContext.phase.store(PhaseShutdown);  // the stop control
    syncContext.wakeEvent.set();
    EXPECT_TRUE(waitFor([] { return syncContext.phase.load() == 0; }));
    auto events = recording::events();
    ASSERT_EQ(ids(events), (std::vector<uint32_t>{MSG_SERVICE_STARTED, MSG_SERVICE_STOPPED}));
    EXPECT_EQ(events[0].type, EventType::Information);
    EXPECT_EQ(events[0].inserts, std::vector<std::string>{"Started Service, 4 Hrs until AutoSync"});
    EXPECT_TRUE(events[1].inserts.empty());
}

TEST_F(EventReports, ACorrectionIsReportedWhereNobodySeesTheWindow) {
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow() + 7); });
    timeProtocolPort = tcp.port();
    struct {
        const char* name;
        uint32_t service;
        int32_t windowMode;
        bool correct, reported;
    } cases[] = {
        {"shown", 0, 0, true, false},   {"minimised", 0, 1, true, false}, {"tray", 0, 2, true, true},
        {"tray, a check", 0, 2, false, false}, {"service", 1, 99, true, true},
    };
    for (const auto& c : cases) {
        recording::clearEvents();
        serviceMode.store(c.service);
        windowMode.store(c.windowMode);
        size_t sets = clock.sets().size();
        runOnce(c.correct);
        EXPECT_EQ(clock.sets().size(), sets + (c.correct ? 1 : 0)) << c.name;
        auto events = recording::events();
        if (!c.reported) {
            EXPECT_TRUE(events.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(ids(events), std::vector<uint32_t>{MSG_CLOCK_CORRECTED}) << c.name;
        ASSERT_EQ(events[0].inserts.size(), 2u);
        // The change as the log writes it: about 7 s, in five decimals.
        EXPECT_NEAR(std::stod(events[0].inserts[0]), 7.0, 1.0) << events[0].inserts[0];
        EXPECT_EQ(events[0].inserts[0].size() - events[0].inserts[0].find('.'), 6u) << events[0].inserts[0];
        EXPECT_EQ(events[0].inserts[1], "127.0.0.1");
    }
}

TEST_F(EventReports, FailuresAreReportedWithTheirTexts) {
    TcpTestServer tcp([](int fd, int, int) { sendSeconds(fd, 0); });  // never a usable time
    timeProtocolPort = tcp.port();
    settings.defaultServerOnly = 1;  // one failure, no rotation
    serviceMode.store(1);
    windowMode.store(99);
    runOnce(true);
    auto events = recording::events();
    ASSERT_EQ(ids(events), std::vector<uint32_t>{MSG_FAILURE});
    EXPECT_EQ(events[0].type, EventType::Warning);
    // The text as the log has it: the strings file's text, then the name.
    EXPECT_EQ(events[0].inserts, std::vector<std::string>{"No response from127.0.0.1"});

    // The same failure in a window in sight tells the user, not the Event Log.
    recording::clearEvents();
    serviceMode.store(0);
    windowMode.store(0);
    runOnce(true);
    EXPECT_TRUE(recording::events().empty());
}

TEST_F(EventReports, AQuickRunReportsItsCorrectionOrItsFailures) {
    uint32_t reply = 0;
    TcpTestServer tcp([&reply](int fd, int, int) { sendSeconds(fd, reply); });
    timeProtocolPort = tcp.port();
    settings.syncTimeout = 3;

    reply = serverNow() + 7;
    EXPECT_EQ(quickRun(), 0);
    auto events = recording::events();
    ASSERT_EQ(ids(events), std::vector<uint32_t>{MSG_CLOCK_CORRECTED});
    EXPECT_EQ(events[0].inserts[1], "127.0.0.1");
    EXPECT_EQ(quickRunning.load(), 0u);

    recording::clearEvents();
    reply = 0;
    settings.serverIndex = 0;
    EXPECT_EQ(quickRun(), 1);
    events = recording::events();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
        EXPECT_EQ(e.id, uint32_t(MSG_FAILURE));
        EXPECT_EQ(e.inserts, std::vector<std::string>{"No response from127.0.0.1"});
    }
    // A window that opens later reports nothing of its own corrections.
    EXPECT_EQ(quickRunning.load(), 0u);
}

TEST_F(EventReports, ARefusedCorrectionIsAFailure) {
    TcpTestServer tcp([this](int fd, int, int) { sendSeconds(fd, serverNow() + 7); });
    timeProtocolPort = tcp.port();
    serviceMode.store(1);
    windowMode.store(99);
    clock.refuseSets(true);
    runOnce(true);
    auto events = recording::events();
    ASSERT_EQ(ids(events), std::vector<uint32_t>{MSG_FAILURE});
    EXPECT_EQ(events[0].inserts, std::vector<std::string>{"Error setting Time Change Privileges"});
}
}  // namespace
