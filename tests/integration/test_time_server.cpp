// The internal time servers against real loopback clients: the RFC-868 and
// SNTP replies, naming and logging of clients off the serving path (also
// during a sync run), the log rules of each protocol, busy ports, turning the
// servers off, and a clock before 1900.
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
#include <vector>
#include "base/text.h"
#include "platform/posix/recorded_events.h"
#include "platform/posix/recording_window.h"
#include "resources/resource.h"
#include "platform/time_types.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/controller.h"
#include "sync/served_clients.h"
#include "sync/sntp.h"
#include "sync/sntp_server.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/storage_fixture.h"

namespace {
constexpr Window TestWindow = 0x5150;
constexpr int StatusLine = 1000;
const std::string Served = "Server Zenticked ";
const uint32_t March2010Noon = 3476433600u;  // 2010-03-01 12:00:00 UTC
const uint64_t Noon = utcFileTime(2010, 3, 1, 12, 0, 0);
using Steady = std::chrono::steady_clock;

void sleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls cond every 10 ms for at most ms; true once it holds.
bool eventually(const std::function<bool()>& cond, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond()) return true;
        sleepFor(10);
    }
    return cond();
}

sockaddr_in loopback(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

uint16_t freePort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

// Another program's hold on a port, on all addresses (as the servers bind).
// A TCP port may still have connections of ours in TIME_WAIT.
int holdPort(int type, uint16_t port) {
    int fd = socket(AF_INET, type, 0);
    int one = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any = loopback(port, INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || (type == SOCK_STREAM && listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// --- RFC-868 clients ---

// A connected client from a loopback address of its own choosing, or -1
// when the connection was refused.
int connectTo(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = loopback(0, host);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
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
    if (r.bytes >= 4) r.seconds = readBe32(buf);
    return r;
}

Reply fetch(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
    int fd = connectTo(port, host);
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

// --- SNTP clients ---

// A client socket on a loopback address of its own choosing.
int sntpClient(uint32_t host = INADDR_LOOPBACK) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0, host);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void sendTo(int fd, uint16_t port, const std::vector<uint8_t>& datagram) {
    sockaddr_in a = loopback(port);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The next datagram within waitMs; empty when none came.
std::vector<uint8_t> receive(int fd, int waitMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return {};
    std::vector<uint8_t> data(2048);
    ssize_t n = recv(fd, data.data(), data.size(), 0);
    data.resize(n > 0 ? size_t(n) : 0);
    return data;
}

// A client request (version 4 unless told) whose transmit timestamp marks it.
std::vector<uint8_t> request(uint32_t mark, uint8_t first = 0x23, size_t length = 48) {
    std::vector<uint8_t> r(length, 0);
    r[0] = first;
    if (length >= 48) {
        writeBe32(r.data() + 40, 0xE0000000u);
        writeBe32(r.data() + 44, mark);
    }
    return r;
}

std::vector<uint8_t> ask(uint16_t port, uint32_t mark, int waitMs = 2000, uint32_t host = INADDR_LOOPBACK) {
    int fd = sntpClient(host);
    sendTo(fd, port, request(mark));
    std::vector<uint8_t> reply = receive(fd, waitMs);
    close(fd);
    return reply;
}

std::vector<uint8_t> askOnceUp(uint16_t port) {
    std::vector<uint8_t> r;
    eventually([&] { return !(r = ask(port, 1, 200)).empty(); });
    return r;
}

// What the server should call a loopback client.
std::string nameOf(uint32_t host) {
    sockaddr_in a = loopback(0, host);
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
        return name;
    in_addr in{htonl(host)};
    return inet_ntoa(in);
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
        clock_ = std::make_unique<FakeClock>(Noon);
        clock_->sleepAdvances(false);  // the servers' pauses are real ones
        recording::clear();
        recording::setMainWindow(TestWindow);
        settings.logSyncs = 1;
        settings.noLog = 0;
        settings.logServer = 0;
        syncContext.runState.store(RunIdle);
        syncContext.phase.store(0);
        syncContext.failed.store(0);  // an earlier suite's last query may have failed
        syncContext.statusHold.store(0);
        syncContext.serverName[0] = 0;
        windowMode.store(0);
        serviceMode.store(0);
        timeServerBusyPasses.store(0);
        sntpServerBusyPasses.store(0);
        forgetTimeReading();
        forgetServedClients();
        forgetRunText();
        port_ = freePort(SOCK_STREAM);
        udpPort_ = freePort(SOCK_DGRAM);
        timeServerPort = port_;
        sntpServerPort = udpPort_;
    }
    void TearDown() override {
        stopServer();
        forgetServedClients();  // no client's name is left for a later test's status line
        syncContext.runState.store(RunIdle);
        recording::setMainWindow(0);
        clock_.reset();
        StorageFolder::TearDown();
    }

    void startServer() {
        store(settings.timeServerEnabled, 1);
        startTimeServer();
    }
    // Off the way the Options sheet turns it off; returns once every thread
    // of the server has ended, the naming thread and its log lines included.
    void stopServer() {
        stopTimeServer();
        store(settings.timeServerEnabled, 0);
        EXPECT_TRUE(eventually([] { return timeServerThreads.load() == 0; })) << "the server threads did not end";
    }

    // The status text the naming thread left last, once it has one.
    std::string namedText() {
        char text[TextSize] = {};
        eventually([&] { return takeServedClientText(text); });
        return text;
    }
    std::string log() { return readFile("dLog.txt"); }
    bool logged(size_t n) {
        return eventually([&] { return count(log(), Served) >= n; });
    }
    std::vector<std::string> statusTexts() { return recording::control(TestWindow, StatusLine).history; }

    std::unique_ptr<FakeClock> clock_;
    uint16_t port_ = 0, udpPort_ = 0;
};

TEST_F(TimeServerTest, ClientGetsTheClockAndIsNamedAndLogged) {
    startServer();
    Reply r = fetchOnceUp(port_);
    EXPECT_EQ(r.bytes, 4);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.seconds, March2010Noon);

    const std::string name = nameOf(INADDR_LOOPBACK);
    EXPECT_EQ(namedText(), Served + name);
    EXPECT_TRUE(eventually([&] { return log().find(" : " + Served + name + "\r\n") != std::string::npos; }));
    // The run's server stays the run's.
    EXPECT_EQ(std::string(syncContext.serverName), "");
}

TEST_F(TimeServerTest, ClientsInSuccessionEachGetTheirOwnReading) {
    startServer();
    Reply first = fetchOnceUp(port_);
    clock_->advanceMs(5000);
    Reply second = fetch(port_, INADDR_LOOPBACK + 1);
    EXPECT_EQ(first.bytes, 4);
    EXPECT_EQ(second.bytes, 4);
    EXPECT_EQ(first.seconds, March2010Noon);
    EXPECT_EQ(second.seconds, March2010Noon + 5);
    EXPECT_TRUE(logged(2));
}

// The status thread names a client once no run shows its texts; the servers
// answer every client at once meanwhile, and every one is logged.
TEST_F(TimeServerTest, DuringASyncRunEveryClientIsAnsweredAtOnceAndNamedAfterIt) {
    startServer();
    ASSERT_EQ(fetchOnceUp(port_).bytes, 4);
    ASSERT_TRUE(logged(1));
    statusPass(TestWindow);
    const std::string name = nameOf(INADDR_LOOPBACK);
    ASSERT_EQ(statusTexts(), std::vector<std::string>{Served + name});
    EXPECT_EQ(syncContext.statusHold.load(), 39);  // 40, and this pass counted one down

    syncContext.runState.store(RunArmed);
    clock_->advanceMs(60000);
    int a = connectTo(port_, INADDR_LOOPBACK + 2), b = connectTo(port_, INADDR_LOOPBACK + 3);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    auto start = Steady::now();
    Reply ra = readReply(a, 1000), rb = readReply(b, 1000);
    std::vector<uint8_t> rc = ask(udpPort_, 7, 1000, INADDR_LOOPBACK + 1);
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(ra.bytes, 4);
    EXPECT_EQ(rb.bytes, 4);
    EXPECT_EQ(ra.seconds, March2010Noon + 60);
    EXPECT_EQ(rb.seconds, March2010Noon + 60);
    EXPECT_EQ(rc.size(), 48u);
    close(a);
    close(b);
    store(settings.logServer, 1);
    // Logged as they come, in order; the run's status line is left alone.
    EXPECT_TRUE(logged(4));
    for (int i = 0; i < 3; ++i) statusPass(TestWindow);
    EXPECT_EQ(statusTexts().size(), 1u);

    syncContext.runState.store(RunIdle);
    statusPass(TestWindow);
    EXPECT_EQ(statusTexts().back(), Served + nameOf(INADDR_LOOPBACK + 1)) << "the newest client, after the run";
    EXPECT_EQ(syncContext.statusHold.load(), 39);
}

TEST_F(TimeServerTest, ManyClientsEachGetTheirLogLineInOrder) {
    startServer();
    ASSERT_EQ(fetchOnceUp(port_).bytes, 4);
    constexpr int Clients = 300;
    for (int i = 0; i < Clients; ++i) {
        clock_->advanceMs(1000);  // each line carries the second its client was served
        ASSERT_EQ(fetch(port_, INADDR_LOOPBACK + 1 + uint32_t(i)).seconds, March2010Noon + 1 + uint32_t(i)) << i;
    }
    stopServer();
    std::string text = log();
    EXPECT_EQ(count(text, Served), size_t(Clients + 1));
    // 12 00 00, 12 00 01, ... 12 05 00: the times rise line by line.
    std::vector<std::string> times;
    for (size_t at = text.find(Served); at != std::string::npos; at = text.find(Served, at + 1))
        times.push_back(text.substr(text.rfind("\r\n", at) + 2, 8));
    ASSERT_EQ(times.size(), size_t(Clients + 1));
    EXPECT_EQ(times.front(), "12 00 00");
    EXPECT_EQ(times.back(), "12 05 00");
    for (size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]) << i;
}

TEST_F(TimeServerTest, LogLinesFollowTheirProtocolsSettings) {
    struct Case {
        bool sntp;
        uint32_t logSyncs, logServer, noLog;
        bool logged;
    } cases[] = {
        // RFC-868 use is logged as a sync.
        {false, 1, 0, 0, true},
        {false, 1, 1, 0, true},
        {false, 0, 1, 0, false},
        {false, 1, 1, 1, false},
        // SNTP clients follow the Server box.
        {true, 0, 1, 0, true},
        {true, 1, 1, 0, true},
        {true, 1, 0, 0, false},
        {true, 1, 1, 1, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        settings.logSyncs = c.logSyncs;
        settings.logServer = c.logServer;
        settings.noLog = c.noLog;
        startServer();
        // Each case from an address of its own, so the hourly rule plays no part.
        if (c.sntp) {
            EXPECT_EQ(askOnceUp(udpPort_).size(), 48u);
        } else {
            EXPECT_EQ(fetchOnceUp(port_).bytes, 4);
        }
        clock_->advanceMs(2 * 3600 * 1000);
        stopServer();
        EXPECT_EQ(count(log(), Served), c.logged ? 1u : 0u) << "case " << i;
        std::filesystem::remove(path("dLog.txt"));
    }
}

TEST_F(TimeServerTest, SntpClientIsLoggedOnceAnHourPerAddress) {
    settings.logServer = 1;
    startServer();
    ASSERT_EQ(askOnceUp(udpPort_).size(), 48u);
    const std::string first = Served + nameOf(INADDR_LOOPBACK), second = Served + nameOf(INADDR_LOOPBACK + 1);
    for (int minute = 1; minute < 60; minute += 10) {
        clock_->advanceMs(10 * 60 * 1000);
        ASSERT_EQ(ask(udpPort_, 2).size(), 48u) << minute;
    }
    ASSERT_EQ(ask(udpPort_, 3, 2000, INADDR_LOOPBACK + 1).size(), 48u);
    clock_->advanceMs(5 * 60 * 1000);  // 65 minutes after the first
    ASSERT_EQ(ask(udpPort_, 4).size(), 48u);
    EXPECT_EQ(namedText(), first) << "every client is still named";
    stopServer();
    std::string text = log();
    EXPECT_EQ(count(text, first + "\r\n"), 2u) << text;
    EXPECT_EQ(count(text, second + "\r\n"), 1u);
}

// RFC-868 clients come under the same hourly rule: a thousand connections
// from one address leave one line, a flood from thousands of addresses the
// bound and one line that counts the others, at the stop.
TEST_F(TimeServerTest, TimeProtocolClientsAreLoggedOnceAnHourPerAddressWithinTheBound) {
    startServer();
    ASSERT_EQ(fetchOnceUp(port_).bytes, 4);
    for (int i = 1; i < 1000; ++i) ASSERT_EQ(fetch(port_).bytes, 4) << i;
    ASSERT_TRUE(eventually([&] { return count(log(), Served) >= 1; }));
    // Past the hour the same address gets its next line.
    clock_->advanceMs(61 * 60 * 1000);
    ASSERT_EQ(fetch(port_).bytes, 4);
    // 3,000 more addresses within that hour: 2,047 more lines, 953 counted.
    for (uint32_t i = 1; i <= 3000; ++i) ASSERT_EQ(fetch(port_, INADDR_LOOPBACK + 0x100 + i).bytes, 4) << i;
    stopServer();
    std::string text = log();
    // By name, or by address when the stop's flush came before the name.
    EXPECT_EQ(count(text, " : " + Served + nameOf(INADDR_LOOPBACK) + "\r\n") +
                  count(text, " : " + Served + "127.0.0.1\r\n"),
              2u)
        << text.substr(0, 400);
    EXPECT_EQ(count(text, Served), 1u + 2048u);
    EXPECT_EQ(count(text, " : RFC-868 clients served but not named: 953\r\n"), 1u) << text.substr(text.size() - 300);
}

// The Windows Time service asks a peer from its own port 123, in mode 1 with
// leap 3 until it is synchronised, then with leap 0: each answer goes back
// to port 123, in mode 2.
TEST_F(TimeServerTest, SymmetricActiveFromPort123IsAnsweredThere) {
    startServer();
    ASSERT_EQ(askOnceUp(udpPort_).size(), 48u);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(123);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port 123 for the peer";
    for (uint8_t first : {uint8_t(0xD9), uint8_t(0x19)}) {  // leap 3, then 0; version 3, mode 1
        sendTo(fd, udpPort_, request(7, first));
        std::vector<uint8_t> r = receive(fd);
        ASSERT_EQ(r.size(), 48u) << int(first);
        EXPECT_EQ(r[0] & 0x3F, 3 << 3 | 2) << int(first) << ": version 3, mode 2";
        EXPECT_EQ(readBe32(r.data() + 28), 7u) << "originate: the peer's transmit";
    }
    close(fd);
    stopServer();
}

TEST_F(TimeServerTest, SntpAnswersExactlyTheClientRequests) {
    startServer();
    ASSERT_EQ(askOnceUp(udpPort_).size(), 48u);
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        uint8_t version;  // of the reply; 0: no reply
    };
    std::vector<uint8_t> garbage(48);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 5);  // first byte 0x05: mode 5
    std::vector<uint8_t> monlist = {0x17, 0x00, 0x03, 0x2A};  // ntpdc's monlist: mode 7
    monlist.resize(192);
    std::vector<Case> cases = {
        {"version 4", request(10, 0x23), 4},
        {"version 3", request(11, 0x1B), 3},
        {"version 2", request(12, 0x13), 2},
        {"version 1", request(13, 0x0B), 1},
        {"with extension fields", request(14, 0x23, 72), 4},
        {"a domain member's signed request", request(16, 0x1B, 68), 0},
        {"its extended form", request(17, 0x23, 120), 0},
        {"long", request(15, 0x23, 1400), 4},
        {"version 0", request(20, 0x03), 0},
        {"version 5", request(21, 0x2B), 0},
        {"mode 0", request(22, 0x20), 0},
        {"symmetric active", request(23, 0x21), 4},
        {"symmetric active, leap 3, version 3", request(18, 0xD9), 3},
        {"symmetric passive", request(24, 0x22), 0},
        {"a server's reply", request(25, 0x24), 0},
        {"broadcast", request(26, 0x25), 0},
        {"control (ntpq)", request(27, 0x16, 12), 0},
        {"control, padded", request(28, 0x26), 0},
        {"private (monlist)", monlist, 0},
        {"short", request(29, 0x23, 47), 0},
        {"empty", {}, 0},
        {"garbage", garbage, 0},
    };
    int fd = sntpClient();
    for (const Case& c : cases) sendTo(fd, udpPort_, c.datagram);
    sendTo(fd, udpPort_, request(99));  // the last, so every reply due has come before its own
    std::vector<std::vector<uint8_t>> replies;
    for (;;) {
        std::vector<uint8_t> r = receive(fd);
        if (r.empty()) break;
        replies.push_back(r);
        if (r.size() >= 48 && readBe32(r.data() + 28) == 99) break;
    }
    close(fd);

    size_t next = 0;
    for (const Case& c : cases) {
        if (!c.version) continue;
        ASSERT_LT(next, replies.size()) << c.name << ": no reply";
        const std::vector<uint8_t>& r = replies[next++];
        ASSERT_EQ(r.size(), 48u) << c.name << ": never more than 48 bytes";
        int mode = (c.datagram[0] & 7) == 1 ? 2 : 4;  // symmetric passive to symmetric active
        EXPECT_EQ(r[0], 3 << 6 | c.version << 3 | mode) << c.name << ": unsynchronised, mode 4 or 2, the request's version";
        EXPECT_EQ(memcmp(r.data() + 24, c.datagram.data() + 40, 8), 0) << c.name << ": originate";
    }
    ASSERT_EQ(replies.size(), next + 1) << "a reply to something that is not a client request";
    const std::vector<uint8_t>& r = replies.back();
    // No reading yet: unsynchronised (leap indicator 3, stratum 0, "INIT", no
    // reference time), on the time of the (fake) clock.
    EXPECT_EQ(r[0] >> 6, 3);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(memcmp(r.data() + 12, "INIT", 4), 0);
    EXPECT_EQ(readBe32(r.data() + 4), 0u);
    EXPECT_EQ(readBe32(r.data() + 8), 16u << 16);
    EXPECT_EQ(readBe32(r.data() + 32), March2010Noon);
    EXPECT_EQ(readBe32(r.data() + 40), March2010Noon);
    EXPECT_EQ(readBe32(r.data() + 16), 0u);
}

TEST_F(TimeServerTest, SntpRepliesTellOfTheLastReading) {
    // A check against an upstream of stratum 2 at 10.0.0.1, 1.5 ms away.
    uint8_t upstream[SntpPacketSize] = {};
    upstream[0] = 0x24;
    upstream[1] = 2;
    writeBe32(upstream + 4, 0x00000290);  // root delay 10 ms
    writeBe32(upstream + 8, 0x00000148);  // root dispersion 5 ms
    uint64_t t1 = clock_->now();
    writeBe64(upstream + 32, fileTimeToNtp(t1 + 5000));
    writeBe64(upstream + 40, fileTimeToNtp(t1 + 5000));
    noteSntpUpstream(upstream, ipv4Address(htonl(0x0A000001)), t1, t1 + 15000);
    confirmTimeReading(0, false);
    clock_->advanceMs(3600 * 1000);

    startServer();
    std::vector<uint8_t> r = askOnceUp(udpPort_);
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(r[0], 0x24);
    EXPECT_EQ(r[1], 3);
    EXPECT_EQ(memcmp(r.data() + 12, "\x0A\0\0\x01", 4), 0);
    EXPECT_EQ(readBe32(r.data() + 16), March2010Noon) << "the reference time is the reading's";
    EXPECT_NEAR(readBe32(r.data() + 4) / 65536.0, 0.0115, 0.0001);
    EXPECT_NEAR(readBe32(r.data() + 8) / 65536.0, 0.005 + 0.054, 0.0001);
}

// What the replies claim follows what the clock did since the reading: each
// fault of a claim the clock could not back, over the wire.
TEST_F(TimeServerTest, SntpClaimFollowsTheClock) {
    const uint64_t Second = TicksPerSecond, Day = 86400 * Second;
    struct Case {
        const char* name;
        uint8_t upstreamLeap;
        bool timeProtocol;
        double checkFound;    // seconds
        int64_t movedByOther;  // the clock set by another program afterwards
        uint8_t leap;
        double dispersion;  // seconds, when served
    } cases[] = {
        {"the clock set back a day", 0, false, 0, -int64_t(Day), 3, 16},
        {"the clock set forward a day", 0, false, 0, int64_t(Day), 3, 16},
        {"a check 600 s off", 0, false, 600, 0, 3, 16},
        {"RFC-868: the truncated fraction is within its second", 0, true, -0.815, 0, 0, 1.0},
        {"an upstream's leap warning", 1, false, 0, 0, 1, 0.005},
        {"a check within the step threshold", 0, false, 0.1, 0, 0, 0.105},
    };
    startServer();
    for (const auto& c : cases) {
        forgetTimeReading();
        uint64_t t1 = clock_->now();
        if (c.timeProtocol) {
            noteTimeProtocolUpstream(ipv4Address(htonl(0x0A000001)), 0);
        } else {
            uint8_t upstream[SntpPacketSize] = {};
            upstream[0] = uint8_t(c.upstreamLeap << 6 | 0x24);
            upstream[1] = 2;
            writeBe32(upstream + 8, 0x00000148);  // root dispersion 5 ms
            writeBe64(upstream + 32, fileTimeToNtp(t1));
            writeBe64(upstream + 40, fileTimeToNtp(t1));
            noteSntpUpstream(upstream, ipv4Address(htonl(0x0A000001)), t1, t1);
        }
        confirmTimeReading(int64_t(c.checkFound * 1e7), c.timeProtocol);
        if (c.movedByOther) clock_->setNow(clock_->now() + uint64_t(c.movedByOther));
        std::vector<uint8_t> r = askOnceUp(udpPort_);
        ASSERT_EQ(r.size(), 48u) << c.name;
        EXPECT_EQ(r[0] >> 6, c.leap) << c.name;
        EXPECT_NEAR(readBe32(r.data() + 8) / 65536.0, c.dispersion, 0.0001) << c.name;
        auto be64 = [&](int at) { return uint64_t(readBe32(r.data() + at)) << 32 | readBe32(r.data() + at + 4); };
        uint64_t reference = be64(16), transmit = be64(40);
        EXPECT_LE(reference, transmit) << c.name << ": the reference time is never after the transmit time";
        clock_->setNow(t1 + Second);
    }
}

// Clients are told to wait until the clock has been checked: once in the log
// as the server starts without a reading, and in every reply until the first
// reading of an upstream that has a time to pass on.
TEST_F(TimeServerTest, UnsynchronisedUntilAReadingFromAServableUpstream) {
    const std::string Wait = "SNTP clients wait until this clock is checked";
    auto checkAgainst = [&](uint8_t stratum, bool wholeSeconds = false) {
        uint8_t upstream[SntpPacketSize] = {};
        upstream[0] = 0x24;
        upstream[1] = stratum;
        uint64_t t1 = clock_->now();
        writeBe64(upstream + 32, fileTimeToNtp(t1));
        writeBe64(upstream + 40, fileTimeToNtp(t1));
        noteSntpUpstream(upstream, ipv4Address(htonl(0x0A000001 + stratum)), t1, t1 + 10000);
        confirmTimeReading(0, wholeSeconds);
    };
    startServer();
    std::vector<uint8_t> r = askOnceUp(udpPort_);
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(r[0] >> 6, 3);
    EXPECT_EQ(count(log(), Wait), 1u);
    // Upstreams of stratum 15 and 0 (unsynchronised) are no reading, also
    // when the clock was set from them in whole seconds (minutes-only).
    for (bool wholeSeconds : {false, true}) {
        for (uint8_t stratum : {15, 0}) {
            checkAgainst(stratum, wholeSeconds);
            r = askOnceUp(udpPort_);
            ASSERT_EQ(r.size(), 48u);
            EXPECT_EQ(r[0] >> 6, 3) << int(stratum) << " " << wholeSeconds;
            EXPECT_EQ(r[1], 0) << int(stratum) << " " << wholeSeconds;
        }
    }
    // The first one that is: a normal source at once, the upstream one stratum up.
    checkAgainst(14);
    r = askOnceUp(udpPort_);
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(r[0], 0x24);
    EXPECT_EQ(r[1], 15);
    EXPECT_EQ(memcmp(r.data() + 12, "\x0A\0\0\x0F", 4), 0);
    // A later stratum-15 check leaves that reading standing.
    checkAgainst(15);
    r = askOnceUp(udpPort_);
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(r[1], 15);
    EXPECT_EQ(memcmp(r.data() + 12, "\x0A\0\0\x0F", 4), 0);
    // Started again with a reading: nothing more to say.
    stopServer();
    startServer();
    ASSERT_EQ(askOnceUp(udpPort_).size(), 48u);
    EXPECT_EQ(count(log(), Wait), 1u);
}

TEST_F(TimeServerTest, TurnedOffFreesBothPortsAndAnswersNoMore) {
    startServer();
    ASSERT_EQ(fetchOnceUp(port_).bytes, 4);
    ASSERT_EQ(askOnceUp(udpPort_).size(), 48u);
    stopServer();
    EXPECT_LT(connectTo(port_), 0);
    EXPECT_TRUE(ask(udpPort_, 5, 300).empty());
    EXPECT_EQ(syncContext.timeServerSocket.load(), InvalidSocket);
    EXPECT_EQ(syncContext.sntpServerSocket.load(), InvalidSocket);
    // Both ports are free for another program.
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int other = holdPort(type, type == SOCK_STREAM ? port_ : udpPort_);
        EXPECT_GE(other, 0) << type;
        close(other);
    }
}

namespace {
Reply fetch6(uint16_t port);
std::vector<uint8_t> ask6(uint16_t port, uint32_t mark);
}  // namespace

// A port held by another program on IPv4 is waited for, one try a second,
// while the other protocol and the same one over IPv6 go on serving.
TEST_F(TimeServerTest, EachPortHeldLeavesTheOtherServingAndIsTakenOnceFree) {
    for (int held : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(held == SOCK_DGRAM ? "UDP held" : "TCP held");
        timeServerBusyPasses.store(0);
        sntpServerBusyPasses.store(0);
        std::atomic<uint32_t>& busy = held == SOCK_DGRAM ? sntpServerBusyPasses : timeServerBusyPasses;
        int holder = holdPort(held, held == SOCK_DGRAM ? udpPort_ : port_);
        ASSERT_GE(holder, 0);
        startServer();
        if (held == SOCK_DGRAM) {
            EXPECT_EQ(fetchOnceUp(port_).bytes, 4);
        } else {
            EXPECT_EQ(askOnceUp(udpPort_).size(), 48u);
        }
        sleepFor(3000);
        if (held == SOCK_DGRAM) {
            EXPECT_EQ(ask6(udpPort_, 4).size(), 48u) << "IPv6 is served while IPv4 is held";
        } else {
            EXPECT_EQ(fetch6(port_).bytes, 4) << "IPv6 is served while IPv4 is held";
        }
        uint32_t passes = busy.load();
        EXPECT_GE(passes, 1u);
        EXPECT_LE(passes, 5u) << "the server spins on a taken port";
        EXPECT_EQ((held == SOCK_DGRAM ? timeServerBusyPasses : sntpServerBusyPasses).load(), 0u);

        // The wait is told once, naming the port, and so is its end.
        char name[32];
        portText(held == SOCK_STREAM, held == SOCK_DGRAM ? udpPort_ : port_, NetFamily::V4, name);
        const std::string waits = std::string("Port in use, the server waits for it: ") + name + "\r\n",
                          taken = std::string("Server now serving on port ") + name + "\r\n";
        EXPECT_EQ(count(log(), waits), 1u) << log();
        EXPECT_EQ(count(log(), taken), 0u);
        char tip[TextSize] = "";
        appendServedProtocols(tip, timeServerPortState.load(), sntpServerPortState.load());
        EXPECT_EQ(std::string(tip), std::string(" (RFC-868, RFC-2030; waiting for ") + name + ")");

        close(holder);
        if (held == SOCK_DGRAM) {
            EXPECT_TRUE(eventually([&] { return ask(udpPort_, 6, 200).size() == 48; }, 5000));
        } else {
            EXPECT_EQ(fetchOnceUp(port_, 5000).seconds, March2010Noon);
        }
        EXPECT_LE(busy.load(), passes + 3);
        EXPECT_TRUE(eventually([&] { return count(log(), taken) == 1; })) << log();
        EXPECT_EQ(count(log(), waits), 1u);
        tip[0] = 0;
        appendServedProtocols(tip, timeServerPortState.load(), sntpServerPortState.load());
        EXPECT_EQ(std::string(tip), " (RFC-868, RFC-2030)");
        stopServer();
        std::filesystem::remove(path("dLog.txt"));
    }
}

// The service tells the Event Log of the wait and its end, with the log's
// texts (the log itself off); the program in a window does not.
TEST_F(TimeServerTest, TheServiceReportsAHeldPortAndItsTaking) {
    for (uint32_t service : {1u, 0u}) {
        SCOPED_TRACE(service ? "service" : "window");
        serviceMode.store(service);
        settings.noLog = 1;
        recording::clearEvents();
        int holder = holdPort(SOCK_DGRAM, udpPort_);
        ASSERT_GE(holder, 0);
        startServer();
        EXPECT_TRUE(eventually([] { return sntpServerBusyPasses.load() >= 1; }));
        close(holder);
        EXPECT_TRUE(eventually([&] { return ask(udpPort_, 6, 200).size() == 48; }, 5000));
        stopServer();
        // Held on IPv4 alone: the IPv6 socket served throughout, and the texts name the family.
        char name[32];
        portText(false, udpPort_, name);
        appendText(name, " on IPv4");
        auto events = recording::events();
        if (!service) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].id, uint32_t(MSG_PORT_HELD));
        EXPECT_EQ(events[0].type, EventType::Warning);
        EXPECT_EQ(events[0].inserts, std::vector<std::string>{std::string("Port in use, the server waits for it: ") + name});
        EXPECT_EQ(events[1].id, uint32_t(MSG_PORT_TAKEN));
        EXPECT_EQ(events[1].inserts, std::vector<std::string>{std::string("Server now serving on port ") + name});
        EXPECT_FALSE(fileExists(path("dLog.txt").c_str()));
    }
    serviceMode.store(0);
}

TEST_F(TimeServerTest, TurnedOffWhileThePortsAreHeldEnds) {
    int tcp = holdPort(SOCK_STREAM, port_), udp = holdPort(SOCK_DGRAM, udpPort_);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(udp, 0);
    startServer();
    ASSERT_TRUE(eventually([] { return timeServerBusyPasses.load() >= 1 && sntpServerBusyPasses.load() >= 1; }));
    stopServer();
    close(tcp);
    close(udp);
    // Nothing of ours takes the ports afterwards.
    sleepFor(1500);
    EXPECT_LT(connectTo(port_), 0);
    EXPECT_TRUE(ask(udpPort_, 8, 300).empty());
}

TEST_F(TimeServerTest, ClockBefore1900SendsNothing) {
    clock_->setNow(utcFileTime(1899, 12, 31, 23, 59, 59));
    startServer();
    Reply r = fetchOnceUp(port_);
    EXPECT_EQ(r.bytes, 0);
    EXPECT_TRUE(r.closed);
    sleepFor(200);
    EXPECT_TRUE(ask(udpPort_, 9, 500).empty());

    // The next client, with the clock right again, is the first one named.
    clock_->setNow(Noon);
    EXPECT_EQ(fetch(port_).seconds, March2010Noon);
    EXPECT_EQ(namedText(), Served + nameOf(INADDR_LOOPBACK));
    stopServer();
    EXPECT_EQ(count(log(), Served), 1u);
}

// --- Over IPv6 ---

namespace {
sockaddr_in6 loopback6(uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return a;
}

// What the server should call the ::1 client: its host name, or "::1".
std::string nameOfIpv6Loopback() {
    sockaddr_in6 a = loopback6(0);
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
        return name;
    return "::1";
}

Reply fetch6(uint16_t port) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a = loopback6(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return Reply{};
    }
    Reply r = readReply(fd);
    close(fd);
    return r;
}

std::vector<uint8_t> ask6(uint16_t port, uint32_t mark) {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a = loopback6(port);
    std::vector<uint8_t> datagram = request(mark);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<uint8_t> reply = receive(fd, 1000);
    close(fd);
    return reply;
}

// Another program's hold on a port over IPv6 alone.
int holdPort6(int type, uint16_t port) {
    int fd = socket(AF_INET6, type, 0), on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || (type == SOCK_STREAM && listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

// Both ports held on IPv6 only: IPv4 is served by both servers, and the log
// and the tip say which family waits.
TEST_F(TimeServerTest, PortsHeldOnIpv6AloneLeaveIpv4Served) {
    int tcp = holdPort6(SOCK_STREAM, port_), udp = holdPort6(SOCK_DGRAM, udpPort_);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(udp, 0);
    startServer();
    EXPECT_EQ(fetchOnceUp(port_).bytes, 4);
    EXPECT_EQ(askOnceUp(udpPort_).size(), 48u);
    char tcpName[32], udpName[32];
    portText(true, port_, NetFamily::V6, tcpName);
    portText(false, udpPort_, NetFamily::V6, udpName);
    ASSERT_TRUE(eventually([&] { return count(log(), "Port in use, the server waits for it: ") == 2; })) << log();
    EXPECT_EQ(count(log(), std::string("waits for it: ") + tcpName + "\r\n"), 1u) << log();
    EXPECT_EQ(count(log(), std::string("waits for it: ") + udpName + "\r\n"), 1u) << log();
    char tip[TextSize] = "";
    appendServedProtocols(tip, timeServerPortState.load(), sntpServerPortState.load());
    EXPECT_EQ(std::string(tip),
              std::string(" (RFC-868, RFC-2030; waiting for ") + tcpName + ", waiting for " + udpName + ")");
    close(tcp);
    close(udp);
    EXPECT_TRUE(eventually([&] { return fetch6(port_).bytes == 4; }));
    EXPECT_TRUE(eventually([&] { return ask6(udpPort_, 5).size() == 48; }));
    tip[0] = 0;
    appendServedProtocols(tip, timeServerPortState.load(), sntpServerPortState.load());
    EXPECT_EQ(std::string(tip), " (RFC-868, RFC-2030)");
}

TEST_F(TimeServerTest, BothServersAnswerOverIpv6AndNameTheClientByItsAddress) {
    settings.logServer = 1;
    startServer();
    Reply r;
    ASSERT_TRUE(eventually([&] { return (r = fetch6(port_)).bytes >= 0; }));
    EXPECT_EQ(r.bytes, 4);
    EXPECT_EQ(r.seconds, March2010Noon);
    const std::string name = nameOfIpv6Loopback();
    EXPECT_EQ(namedText(), Served + name);

    std::vector<uint8_t> reply = ask6(udpPort_, 9);
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(reply[0] & 7, 4);
    EXPECT_EQ(readBe32(reply.data() + 28), 9u) << "the originate timestamp echoes ours";
    // An IPv4 client of the same dual-stack sockets is still named as before.
    EXPECT_EQ(fetch(port_).bytes, 4);
    EXPECT_TRUE(logged(3));
    std::string text = log();
    EXPECT_EQ(count(text, " : " + Served + name + "\r\n"), 2u) << text;
    EXPECT_EQ(count(text, " : " + Served + nameOf(INADDR_LOOPBACK) + "\r\n"), 1u) << text;
    EXPECT_EQ(text.find("::ffff:"), std::string::npos) << text;
}

TEST_F(TimeServerTest, AnIpv6UpstreamIsReferredToByItsDigest) {
    uint8_t upstream[SntpPacketSize] = {0x24, 2};
    uint64_t t1 = clock_->now();
    writeBe64(upstream + 32, fileTimeToNtp(t1));
    writeBe64(upstream + 40, fileTimeToNtp(t1));
    NetAddress loopback;
    loopback.family = NetFamily::V6;
    loopback.bytes[15] = 1;
    noteSntpUpstream(upstream, loopback, t1, t1 + 1000);
    confirmTimeReading(0, false);
    startServer();
    std::vector<uint8_t> r;
    ASSERT_TRUE(eventually([&] { return (r = ask6(udpPort_, 3)).size() == 48; }));
    EXPECT_EQ(r[1], 3);
    EXPECT_EQ(memcmp(r.data() + 12, "\xcf\x40\x4d\xc8", 4), 0) << "MD5 of ::1 begins cf404dc8";
}
