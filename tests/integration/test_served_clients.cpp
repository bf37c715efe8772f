// The naming of served clients at the program's end: slow reverse look-ups
// (seconds each, as for a LAN address without a name) hold up no line, so the
// end's flush writes every waiting client, by address, in order, at once.
#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include "platform/net.h"
#include "storage/settings.h"
#include "storage/string_table.h"
#include "sync/query.h"
#include "sync/served_clients.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/file_holder.h"  // msTaken
#include "tests/unit/storage_fixture.h"

namespace {
class ServedClientsEnd : public StorageFolder {
protected:
    void SetUp() override {
        StorageFolder::SetUp();
        ASSERT_TRUE(loadDefaultStrings());
        clock_ = std::make_unique<FakeClock>(utcFileTime(2024, 1, 15, 12, 0, 0));
        clock_->sleepAdvances(false);
        settings.logSyncs = 1;
        settings.noLog = 0;
        windowMode.store(1);
        forgetServedClients();
        ASSERT_EQ(startWinsock(), 0);
    }
    void TearDown() override {
        setNativeNameDelay(0);
        endServers();
        stopWinsock();
        clock_.reset();
        windowMode.store(0);
        StorageFolder::TearDown();
    }
    // The server thread of this test ends; returns once the naming thread has too.
    void endServers() {
        if (ended_) return;
        ended_ = true;
        serverThreadEnded();
        for (int n = 0; n < 1000 && timeServerThreads.load() != 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(timeServerThreads.load(), 0);
    }
    // The texts of the log's entries, each with its line end and a "|".
    std::string texts() {
        std::string log = readFile("dLog.txt"), out;
        for (size_t at = log.find(" : "); at != std::string::npos; at = log.find(" : ", at + 1)) {
            size_t end = log.find("\r\n", at);
            out += log.substr(at + 3, end + 2 - at - 3) + "|";
        }
        return out;
    }
    bool ended_ = false;
    std::unique_ptr<FakeClock> clock_;
};

TEST_F(ServedClientsEnd, SlowLookUpsLoseNoLineAtTheEnd) {
    setNativeNameDelay(2500);
    serverThreadStarting();
    const uint32_t addresses[] = {0x0100007Fu, 0x0200007Fu, 0x0100007Fu};  // 127.0.0.1, .2, .1, as sent
    for (uint32_t a : addresses) noteServedClient(ipv4Address(a), ServedBy::TimeProtocol, clock_->now());
    // The naming thread has taken them and is looking the first name up.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_LT(msTaken([] { flushServedClients(); }), 1000);
    const std::string expected = "Server Zenticked 127.0.0.1\r\n|Server Zenticked 127.0.0.2\r\n|"
                                 "Server Zenticked 127.0.0.1\r\n|";
    EXPECT_EQ(texts(), expected);
    // Once its look-ups are done, the naming thread writes nothing twice.
    endServers();
    EXPECT_EQ(texts(), expected);
}
}  // namespace
