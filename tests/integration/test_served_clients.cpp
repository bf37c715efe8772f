// The naming of served clients at the program's end: slow reverse look-ups
// (seconds each, as for a LAN address without a name) hold up no line, so the
// end's flush writes every waiting client, by address, in order, at once.
#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <arpa/inet.h>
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
    const uint32_t addresses[] = {0x0100007Fu, 0x0200007Fu, 0x0300007Fu};  // 127.0.0.1, .2, .3, as sent
    for (uint32_t a : addresses) noteServedClient(ipv4Address(a), ServedBy::TimeProtocol, clock_->now());
    // The naming thread has taken them and is looking the first name up.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_LT(msTaken([] { flushServedClients(); }), 1000);
    const std::string expected = "Server Zenticked 127.0.0.1\r\n|Server Zenticked 127.0.0.2\r\n|"
                                 "Server Zenticked 127.0.0.3\r\n|";
    EXPECT_EQ(texts(), expected);
    // Once its look-ups are done, the naming thread writes nothing twice.
    endServers();
    EXPECT_EQ(texts(), expected);
}

// A few names are looked up at once: behind seven slow names, the eighth
// client's line waits for two rounds of look-ups, not for eight.
TEST_F(ServedClientsEnd, SlowNamesAreLookedUpAFewAtOnce) {
    setNativeNameDelay(600);
    serverThreadStarting();
    // 127.0.0.2 to .9: addresses without a name (127.0.0.1 has one).
    for (uint32_t host = 2; host <= 9; ++host)
        noteServedClient(ipv4Address(htonl(0x7F000000u + host)), ServedBy::TimeProtocol, clock_->now());
    // The batch's half-second wait, then 2 x 600 ms of look-ups (one after
    // another, 8 x 600 ms).
    for (int n = 0; n < 300 && texts().find("127.0.0.9") == std::string::npos; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(texts().find("Server Zenticked 127.0.0.9\r\n"), std::string::npos) << "not within 3 s";
    const std::string all = texts();
    for (uint32_t host = 2; host <= 9; ++host)
        EXPECT_NE(all.find("127.0.0." + std::to_string(host) + "\r\n"), std::string::npos) << host;
}

// A queue full to its bound turns clients away, and counts them: the next
// line of clients not named says how many.
TEST_F(ServedClientsEnd, AFullQueueCountsTheClientsItDrops) {
    setNativeNameDelay(3000);
    serverThreadStarting();
    const NetAddress one = ipv4Address(htonl(0x7F000001u));
    // The naming thread takes the first client and looks its name up for 3 s.
    noteServedClient(one, ServedBy::TimeProtocol, clock_->now());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    constexpr size_t Bound = 1u << 20;
    for (size_t i = 0; i < Bound + 5; ++i) noteServedClient(one, ServedBy::TimeProtocol, clock_->now());
    flushServedClients();
    const std::string all = texts();
    EXPECT_EQ(all.find("Server Zenticked 127.0.0.1\r\n|"), 0u) << all.substr(0, 200);
    EXPECT_NE(all.find("|RFC-868 clients served but not named: 5\r\n|"), std::string::npos)
        << all.substr(all.size() > 200 ? all.size() - 200 : 0);
}
}  // namespace
