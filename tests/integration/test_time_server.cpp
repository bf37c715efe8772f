// The internal time server against real loopback clients: the reply bytes,
// naming and logging of clients, the wait during a sync run, the busy port,
// turning the server off, and a clock before 1900.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include "platform/posix/recording_window.h"
#include "platform/time_types.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/storage_fixture.h"

namespace {
constexpr Window TestWindow = 0x5150;
constexpr int StatusLine = 1000;
const std::string Served = "Server Zenticked ";
const uint32_t March2010Noon = 3476433600u;  // 2010-03-01 12:00:00 UTC

void sleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls cond every 10 ms for at most ms; true once it holds.
bool eventually(const std::function<bool()>& cond, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond()) return true;
        sleepFor(10);
    }
    return cond();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

// A connected client, or -1 when the connection was refused.
int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Reply {
    int bytes = -1;  // received before the server closed; -1: refused
    bool closed = false;
    uint32_t seconds = 0;
};

// Reads what the server sends until it closes or waitMs passes without data.
Reply readReply(int fd, int waitMs = 5000) {
    Reply r;
    r.bytes = 0;
    uint8_t buf[16];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, waitMs) == 1) {
        ssize_t n = recv(fd, buf + r.bytes, sizeof buf - size_t(r.bytes), 0);
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.bytes += int(n);
    }
    if (r.bytes >= 4) r.seconds = uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
    return r;
}

Reply fetch(uint16_t port) {
    int fd = connectTo(port);
    if (fd < 0) return Reply{};
    Reply r = readReply(fd);
    close(fd);
    return r;
}

// The first fetch after a start: connections are refused until the server listens.
Reply fetchOnceUp(uint16_t port, int ms = 5000) {
    Reply r;
    eventually([&] { return (r = fetch(port)).bytes >= 0; }, ms);
    return r;
}

// What the server should call a loopback client.
std::string loopbackName() {
    sockaddr_in a = loopback(0);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
        return host;
    return "127.0.0.1";
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
}  // namespace

TEST(TimeServerReply, Bytes) {
    struct Case {
        uint64_t fileTime;
        bool answered;
        uint8_t bytes[4];
    } cases[] = {
        {utcFileTime(2010, 3, 1, 12, 0, 0), true, {0xCF, 0x36, 0x2A, 0xC0}},
        {utcFileTime(2010, 3, 1, 12, 0, 0, 999) + 9999, true, {0xCF, 0x36, 0x2A, 0xC0}},  // fraction truncated
        {Epoch1900, true, {0, 0, 0, 0}},
        {Epoch1900 + TicksPerSecond - 1, true, {0, 0, 0, 0}},
        {utcFileTime(1970, 1, 1), true, {0x83, 0xAA, 0x7E, 0x80}},  // 2208988800
        // The 32-bit count runs out in 2036 and starts again from zero.
        {utcFileTime(2036, 2, 7, 6, 28, 15), true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {utcFileTime(2036, 2, 7, 6, 28, 16), true, {0, 0, 0, 0}},
        {utcFileTime(2036, 2, 7, 6, 28, 17), true, {0, 0, 0, 1}},
        // Before 1900 there is no count to send.
        {Epoch1900 - 1, false, {}},
        {utcFileTime(1899, 12, 31, 23, 59, 59), false, {}},
        {0, false, {}},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(timeServerReply(c.fileTime, out), c.answered) << c.fileTime;
        if (c.answered) {
            EXPECT_EQ(0, memcmp(out, c.bytes, 4)) << c.fileTime;
        }
    }
}

class TimeServerTest : public StorageFolder {
protected:
    void SetUp() override {
        StorageFolder::SetUp();
        ASSERT_TRUE(loadDefaultStrings());
        clock_ = std::make_unique<FakeClock>(utcFileTime(2010, 3, 1, 12, 0, 0));
        clock_->sleepAdvances(false);  // the server's pauses are real ones
        recording::clear();
        recording::setMainWindow(TestWindow);
        settings.logSyncs = 1;
        settings.noLog = 0;
        settings.logServer = 0;
        syncContext.runState.store(RunIdle);
        syncContext.statusHold.store(0);
        syncContext.serverName[0] = 0;
        timeServerBusyPasses.store(0);
        port_ = freePort();
        timeServerPort = port_;
    }
    void TearDown() override {
        stopServer();
        recording::setMainWindow(0);
        clock_.reset();
        StorageFolder::TearDown();
    }

    void startServer() {
        store(settings.timeServerEnabled, 1);
        startTimeServer();
    }
    // Off the way the Options sheet turns it off; returns once the thread has ended.
    void stopServer() {
        stopTimeServer();
        store(settings.timeServerEnabled, 0);
        EXPECT_TRUE(eventually([] { return timeServerThreads.load() == 0; })) << "the server thread did not end";
    }

    std::vector<std::string> statusTexts() { return recording::control(TestWindow, StatusLine).history; }
    bool namedTimes(size_t n) {
        return eventually([&] { return statusTexts().size() >= n; });
    }
    std::string log() { return readFile("dLog.txt"); }

    std::unique_ptr<FakeClock> clock_;
    uint16_t port_ = 0;
};

TEST_F(TimeServerTest, ClientGetsTheClockAndIsNamedInStatusLineAndLog) {
    startServer();
    Reply r = fetchOnceUp(port_);
    EXPECT_EQ(r.bytes, 4);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.seconds, March2010Noon);

    ASSERT_TRUE(namedTimes(1));
    const std::string name = loopbackName();
    EXPECT_EQ(statusTexts(), std::vector<std::string>{Served + name});
    EXPECT_EQ(std::string(syncContext.serverName), name);
    EXPECT_EQ(syncContext.statusHold.load(), 40);
    EXPECT_TRUE(eventually([&] { return log().find(" : " + Served + name + "\r\n") != std::string::npos; }));
}

TEST_F(TimeServerTest, ClientsInSuccessionEachGetTheirOwnReading) {
    startServer();
    Reply first = fetchOnceUp(port_);
    clock_->advanceMs(5000);
    Reply second = fetch(port_);
    EXPECT_EQ(first.bytes, 4);
    EXPECT_EQ(second.bytes, 4);
    EXPECT_EQ(first.seconds, March2010Noon);
    EXPECT_EQ(second.seconds, March2010Noon + 5);
    EXPECT_TRUE(namedTimes(2));
}

TEST_F(TimeServerTest, DuringASyncRunRepliesAtOnceButNamesAfterIt) {
    startServer();
    ASSERT_EQ(fetchOnceUp(port_).bytes, 4);
    ASSERT_TRUE(namedTimes(1));
    ASSERT_TRUE(eventually([&] { return count(log(), Served) == 1; }));

    syncContext.runState.store(RunArmed);
    clock_->advanceMs(60000);
    int a = connectTo(port_);
    Reply ra = readReply(a);
    EXPECT_EQ(ra.bytes, 4);
    EXPECT_EQ(ra.seconds, March2010Noon + 60);
    // A second client of the same run waits in the backlog.
    int b = connectTo(port_);
    ASSERT_GE(b, 0);
    EXPECT_EQ(readReply(b, 800).bytes, 0);
    EXPECT_EQ(statusTexts().size(), 1u);
    EXPECT_EQ(count(log(), Served), 1u);

    syncContext.runState.store(RunIdle);
    Reply rb = readReply(b);
    EXPECT_EQ(rb.bytes, 4);
    EXPECT_TRUE(namedTimes(3));
    EXPECT_TRUE(eventually([&] { return count(log(), Served) == 3; }));
    close(a);
    close(b);
}

TEST_F(TimeServerTest, LogLineFollowsLogSyncsAndNoLogOnly) {
    struct Case {
        uint32_t logSyncs, noLog, logServer;
        bool logged;
    } cases[] = {
        {1, 0, 0, true},
        {1, 0, 1, true},
        {0, 0, 1, false},  // logServer does not govern the line
        {1, 1, 1, false},
        {0, 1, 0, false},
    };
    for (const auto& c : cases) {
        settings.logSyncs = c.logSyncs;
        settings.noLog = c.noLog;
        settings.logServer = c.logServer;
        recording::clear();
        startServer();
        EXPECT_EQ(fetchOnceUp(port_).bytes, 4);
        EXPECT_TRUE(namedTimes(1));
        stopServer();  // the thread has finished with the client, log line included
        EXPECT_EQ(count(log(), Served), c.logged ? 1u : 0u)
            << "logSyncs " << c.logSyncs << " noLog " << c.noLog << " logServer " << c.logServer;
        std::filesystem::remove(path("dLog.txt"));
    }
}

TEST_F(TimeServerTest, TurnedOffFreesThePortAndRefusesClients) {
    startServer();
    ASSERT_EQ(fetchOnceUp(port_).bytes, 4);
    ASSERT_TRUE(namedTimes(1));
    stopServer();
    EXPECT_LT(connectTo(port_), 0);
    EXPECT_EQ(syncContext.timeServerSocket.load(), InvalidSocket);

    // The port is free for another program.
    int other = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any = loopback(port_);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(listen(other, 1), 0);
    close(other);
}

TEST_F(TimeServerTest, WaitsWhileThePortIsHeldAndTakesItOnceFree) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = loopback(port_);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    startServer();
    sleepFor(3000);
    uint32_t passes = timeServerBusyPasses.load();
    EXPECT_GE(passes, 1u);
    EXPECT_LE(passes, 10u) << "the server spins on a taken port";
    EXPECT_TRUE(statusTexts().empty());

    close(holder);
    Reply r = fetchOnceUp(port_, 10000);
    EXPECT_EQ(r.bytes, 4);
    EXPECT_EQ(r.seconds, March2010Noon);
    EXPECT_LE(timeServerBusyPasses.load(), passes + 3);
}

TEST_F(TimeServerTest, TurnedOffWhileThePortIsHeldEnds) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = loopback(port_);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    startServer();
    ASSERT_TRUE(eventually([] { return timeServerBusyPasses.load() >= 1; }));
    stopServer();
    close(holder);
    // Nothing of ours takes the port afterwards.
    sleepFor(1500);
    EXPECT_LT(connectTo(port_), 0);
}

TEST_F(TimeServerTest, ClockBefore1900SendsNothing) {
    clock_->setNow(utcFileTime(1899, 12, 31, 23, 59, 59));
    startServer();
    Reply r = fetchOnceUp(port_);
    EXPECT_EQ(r.bytes, 0);
    EXPECT_TRUE(r.closed);

    // The next client, with the clock right again, is the first one named.
    clock_->setNow(utcFileTime(2010, 3, 1, 12, 0, 0));
    EXPECT_EQ(fetch(port_).seconds, March2010Noon);
    ASSERT_TRUE(namedTimes(1));
    EXPECT_EQ(statusTexts().size(), 1u);
    stopServer();
    EXPECT_EQ(count(log(), Served), 1u);
}
