// A run through a total outage, on the fake clock: after each round of the
// list without an answer the run waits, the pause growing to its limit; an
// hour of it leaves a short log; a server that answers again is used within
// the limit; Abort ends the wait at once.
#include <fstream>
#include "platform/resources.h"
#include "storage/log.h"
#include "storage/server_list.h"
#include "storage/text_lines.h"
#include "tests/support/run_fixture.h"

namespace {
const std::string WaitText = "No server answered; waiting to try again at ";
constexpr uint32_t HourMs = 3600000;

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

class Outage : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // The defaults that matter: protocol Auto, errors logged.
        settings.protocol = 2;
        settings.logErrors = 1;
    }

    // As many loopback addresses as the built-in list has entries, with
    // nothing listening on them: every query fails at once, as names do
    // while the network is down.
    std::vector<std::string> deadList() {
        const char* data;
        int size;
        EXPECT_TRUE(defaultResource(DefaultServersResource, &data, &size));
        TextLines lines(data, size, MinServerLength);
        std::vector<std::string> names;
        while (lines.next()) names.push_back("127.0.0." + std::to_string(names.size() + 2));
        std::ofstream out(folder_ + "ServFile.txt", std::ios::binary | std::ios::trunc);
        for (const std::string& name : names) out << name << "\r\n";
        return names;
    }

    // The texts of the log's lines, after their time and date.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        std::string log = readFile("dLog.txt");
        for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
            std::string line = log.substr(at, end - at);
            if (line.size() > LogPrefixSize && line.compare(LogPrefixSize - 3, 3, " : ") == 0)
                texts.push_back(line.substr(LogPrefixSize));  // an entry, not the header
        }
        return texts;
    }

    // Passes for ms of fake time, or until the run has ended; the tick of
    // every pass that began a wait is added to waits.
    void passFor(uint32_t ms, std::vector<uint32_t>* waits = nullptr) {
        uint32_t from = clock.tick();
        while (uint32_t(clock.tick() - from) < ms && syncContext.runState.load() != RunIdle) {
            size_t shown = statusHistory().size();
            pass();
            std::vector<std::string> h = statusHistory();
            if (waits && h.size() > shown && startsWith(h.back(), WaitText)) waits->push_back(clock.tick());
        }
    }
};

TEST(OutagePause, DoublesFromAMinuteToTenMinutes) {
    const struct {
        int32_t rounds;
        uint32_t minutes;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 10}, {6, 10}, {40, 10}};
    for (const auto& c : cases) EXPECT_EQ(outagePauseMs(c.rounds), c.minutes * 60000) << c.rounds;
}

TEST_F(Outage, AnHourOfItWaitsBetweenRoundsLogsLittleAndTheReturnOfAServerIsUsed) {
    std::vector<std::string> list = deadList();
    ASSERT_GE(list.size(), 10u);
    // Unattended, in the tray, as a start-up correction before the network is up.
    windowMode.store(2);
    syncContext.statusWait.store(30000);
    syncContext.correctAfterQuery.store(1);

    startRun(TestWindow);
    std::vector<uint32_t> waits;
    uint32_t began = clock.tick();
    passFor(HourMs, &waits);

    // The rotation never gave up: the run is still on, waiting.
    ASSERT_NE(syncContext.runState.load(), RunIdle);
    EXPECT_EQ(control(IDC_CHECK).text, "Abort");
    EXPECT_TRUE(startsWith(status(), WaitText)) << status();
    // Rounds: at 0 and after pauses of 1, 2, 4, 8 and then 10 minutes, each
    // round taking a few seconds; the wait's length is the pause.
    ASSERT_GE(waits.size(), 8u);
    EXPECT_LE(waits.size(), 10u);
    EXPECT_LT(waits[0] - began, 60000u);
    for (size_t i = 1; i < waits.size(); ++i) {
        uint32_t gap = waits[i] - waits[i - 1];
        EXPECT_GE(gap, outagePauseMs(int32_t(i))) << i;
        EXPECT_LE(gap, outagePauseMs(int32_t(i)) + 60000) << i;
    }

    // The first round names every failure, both protocols of each entry, in
    // list order; each later round leaves only its wait line.
    std::vector<std::string> log = logTexts();
    EXPECT_LE(log.size(), 100u);
    ASSERT_EQ(log.size(), 2 * list.size() + waits.size());
    for (size_t i = 0; i < 2 * list.size(); ++i) EXPECT_EQ(log[i], "No response from" + list[i / 2]) << i;
    for (size_t i = 2 * list.size(); i < log.size(); ++i) EXPECT_TRUE(startsWith(log[i], WaitText)) << log[i];
    // The text says when: the first round ended within a minute of 12:00:00
    // and its pause is one minute.
    EXPECT_TRUE(startsWith(log[2 * list.size()], WaitText + "12:01:")) << log[2 * list.size()];
    EXPECT_TRUE(clock.sets().empty());

    // A server comes back: the next round gets to it, within the limit.
    ASSERT_EQ(syncContext.queryThreadHandle.load(), 0u);
    TcpTestServer back([this](int fd, int, int) { sendSeconds(fd, serverNow()); }, {0x7F00000Au});
    timeProtocolPort = back.port();
    uint32_t returned = clock.tick();
    passFor(OutagePauseLimitMs + 120000);
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_LE(clock.tick() - returned, OutagePauseLimitMs + 60000);
    EXPECT_TRUE(startsWith(status(), "Time Corrected")) << status();
    EXPECT_EQ(control(IDC_SERVER_NAME).text, "127.0.0.10");
    EXPECT_EQ(clock.sets().size(), 1u);
}

TEST_F(Outage, AbortEndsTheWaitAtOnce) {
    settings.protocol = 0;
    serverList({"127.0.0.2", "127.0.0.3"});
    startRun(TestWindow);
    passFor(10000);
    ASSERT_TRUE(startsWith(status(), WaitText)) << status();
    // While it waits it keeps the window's pace, not the query's 100 ms.
    EXPECT_EQ(statusPassWait(), 500u);

    abortRun(TestWindow);  // the Abort button
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_EQ(control(IDC_CHECK).text, "Check");
    EXPECT_TRUE(control(IDC_CORRECT).enabled);
    size_t texts = statusHistory().size();
    for (int n = 0; n < 200; ++n) pass();  // well past the pause
    EXPECT_EQ(statusHistory().size(), texts) << status();
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
}
}  // namespace

namespace {
// An AutoSync that comes due while a check waits between two rounds is not
// spent on that check: it waits for it, 30 s at a time, and corrects the
// clock once the check has ended.
TEST_F(Outage, AnAutoSyncDueDuringTheWaitWaitsForTheRunAndCorrects) {
    settings.protocol = 0;
    serverList({"127.0.0.2", "127.0.0.3"});
    settings.autoSyncEnabled = 1;
    settings.autoSyncEvery = 1;  // a minute
    settings.autoSyncUnit = 0;
    scheduleAuto();
    syncContext.correctAfterQuery.store(0);
    startRun(TestWindow);  // a check, into an outage
    passFor(10000);
    ASSERT_TRUE(startsWith(status(), WaitText)) << status();

    // The AutoSync comes due while the check waits.
    recording::Timer t = recording::timer(TestWindow, AutoTimerId);
    ASSERT_TRUE(t.armed);
    passFor(t.ms);
    autoTimer(TestWindow);
    EXPECT_EQ(recording::timer(TestWindow, AutoTimerId).ms, 30000u);
    EXPECT_EQ(autoMode.load() % 10, 2);
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);  // the check stays a check

    // The network comes back: the check gets its answer and ends.
    TcpTestServer back([this](int fd, int, int) { sendSeconds(fd, serverNow()); }, {0x7F000003u});
    timeProtocolPort = back.port();
    while (syncContext.runState.load() != RunIdle) {
        uint32_t from = clock.tick();
        passFor(30000);
        if (syncContext.runState.load() != RunIdle) {
            autoTimer(TestWindow);  // due again each 30 s, still waiting
            EXPECT_EQ(recording::timer(TestWindow, AutoTimerId).ms, 30000u);
        }
        ASSERT_LT(clock.tick() - from, 60000u);
    }
    EXPECT_TRUE(startsWith(status(), "Time Checked")) << status();
    EXPECT_TRUE(clock.sets().empty());

    autoTimer(TestWindow);  // the AutoSync, 30 s after it was last put off
    ASSERT_NE(syncContext.runState.load(), RunIdle);
    EXPECT_EQ(syncContext.correctAfterQuery.load(), 1u);
    passFor(60000);
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_TRUE(startsWith(status(), "Time Corrected")) << status();
    EXPECT_EQ(clock.sets().size(), 1u);
}

// An averaged run whose outage ends with an answer starts over: the failures
// after the answer are logged again, and a later outage in the same run
// begins with the shortest pause.
TEST_F(Outage, AnAnsweredRoundEndsTheOutageCount) {
    settings.protocol = 0;
    settings.averageMode = 1;
    serverList({"127.0.0.2", "127.0.0.3"});
    startRun(TestWindow);
    std::vector<uint32_t> waits;
    passFor(10000, &waits);
    ASSERT_EQ(waits.size(), 1u);

    // .3 comes back for one answer only, then fails again.
    TcpTestServer once(
        [this](int fd, int, int connection) {
            if (connection == 0) sendSeconds(fd, serverNow());
        },
        {0x7F000003u});
    timeProtocolPort = once.port();
    passFor(OutagePauseFirstMs + 10000, &waits);
    ASSERT_EQ(once.connections(), 2);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(syncContext.avgCount.load(), 1u);

    // The round after the answer logged its failures; the wait it ended
    // with is the first of a new outage: one minute.
    std::vector<std::string> log = logTexts();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3], "No response from127.0.0.2");
    EXPECT_EQ(log[4], "No response from127.0.0.3");
    EXPECT_TRUE(startsWith(log[5], WaitText)) << log[5];
    passFor(OutagePauseFirstMs + 5000, &waits);
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_LE(waits[2] - waits[1], OutagePauseFirstMs + 5000);
}
}  // namespace
