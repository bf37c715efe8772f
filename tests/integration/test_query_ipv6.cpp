// The time query over IPv6: literals plain and in brackets, names of one
// family or both, and the rule that an address failing at once passes the
// query to the name's next address while a silent one ends it.
#include <string>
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

TEST_F(Ipv6QueryTest, ASilentAddressEndsTheEntry) {
    // ::1 takes the request and says nothing: the time-out ends the query
    // there, and the IPv4 address that would answer is not asked.
    if (!namesGiven) GTEST_SKIP() << reason;
    entry("zentick-both.test");
    settings.protocol = 1;
    UdpTestServer silent([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; },
                         Loopback::V6);
    useSntpServer(silent);
    start();
    ASSERT_TRUE(waitForPhase(4));
    EXPECT_TRUE(waitFor([&] { return silent.requests() == 1; }));
    EXPECT_STREQ(syncContext.serverAddress, "::1");
    abortQuery();  // what the time-out does
    EXPECT_TRUE(waitForQueryEnd());
    EXPECT_EQ(syncContext.failed.load(), 1u);
    EXPECT_STREQ(syncContext.serverAddress, "::1");
}
