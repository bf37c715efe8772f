// The quick run's rotation: which list entries it tries, in which order, and
// whether the last answer sets the clock. Three RFC-868 servers on
// 127.0.0.1 to 127.0.0.3 share one port, so the order of the entries shows.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include "process/quick_run.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/string_table.h"
#include "sync/query.h"
#include "sync/sync_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/file_holder.h"

namespace {
constexpr uint32_t Seconds2024 = 3923553600u;  // 2024-05-01 12:00:00 UTC

class QuickRunTest : public ::testing::Test {
protected:
    QuickRunTest() : clock(utcFileTime(2024, 5, 1, 11, 59, 0)) {}

    void SetUp() override {
        std::string pattern = tempPattern("zentick-quick");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = std::string(pattern) + "/";
        snprintf(dataDir, sizeof dataDir, "%s", folder_.c_str());
        snprintf(programDir, sizeof programDir, "%s", folder_.c_str());
        ASSERT_TRUE(loadDefaultStrings());
        std::ofstream(folder_ + "ServFile.txt", std::ios::binary) << "#test servers\r\n127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n";

        memset(&settings, 0, sizeof settings);
        settings.protocol = 0;
        settings.syncTimeout = 99;
        settings.noLog = 1;
        serverListUnusable.store(0);
        SyncContext& c = syncContext;
        c.runState.store(RunIdle);
        c.phase.store(0);
        c.failed.store(0);
        c.serverName[0] = 0;
    }
    void TearDown() override {
        for (int i = 0; i < 2000 && !queryThreadsFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(queryThreadsFinished());
        std::filesystem::remove_all(folder_);
    }

    std::string log() const {
        std::ifstream f(folder_ + "dLog.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    FakeClock clock;
    ShortSleeps shortSleeps;
    std::string folder_;
};

// Servers for 127.0.0.1..3 on one port; connection number `succeedOn` gets the
// time, every other one gets zero (a failure at once).
TcpTestServer rotationServers(int succeedOn) {
    return TcpTestServer(
        [succeedOn](int fd, int, int connection) {
            sendPieces(fd, {bigEndian32(connection == succeedOn ? Seconds2024 : 0)});
        },
        {0x7F000001u, 0x7F000002u, 0x7F000003u});
}
}  // namespace

TEST_F(QuickRunTest, Rotation) {
    struct Case {
        const char* name;
        int32_t serverIndex;
        uint32_t serverSource;
        int succeedOn;  // connection number that gets the time, -1 none
        std::vector<int> order;
        int exitCode;
    } cases[] = {
        {"from entry 0, all failing: the list twice, then entry 0", 0, 0, -1, {0, 1, 2, 0, 1, 2, 0}, 1},
        {"from entry 0, entry 0 answers on its third try: not applied", 0, 0, 6, {0, 1, 2, 0, 1, 2, 0}, 1},
        {"from entry 0, entry 0 answers on its second try", 0, 0, 3, {0, 1, 2, 0}, 0},
        {"from entry 1, all failing: each once", 1, 0, -1, {1, 2, 0}, 1},
        {"from entry 2, all failing: each once", 2, 0, -1, {2, 0, 1}, 1},
        {"from entry 1, the first answers", 1, 0, 0, {1}, 0},
        {"Manual A failing: one try", 0, 1, -1, {1}, 1},
        {"Manual B answering", 0, 2, 0, {2}, 0},
    };
    for (const auto& c : cases) {
        // A fresh folder and state per case; the first case has the fixture's own.
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        settings.serverIndex = c.serverIndex;
        settings.serverSource = c.serverSource;
        strcpy(settings.manualA, "127.0.0.2");
        strcpy(settings.manualB, "127.0.0.3");
        TcpTestServer servers = rotationServers(c.succeedOn);
        timeProtocolPort = servers.port();
        size_t setsBefore = clock.sets().size();

        EXPECT_EQ(quickRun(), c.exitCode) << c.name;
        EXPECT_EQ(servers.order(), c.order) << c.name;
        auto sets = clock.sets();
        ASSERT_EQ(sets.size() - setsBefore, c.exitCode == 0 ? 1u : 0u) << c.name;
        if (c.exitCode == 0) {
            EXPECT_EQ(sets.back().wYear, 2024) << c.name;
            EXPECT_EQ(sets.back().wHour, 12) << c.name;
            EXPECT_EQ(sets.back().wMinute, 0) << c.name;
        }
        EXPECT_EQ(syncContext.queryThreadHandle.load(), 0u) << c.name;
    }
}

TEST_F(QuickRunTest, SilentServerIsAbortedAndLogged) {
    settings.serverSource = 1;
    strcpy(settings.manualA, "127.0.0.1");
    settings.syncTimeout = 3;
    settings.noLog = 0;
    settings.logErrors = 1;
    TcpTestServer silent([&](int fd, int, int) { staySilent(fd, silent); });
    timeProtocolPort = silent.port();
    uint64_t before = clock.now();

    EXPECT_EQ(quickRun(), 1);
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_EQ(settings.abortRequested, 1u);
    EXPECT_TRUE(clock.sets().empty());
    // Three one-second looks, then the abort.
    EXPECT_GE(clock.now() - before, 3u * 10000000u);
    EXPECT_NE(log().find(std::string(slot(105)) + "127.0.0.1\r\n"), std::string::npos) << log();
    EXPECT_STREQ(slot(105), "No response from");
}

// The list held by another program beyond the wait, as the quick run starts at
// logon: the steps that cannot read it fail without a query (not one to the
// name an earlier step left behind), and the first step that can read it asks
// its entry.
TEST_F(QuickRunTest, AHeldListFailsItsStepsWithoutAskingAnEarlierName) {
    TcpTestServer servers = rotationServers(0);
    timeProtocolPort = servers.port();
    strcpy(syncContext.serverName, "127.0.0.2");
    settings.noLog = 0;
    settings.logErrors = 1;
    FileHolder holder(folder_ + "ServFile.txt", 2 * int(FileWaitMs) + 500);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(quickRun(), 0);
    EXPECT_EQ(servers.order(), std::vector<int>{2});  // the third entry, the first read
    EXPECT_EQ(settings.serverIndex, 3);
    EXPECT_EQ(clock.sets().size(), 1u);
    std::string written = log();
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2 + 2);  // the header, two failed steps
}
