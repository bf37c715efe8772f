// Shared set-up of the query tests: a fake clock, the settings and run state
// of one armed sync run, a data folder of its own for what a result writes,
// and helpers that run one query on its real thread.
#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include "storage/locations.h"
#include "storage/settings.h"
#include "sync/controller.h"
#include "sync/local_address.h"
#include "sync/query.h"
#include "sync/sync_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"
#include "tests/support/waits.h"

class QueryTest : public ::testing::Test {
protected:
    std::string folder_;

    // A plausible clock: 2024-05-01 12:00:00 UTC.
    QueryTest() : clock(utcFileTime(2024, 5, 1, 12, 0, 0)) {}

    void SetUp() override {
        // Once per test, though a test may start over with SetUp.
        if (folder_.empty()) {
            std::string pattern = tempPattern("zentick-query");
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            folder_ = pattern + "/";
            snprintf(dataDir, sizeof dataDir, "%s", folder_.c_str());
        }
        settings.protocol = 0;
        settings.serverSource = 0;
        settings.syncTimeout = 15;
        settings.rangeEnabled = 0;
        settings.abortRequested = 0;
        settings.forceTimeProtocol = 0;
        settings.timeServerEnabled = 0;
        memset(settings.manualA, 0, sizeof settings.manualA);
        memset(settings.manualB, 0, sizeof settings.manualB);
        SyncContext& c = syncContext;
        c.runState.store(RunIdle);
        c.phase.store(0);
        c.failed.store(0);
        c.serverSeconds.store(0);
        c.clockOffset.store(0);
        c.roundTripMs.store(0);
        c.autoProtocolToggle.store(1);
        c.lastSyncShown.store(1);
        strcpy(c.serverName, "127.0.0.1");
        c.serverAddress[0] = 0;
        localAddressRule = isLocalAddress;
    }

    void TearDown() override {
        if (syncContext.queryThreadHandle.load() != 0) abortQuery();
        stopWinsock();
        syncContext.runState.store(RunIdle);
        EXPECT_TRUE(waitForQueryThreads());
        localAddressRule = isLocalAddress;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        dataDir[0] = 0;
    }

    // Starts a query of an armed run.
    void start() {
        syncContext.runState.store(RunArmed);
        ASSERT_TRUE(startQueryThread());
    }
    // One whole query; true when it gave a result (phase 6, failed clear).
    bool query() {
        start();
        if (!waitForQueryEnd()) {
            ADD_FAILURE() << "query did not end";
            abortQuery();
        }
        return syncContext.failed.load() == 0 && syncContext.phase.load() == 6;
    }
    void useTimeServer(const TcpTestServer& s) { timeProtocolPort = s.port(); }
    void useSntpServer(const UdpTestServer& s) { sntpPort = s.port(); }

    FakeClock clock;
    ShortSleeps shortSleeps;
};
