// The time query over IPv6: literals plain and in brackets, names of one
// family or both, and the walk over a name's addresses: one failing at once
// passes the query to the next, a silent one has the next asked beside it.
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>
#include "sync/sntp.h"
#include "tests/integration/test_query_fixture.h"
#include "tests/support/test_hosts.h"

namespace {
constexpr uint32_t Seconds2024 = 3923553600u;  // 2024-05-01 12:00:00 UTC
const uint64_t Ntp2024 = uint64_t(Seconds2024) << 32;

TcpTestServer timeOn(Loopback where) {
    return TcpTestServer([](int fd, int, int) { sendPieces(fd, {bigEndian32(Seconds2024)}); }, where);
}
UdpTestServer sntpOn(Loopback where) {
    return UdpTestServer([](const std::vector<uint8_t>& r) { return std::vector<std::vector<uint8_t>>{sntpReply(r, Ntp2024, Ntp2024)}; },
                         where);
}
}  // namespace

class Ipv6QueryTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        std::string why;
        namesGiven = useTestHosts(&why);
        reason = why;
    }
    void entry(const char* text) { strcpy(syncContext.serverName, text); }
    bool namesGiven = false;
    std::string reason;
};

TEST_F(Ipv6QueryTest, LiteralsOverIpv6) {
    // Both protocols reach ::1 written plain or in brackets; the window shows
    // the usual text, and ::1 is local, so SNTP asks in a burst.
    for (const char* literal : {"::1", "[::1]", "0:0::1"}) {
        for (int protocol : {0, 1}) {
            SCOPED_TRACE(std::string(literal) + (protocol ? " SNTP" : " RFC-868"));
            SetUp();
            entry(literal);
            settings.protocol = uint32_t(protocol);
            TcpTestServer time = timeOn(Loopback::V6);
            UdpTestServer sntp = sntpOn(Loopback::V6);
            useTimeServer(time);
            useSntpServer(sntp);
            EXPECT_TRUE(query());
            EXPECT_EQ(syncContext.serverSeconds.load(), Seconds2024);
            EXPECT_STREQ(syncContext.serverAddress, "::1");
            EXPECT_STREQ(syncContext.serverName, literal);  // the entry as the user wrote it
            EXPECT_EQ(protocol ? sntp.requests() : time.connections(), protocol ? SntpBurstSize : 1);
        }
    }
    // An unmatched bracket is no host at all: the query fails without a word on the wire.
    SetUp();
    entry("[::1");
    TcpTestServer time = timeOn(Loopback::V6);
    useTimeServer(time);
    EXPECT_FALSE(query());
    EXPECT_EQ(syncContext.phase.load(), 2);
    EXPECT_EQ(time.connections(), 0);
}

TEST_F(Ipv6QueryTest, NamesOfEitherFamilyOrBoth) {
    if (!namesGiven) GTEST_SKIP() << reason;
    struct Case {
        const char* name;
        Loopback serving;
        bool ok;
        const char* address;  // the one used, or the last one tried
    } cases[] = {
        {"zentick-v6.test", Loopback::V6, true, "::1"},
        {"zentick-v4.test", Loopback::V4, true, "127.0.0.1"},
        {"zentick-both.test", Loopback::Both, true, "::1"},  // the resolver's first
        // Nobody on the first address's port: refused at once, the next one serves.
        {"zentick-both.test", Loopback::V4, true, "127.0.0.1"},
        {"zentick-v6.test", Loopback::V4, false, "::1"},
        {"zentick-v4.test", Loopback::V6, false, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        for (int protocol : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (protocol ? " SNTP" : " RFC-868"));
            SetUp();
            entry(c.name);
            settings.protocol = uint32_t(protocol);
            TcpTestServer time = timeOn(c.serving);
            UdpTestServer sntp = sntpOn(c.serving);
            useTimeServer(time);
            useSntpServer(sntp);
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(query(), c.ok);
            // A refusal is no time-out: the query ends at once either way.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
            EXPECT_STREQ(syncContext.serverAddress, c.address);
            if (c.ok) {
                EXPECT_EQ(syncContext.serverSeconds.load(), Seconds2024);
            }
        }
    }
}

// The addresses of a name share its time-out: while ::1 stays silent, the
// IPv4 address is asked too after a short wait and its reply wins; the burst
// goes on with it.
TEST_F(Ipv6QueryTest, ASilentFirstAddressHasTheNextOneAskedBesideIt) {
    if (!namesGiven) GTEST_SKIP() << reason;
    for (int protocol : {0, 1}) {
        SCOPED_TRACE(protocol ? "SNTP" : "RFC-868");
        SetUp();
        entry("zentick-both.test");
        settings.protocol = uint32_t(protocol);
        // Index 0 of a server on both loopbacks is ::1: its connections are
        // kept open without a word (a copy of each outlives the handler).
        std::vector<int> heldOpen;
        TcpTestServer time([&](int fd, int addressIndex, int) {
            if (addressIndex == 0) heldOpen.push_back(dup(fd));
            else sendPieces(fd, {bigEndian32(Seconds2024)});
        }, Loopback::Both);
        UdpTestServer sntp = sntpOn(Loopback::Both);
        sntp.silentAt(0);
        useTimeServer(time);
        useSntpServer(sntp);
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(query());
        auto took = std::chrono::steady_clock::now() - started;
        // About the short wait (250 ms), far below the time-out of 15 s.
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_GE(took, std::chrono::milliseconds(200));
        EXPECT_EQ(syncContext.serverSeconds.load(), Seconds2024);
        EXPECT_STREQ(syncContext.serverAddress, "127.0.0.1");
        if (protocol) {
            // One request to ::1, then the burst, all to 127.0.0.1.
            EXPECT_EQ(sntp.requests(), 1 + SntpBurstSize);
        } else {
            EXPECT_EQ(time.order(), (std::vector<int>{0, 1}));
        }
        for (int fd : heldOpen) close(fd);
    }
}

TEST_F(Ipv6QueryTest, SilentAddressesEndTheEntryAtTheTimeOut) {
    // Both addresses take the request and say nothing: both are asked, and
    // the time-out ends the query.
    if (!namesGiven) GTEST_SKIP() << reason;
    entry("zentick-both.test");
    settings.protocol = 1;
    UdpTestServer silent([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; },
                         Loopback::Both);
    useSntpServer(silent);
    start();
    ASSERT_TRUE(waitForPhase(4));
    EXPECT_TRUE(waitFor([&] { return silent.requests() == 2; }));
    abortQuery();  // what the time-out does
    EXPECT_TRUE(waitForQueryEnd());
    EXPECT_EQ(syncContext.failed.load(), 1u);
    EXPECT_EQ(silent.requests(), 2);
    EXPECT_STREQ(syncContext.serverAddress, "127.0.0.1");  // the last one asked
}
