// Shared set-up of the controller and scheduler tests: a fake clock, a data
// folder with a server list, the settings and run state of a fresh process,
// the recording window as the main window, and helpers that drive status
// passes one at a time while real query threads talk to loopback servers.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include "platform/posix/recording_window.h"
#include "resources/resource.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/string_table.h"
#include "sync/controller.h"
#include "sync/local_address.h"
#include "sync/query.h"
#include "sync/scheduler.h"
#include "sync/sync_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_servers.h"
#include "tests/support/waits.h"
#include "tests/support/temp_folder.h"

inline constexpr Window TestWindow = 0x5150;

class RunFixture : public ::testing::Test {
protected:
    // A plausible clock for the query: 2024-05-01 12:00:00 UTC.
    RunFixture() : clock(utcFileTime(2024, 5, 1, 12, 0, 0)) {}

    void SetUp() override {
        std::string pattern = tempPattern("zentick-run");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = std::string(pattern) + "/";
        snprintf(dataDir, sizeof dataDir, "%s", folder_.c_str());
        snprintf(programDir, sizeof programDir, "%s", folder_.c_str());
        ASSERT_TRUE(loadDefaultStrings());

        memset(&settings, 0, sizeof settings);
        settings.syncTimeout = 15;
        SyncContext& c = syncContext;
        c.runState.store(RunIdle);
        c.phase.store(0);
        c.shownPhase.store(0);
        c.failed.store(0);
        c.correctAfterQuery.store(0);
        c.serverName[0] = 0;
        c.serverAddress[0] = 0;
        c.serverSeconds.store(0);
        c.clockOffset.store(0);
        c.timeoutCountdown.store(0);
        c.autoProtocolToggle.store(1);
        c.avgCount.store(0);
        c.avgSum.store(0);
        c.statusWait.store(500);
        c.statusWaitSaved.store(500);
        c.statusHold.store(0);
        c.refreshCount.store(0);
        c.lastSyncShown.store(0);
        c.localClockShown[0] = 0;
        c.serverClockShown[0] = 0;
        c.wakeEvent.reset();
        serviceMode.store(0);
        windowMode.store(0);
        scanBusy.store(0);
        serverListUnusable.store(0);
        recording::clear();
        recording::clearTimers();
        recording::setMainWindow(TestWindow);
        forgetAutoSchedule();
        forgetRunText();
        // Nothing answers here unless a test starts a server.
        timeProtocolPort = closedPort(SOCK_STREAM);
        sntpPort = closedPort(SOCK_DGRAM);
        localAddressRule = isLocalAddress;
    }

    void TearDown() override {
        if (syncContext.queryThreadHandle.load() != 0) abortQuery();
        stopWinsock();
        // Every query thread has returned, its last signal included, before
        // the next test (or the end of the process) reuses the run state.
        EXPECT_TRUE(waitForQueryThreads());
        syncContext.runState.store(RunIdle);
        syncContext.phase.store(0);
        recording::setMainWindow(0);
        localAddressRule = isLocalAddress;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        dataDir[0] = 0;
        programDir[0] = 0;
    }

    // A loopback port that nobody listens on.
    static uint16_t closedPort(int type) {
        int fd = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001u);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        close(fd);
        return ntohs(a.sin_port);
    }

    void serverList(std::initializer_list<const char*> entries) {
        std::ofstream out(folder_ + "ServFile.txt", std::ios::binary | std::ios::trunc);
        for (const char* e : entries) out << e << "\r\n";
    }

    std::string readFile(const std::string& name) const {
        std::ifstream in(folder_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The fake clock's time as server seconds since 1900.
    uint32_t serverNow() const { return uint32_t((clock.now() - Epoch1900) / TicksPerSecond); }

    // One status pass, taken once the running query (if any) has ended, so it
    // sees the query's final state; the fake clock then moves on by the wait.
    void pass(Window w = TestWindow) {
        EXPECT_TRUE(waitForQueryEnd());
        statusPass(w);
        clock.advanceMs(statusPassWait());
    }
    // Passes until the run has ended; returns how many it took (at most limit).
    int passesToEnd(int limit = 200, Window w = TestWindow) {
        int n = 0;
        while (syncContext.runState.load() != RunIdle && n < limit) {
            pass(w);
            ++n;
        }
        return n;
    }

    // Asks the status thread started by startBackground to end, and waits
    // until it has told the window so.
    static void endStatusThread() {
        syncContext.phase.store(PhaseShutdown);
        syncContext.wakeEvent.set();
        EXPECT_TRUE(waitFor([] {
            std::vector<int> posted = recording::postedCommands(TestWindow);
            return std::find(posted.begin(), posted.end(), CMD_STATUS_ENDED) != posted.end();
        }));
    }

    static recording::Control control(int id) { return recording::control(TestWindow, id); }
    static std::string status() { return control(IDC_STATUS).text; }
    static std::vector<std::string> statusHistory() { return control(IDC_STATUS).history; }

    FakeClock clock;
    ShortSleeps shortSleeps;
    std::string folder_;
};

// An RFC-868 reply.
inline void sendSeconds(int fd, uint32_t seconds) {
    std::vector<uint8_t> b = bigEndian32(seconds);
    send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}
