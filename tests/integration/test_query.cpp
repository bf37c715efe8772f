// The time query end to end on loopback: both protocols against small
// servers that serve chosen times, split replies, send zero or stay silent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "platform/time_convert.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/correction.h"
#include "sync/sntp.h"
#include "sync/sntp_reply.h"
#include "sync/time_server.h"
#include "tests/integration/test_query_fixture.h"

namespace {
// Seconds since 1900, the count both RFC-868 and NTP use: the Unix time 1714564800 plus the
// 2208988800 seconds from 1900 to 1970.
constexpr uint32_t Seconds2024 = 3923553600u;  // 2024-05-01 12:00:00 UTC

// The count is captured by value because the handler runs long after this call has returned.
TcpTestServer servingSeconds(uint32_t seconds) {
    return TcpTestServer([seconds](int fd, int, int) { sendPieces(fd, {bigEndian32(seconds)}); });
}
}  // namespace

// The reply is a byte stream, so the query has to gather four bytes however they are split. A
// count of zero and a close before the fourth byte must both fail, and neither may leave a partial
// value behind.
TEST_F(QueryTest, TimeProtocolReplies) {
    std::vector<uint8_t> t = bigEndian32(Seconds2024);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> pieces;
        bool ok;
    } cases[] = {
        {"four bytes at once", {t}, true},
        {"four one-byte pieces", {{t[0]}, {t[1]}, {t[2]}, {t[3]}}, true},
        {"zero", {{0, 0, 0, 0}}, false},
        {"closed after two bytes", {{t[0], t[1]}}, false},
    };
    for (const auto& c : cases) {
        // The framework runs SetUp once per test, not once per case, so it is called again here to
        // begin each case from the fixture's state. Whatever a case needs must be stored after
        // this call.
        SetUp();
        syncContext.clockOffset.store(12345);  // not the business of RFC-868
        TcpTestServer server([&c](int fd, int, int) { sendPieces(fd, c.pieces); });
        useTimeServer(server);
        EXPECT_EQ(query(), c.ok) << c.name;
        EXPECT_EQ(syncContext.serverSeconds.load(), c.ok ? Seconds2024 : 0u) << c.name;
        // The phase stays where the query stopped. In these tests 3 is a connect still waiting, 4
        // a reply awaited or rejected, 5 an answer outside the date range and 6 a completed query.
        EXPECT_EQ(syncContext.phase.load(), c.ok ? 6 : 4) << c.name;
        EXPECT_EQ(syncContext.clockOffset.load(), 12345) << c.name;
        EXPECT_STREQ(syncContext.serverAddress, "127.0.0.1") << c.name;
        // The query does not end the run: whether it succeeded or failed, the state is still
        // RunArmed afterwards.
        EXPECT_EQ(syncContext.runState.load(), RunArmed) << c.name;
        EXPECT_EQ(syncContext.timeoutCountdown.load(), 150) << c.name;
        EXPECT_EQ(winsockStarted.load(), 0u) << c.name;  // released at the end
        // A bad reply is not asked for again within the same query; one connection is made in the
        // failing cases too.
        EXPECT_EQ(server.connections(), 1) << c.name;
    }
}

TEST_F(QueryTest, SilenceIsEndedByTheAbort) {
    for (bool stream : {true, false}) {
        SetUp();
        // The handler refers to the server it is being passed to. That works because it runs on a
        // connection, and the first one comes after start(), when the object is complete.
        TcpTestServer silentTcp([&](int fd, int, int) { staySilent(fd, silentTcp); });
        // An empty list means no datagram is sent back, so the request arrives but the query's
        // receive goes on waiting.
        UdpTestServer silentUdp([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
        useTimeServer(silentTcp);
        useSntpServer(silentUdp);
        settings.protocol = stream ? 0 : 1;
        start();
        ASSERT_TRUE(waitForPhase(4));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // into the receive
        abortQuery();
        // abortQuery returns only once the thread has made its last change.
        EXPECT_EQ(syncContext.queryThreadHandle.load(), 0u);
        EXPECT_EQ(syncContext.failed.load(), 1u);
        EXPECT_EQ(syncContext.phase.load(), 4);
        EXPECT_EQ(syncContext.runState.load(), RunArmed);
        // The request flag is still set after the query has gone; abortQuery does not clear it on
        // its way out.
        EXPECT_EQ(settings.abortRequested, 1u);
    }
}

TEST_F(QueryTest, AbortBreaksABlockedConnect) {
    // A listener whose accept queue is full drops further connection requests,
    // so the query's connect waits.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero so that the system picks a free one; getsockname below reads back
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001u);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    // A backlog of 0 still leaves room for a connection on Linux, so several fillers are used to
    // be sure that the queue is full before the query tries.
    int fillers[3];
    for (int& f : fillers) {
        f = socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking, because a filler that finds the queue full would otherwise hang this test
        // in its own connect.
        fcntl(f, F_SETFL, O_NONBLOCK);
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Gives the fillers' handshakes time to finish and take up the queue before the query
    // connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timeProtocolPort = ntohs(a.sin_port);

    start();
    ASSERT_TRUE(waitForPhase(3));
    // Phase 3 alone could be a connect about to succeed. Still being there after 100 ms shows that
    // it is blocked, which is the state the abort has to break.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(syncContext.phase.load(), 3);  // still connecting
    abortQuery();
    EXPECT_EQ(syncContext.queryThreadHandle.load(), 0u);
    EXPECT_EQ(syncContext.failed.load(), 1u);
    EXPECT_EQ(syncContext.phase.load(), 3);
    // The fillers stay open until the abort has been checked, so that the queue remains full for
    // the whole wait.
    for (int f : fillers) close(f);
    close(listener);
}

TEST_F(QueryTest, AbortWithoutAQuerySleepsOnce) {
    uint64_t before = clock.now();
    abortQuery();
    // The clock counts in units of 100 ns, 10000 to the millisecond, so the bound is 100 ms. It is
    // measured on the fixture's clock, not in real time.
    EXPECT_GE(clock.now() - before, 100u * 10000u);
    EXPECT_EQ(settings.abortRequested, 1u);
}

TEST_F(QueryTest, SntpOffsetFromChosenTimestamps) {
    // T1 = T4 = 2010-03-01 12:00:00.25 UTC; the fraction 0x40000000 is 0.25 s.
    clock.setNow(utcFileTime(2010, 3, 1, 12, 0, 0, 250));
    // An NTP timestamp has whole seconds in the upper 32 bits and a binary fraction of a second in
    // the lower 32.
    auto ntp = [](uint32_t s, uint32_t f) { return (uint64_t(s) << 32) | f; };
    struct Case {
        const char* name;
        uint64_t serverTime;
        // The offset is a count of 100 ns units times 429. One second is 10000000 x 429 =
        // 4290000000. Minus 0.25 s is -2500000 x 429 = -1072500000, which as a 64-bit two's
        // complement value has the high word 0xFFFFFFFF and the low word 4294967296 - 1072500000 =
        // 3222467296.
        int64_t offset;
    } cases[] = {
        {"+1 s", ntp(3476433601u, 0x40000000u), 4290000000ll},
        {"-0.25 s", ntp(3476433600u, 0), int64_t((uint64_t(0xFFFFFFFFu) << 32) | 3222467296u)},
    };
    for (const auto& c : cases) {
        SetUp();
        settings.protocol = 1;
        // The handler runs on the server's side while the test waits, so the request it stores is
        // guarded here and read under the same lock below.
        std::mutex m;
        std::vector<uint8_t> request;
        UdpTestServer server([&](const std::vector<uint8_t>& r) {
            std::lock_guard<std::mutex> g(m);
            request = r;
            return std::vector<std::vector<uint8_t>>{sntpReply(r, c.serverTime, c.serverTime)};
        });
        useSntpServer(server);
        ASSERT_TRUE(query()) << c.name;
        EXPECT_EQ(syncContext.clockOffset.load(), c.offset) << c.name;
        // Just the upper half of the timestamp is kept as the server's seconds; the quarter second
        // in the first case shows up in the offset alone.
        EXPECT_EQ(syncContext.serverSeconds.load(), uint32_t(c.serverTime >> 32)) << c.name;
        EXPECT_EQ(syncContext.lastSyncShown.load(), 1u) << c.name;  // the server clock runs on
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(request.size(), 48u);
        // Bytes 24 to 31 are the originate field. The request must carry these same eight bytes
        // whatever time the server tells. If the query sends several requests, the last one is
        // checked, since each overwrites the one before.
        const std::vector<uint8_t> originate = {0x00, 0x00, 0x01, 0x5B, 0x3D, 0xC5, 0xA4, 0x2B};
        EXPECT_EQ(std::vector<uint8_t>(request.begin() + 24, request.begin() + 32), originate) << c.name;
    }
}

namespace {
// Each reading of the clock is one second later than the one before.
std::atomic<uint64_t> stepBase{0};
// Atomic because the query's thread advances it and the test reads it afterwards to learn how many
// readings were taken.
std::atomic<int> stepReads{0};
// fetch_add returns the count before the increment, so the first reading is the base itself, the
// second base + 1 s and the third base + 2 s.
uint64_t steppingNow() { return stepBase.load() + uint64_t(stepReads.fetch_add(1)) * TicksPerSecond; }
}  // namespace

TEST_F(QueryTest, SntpTakesT1RightBeforeSending) {
    // One exchange, as with a public server. Readings: the plausibility test
    // (+0 s), T1 (+1 s), T4 (+2 s). The server answers at +1.5 s, so a T1
    // taken right before sending gives offset 0; the first reading would
    // give +1 s.
    localAddressRule = [](const NetAddress&) { return false; };
    uint64_t base = utcFileTime(2024, 5, 1, 12, 0, 0);
    stepBase.store(base);
    stepReads.store(0);
    // A copy of the installed driver with just the reading of the time replaced; its other
    // operations stay those of the fixture's clock.
    ClockDriver stepping = clockDriver();
    stepping.now = steppingNow;
    const ClockDriver& previous = clockDriver();
    installClock(&stepping);
    settings.protocol = 1;
    // The server's receive and transmit times are both +1.5 s. With T1 at +1 s and T4 at +2 s the
    // offset is ((1.5 - 1) + (1.5 - 2)) / 2 = 0.
    uint64_t answer = fileTimeToNtp(base + 15000000u);
    std::vector<uint8_t> request;
    std::mutex m;
    UdpTestServer server([&](const std::vector<uint8_t>& r) {
        std::lock_guard<std::mutex> g(m);
        request = r;
        uint64_t t = answer;  // +1.5 s
        return std::vector<std::vector<uint8_t>>{sntpReply(r, t, t)};
    });
    useSntpServer(server);
    bool ok = query();
    // Put back before the first ASSERT, since a failing ASSERT leaves the test at once and would
    // leave the clock pointing at the local driver, which dies with this function.
    installClock(&previous);
    ASSERT_TRUE(ok);
    // Any additional reading would move T1 or T4 by a second, so the exact count is part of what
    // the zero offset rests on.
    EXPECT_EQ(stepReads.load(), 3);
    EXPECT_EQ(syncContext.clockOffset.load(), 0);
    std::lock_guard<std::mutex> g(m);
    // Bytes 40 to 47 of the request are its transmit timestamp, most significant byte first. It
    // must be the second reading, base + 1 s, and not the first, which went to the plausibility
    // test.
    uint64_t transmit = 0;
    for (int i = 40; i < 48; ++i) transmit = (transmit << 8) | request[size_t(i)];
    EXPECT_EQ(transmit, fileTimeToNtp(base + TicksPerSecond));
}

TEST_F(QueryTest, ShortDatagramIsCompletedByTheNext) {
    settings.protocol = 1;
    uint64_t serverTime = fileTimeToNtp(clock.now()) + (uint64_t(2) << 32);  // 2 s ahead
    UdpTestServer server([&](const std::vector<uint8_t>& r) {
        auto reply = sntpReply(r, serverTime, serverTime);
        // The 48 bytes go out as one datagram of 20 and one of 28, so neither is a full packet by
        // itself and the query must join them in order.
        return std::vector<std::vector<uint8_t>>{{reply.begin(), reply.begin() + 20}, {reply.begin() + 20, reply.end()}};
    });
    useSntpServer(server);
    ASSERT_TRUE(query());
    EXPECT_EQ(syncContext.clockOffset.load(), 2ll * 10000000 * 429);
}

TEST_F(QueryTest, RejectedSntpReplies) {
    struct Case {
        const char* name;
        // Each function damages one field of a reply that is otherwise acceptable, so a failure
        // can be put down to that field. For example 0xDC is leap indicator 3, version 3 and mode
        // 4: the mode is right for a server and just the leap bits are wrong.
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"originate does not echo our transmit time", [](std::vector<uint8_t>& r) { r[31] ^= 1; }},
        {"mode 3", [](std::vector<uint8_t>& r) { r[0] = 0x1B; }},
        {"leap indicator 3", [](std::vector<uint8_t>& r) { r[0] = 0xDC; }},
        {"stratum 0", [](std::vector<uint8_t>& r) { r[1] = 0; }},
        {"stratum 16", [](std::vector<uint8_t>& r) { r[1] = 16; }},
        {"zero transmit timestamp", [](std::vector<uint8_t>& r) { std::fill(r.begin() + 40, r.end(), 0); }},
    };
    // The server agrees with the clock, so an undamaged reply would give a plausible time and the
    // rejection cannot come from the time itself.
    uint64_t serverTime = fileTimeToNtp(clock.now());
    for (const auto& c : cases) {
        SetUp();
        settings.protocol = 1;
        UdpTestServer server([&](const std::vector<uint8_t>& r) {
            auto reply = sntpReply(r, serverTime, serverTime);
            c.spoil(reply);
            return std::vector<std::vector<uint8_t>>{reply};
        });
        useSntpServer(server);
        EXPECT_FALSE(query()) << c.name;
        EXPECT_EQ(syncContext.phase.load(), 4) << c.name;
        // The reply is checked before anything of it is stored: neither seconds nor offset may
        // remain from a rejected one.
        EXPECT_EQ(syncContext.serverSeconds.load(), 0u) << c.name;
        EXPECT_EQ(syncContext.clockOffset.load(), 0) << c.name;
    }
}

TEST_F(QueryTest, DateRangeInBlocksOf429Seconds) {
    // The range's bounds by their high words; the server's time is compared in
    // blocks of 2^32 x 100 ns.
    const uint32_t low = 0x01DA9B00u, high = 0x01DA9C00u;
    // The division drops the part of a second, so a block's start may come out just before the
    // block. The cases add 1 to land surely inside it, or subtract 1 to land surely in the one
    // before.
    auto secondsAt = [](uint64_t fileTime) { return uint32_t((fileTime - Epoch1900) / TicksPerSecond); };
    struct Case {
        const char* name;
        uint32_t seconds;
        bool ok;
    } cases[] = {
        {"later than rangeHigh, same block", secondsAt((uint64_t(high) << 32) | 0xFFFFFFFFu), true},
        {"the block after rangeHigh", secondsAt(uint64_t(high + 1) << 32) + 1, false},
        {"earlier than rangeLow, same block", secondsAt(uint64_t(low) << 32) + 1, true},
        {"the block before rangeLow", secondsAt(uint64_t(low) << 32) - 1, false},
    };
    for (const auto& c : cases) {
        SetUp();
        settings.rangeEnabled = 1;
        // The bound lies half a block in, about 214 s after the block's start. The third case is
        // therefore earlier than the bound itself and still accepted, because only the high words
        // count.
        settings.rangeLow.set((uint64_t(low) << 32) | 0x80000000u);
        // This bound lies at the very start of its block, 16 units of 100 ns in, so the first case
        // is some 429 s later than it and still passes.
        settings.rangeHigh.set((uint64_t(high) << 32) | 0x10u);
        TcpTestServer server = servingSeconds(c.seconds);
        useTimeServer(server);
        EXPECT_EQ(query(), c.ok) << c.name;
        EXPECT_EQ(syncContext.phase.load(), c.ok ? 6 : 5) << c.name;
    }
}

TEST_F(QueryTest, ImplausibleClockForcesTimeProtocol) {
    // Builds a file time from its high and low words, so that a case can sit exactly on a block's
    // edge.
    auto words = [](uint32_t h, uint32_t l) { return (uint64_t(h) << 32) | l; };
    struct Case {
        const char* name;
        uint64_t now;
        bool forced;
    } cases[] = {
        {"just before the lower bound", words(0x01C7CEB7u, 0xFFFFFFFFu), true},
        {"the lower bound, 2007-07-25", words(0x01C7CEB8u, 0), false},
        {"after the old upper bound, 2013-07-26", utcFileTime(2013, 7, 26), false},
        {"the last second of NTP era 0", utcFileTime(2036, 2, 7, 6, 28, 15), false},
        {"the block after it", words(0x01E7CDBCu, 0), false},
        {"2100", utcFileTime(2100, 3, 1), false},
        {"the last block RFC 4330 reads, 2104-02-26", words(0x023418FBu, 0), false},
        {"the block after it", words(0x023418FCu, 0), true},
    };
    for (const auto& c : cases) {
        SetUp();
        clock.setNow(c.now);
        // SNTP is asked for in each case; a connection to the TCP server can therefore come only
        // from the query overriding the setting.
        settings.protocol = 1;
        TcpTestServer tcp = servingSeconds(Seconds2024);
        UdpTestServer udp([](const std::vector<uint8_t>& r) {
            uint64_t t = (uint64_t(Seconds2024) << 32);
            return std::vector<std::vector<uint8_t>>{sntpReply(r, t, t)};
        });
        useTimeServer(tcp);
        useSntpServer(udp);
        EXPECT_TRUE(query()) << c.name;
        EXPECT_EQ(tcp.connections(), c.forced ? 1 : 0) << c.name;
        // One query to a loopback server sends a whole burst. SntpTakesT1RightBeforeSending
        // replaces localAddressRule to get a single exchange instead.
        EXPECT_EQ(udp.requests(), c.forced ? 0 : SntpBurstSize) << c.name;
        EXPECT_EQ(settings.forceTimeProtocol, c.forced ? 1u : 0u) << c.name;
        if (!c.forced) continue;
        // The flag holds for the rest of the run, whatever the clock says now.
        clock.setNow(utcFileTime(2024, 5, 1));
        EXPECT_TRUE(query()) << c.name;
        EXPECT_EQ(tcp.connections(), 2) << c.name;
    }
}

TEST_F(QueryTest, AutoProtocolFollowsTheToggle) {
    // Under protocol 2 the toggle picks the protocol of this query: 0 goes by RFC-868 and 1 by
    // SNTP, and the other server must not be contacted at all.
    for (int toggle : {0, 1}) {
        SetUp();
        settings.protocol = 2;
        syncContext.autoProtocolToggle.store(toggle);
        TcpTestServer tcp = servingSeconds(Seconds2024);
        UdpTestServer udp([](const std::vector<uint8_t>& r) {
            uint64_t t = (uint64_t(Seconds2024) << 32);
            return std::vector<std::vector<uint8_t>>{sntpReply(r, t, t)};
        });
        useTimeServer(tcp);
        useSntpServer(udp);
        EXPECT_TRUE(query());
        EXPECT_EQ(tcp.connections(), toggle == 0 ? 1 : 0);
        EXPECT_EQ(udp.requests(), toggle == 1 ? SntpBurstSize : 0);
    }
}

TEST_F(QueryTest, OnlyListEntriesAreLookedUp) {
    struct Case {
        const char* name;
        // 0 takes the server name from the list entry, 1 from Manual A and 2 from Manual B.
        uint32_t source;
        const char* manualA;
        const char* manualB;
        bool ok;
        const char* address;
    } cases[] = {
        {"list entry localhost", 0, "", "", true, "127.0.0.1"},
        {"Manual A localhost", 1, "localhost", "127.0.0.1", false, "255.255.255.255"},
        {"Manual B localhost", 2, "127.0.0.1", "localhost", false, "255.255.255.255"},
        {"Manual B dotted quad", 2, "localhost", "127.0.0.1", true, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SetUp();
        settings.serverSource = c.source;
        strcpy(syncContext.serverName, "localhost");
        // In both failing cases the other manual field holds a good address, so a query that read
        // the wrong field would connect and be noticed.
        strcpy(settings.manualA, c.manualA);
        strcpy(settings.manualB, c.manualB);
        TcpTestServer server = servingSeconds(Seconds2024);
        useTimeServer(server);
        EXPECT_EQ(query(), c.ok) << c.name;
        EXPECT_STREQ(syncContext.serverAddress, c.address) << c.name;
        EXPECT_EQ(server.connections(), c.ok ? 1 : 0) << c.name;
        const char* shown = c.source == 0 ? "localhost" : c.source == 1 ? c.manualA : c.manualB;
        EXPECT_STREQ(syncContext.serverName, shown) << c.name;
    }
}

TEST_F(QueryTest, ReleaseOfTheLibraryByAnotherThreadFailsTheQuery) {
    for (bool stream : {true, false}) {
        SetUp();
        settings.protocol = stream ? 0 : 1;
        {
            TcpTestServer silentTcp([&](int fd, int, int) { staySilent(fd, silentTcp); });
            UdpTestServer silentUdp([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
            useTimeServer(silentTcp);
            useSntpServer(silentUdp);
            start();
            ASSERT_TRUE(waitForPhase(4));
            // Phase 4 begins before the thread is in the receive; the pause lets it get there, so
            // that the release interrupts a wait in progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // No abort is requested here. The release alone has to make the pending receive fail,
            // after which the query ends by itself.
            stopWinsock();
            ASSERT_TRUE(waitForQueryEnd());
            EXPECT_EQ(syncContext.failed.load(), 1u);
            // Both this thread and the ending query release the library; the value must still be 0
            // after the two of them.
            EXPECT_EQ(winsockStarted.load(), 0u);
        }
        // The next query starts the library again.
        TcpTestServer tcp = servingSeconds(Seconds2024);
        UdpTestServer udp([](const std::vector<uint8_t>& r) {
            uint64_t t = (uint64_t(Seconds2024) << 32);
            return std::vector<std::vector<uint8_t>>{sntpReply(r, t, t)};
        });
        useTimeServer(tcp);
        useSntpServer(udp);
        EXPECT_TRUE(query());
    }
}

TEST_F(QueryTest, TimeServerKeepsTheLibrary) {
    settings.timeServerEnabled = 1;
    ASSERT_EQ(startWinsock(), 0);
    stopWinsock();
    // While the time server is enabled a release does nothing, as the server needs the library
    // too. Once it is disabled the same call takes effect.
    EXPECT_EQ(winsockStarted.load(), 1u);
    settings.timeServerEnabled = 0;
    stopWinsock();
    EXPECT_EQ(winsockStarted.load(), 0u);
}

TEST_F(QueryTest, ThreadOfAnUnarmedRunChangesNothing) {
    // These are states other than RunArmed. The values stored below are markers, each unlike what
    // a query would write, so that any change shows.
    for (int32_t state : {RunIdle, RunQuerying, RunLogonEnding}) {
        SetUp();
        syncContext.runState.store(state);
        syncContext.queryThreadHandle.store(77);  // another query's thread
        syncContext.phase.store(3);
        syncContext.failed.store(1);
        syncContext.serverSeconds.store(5);
        strcpy(syncContext.serverAddress, "10.0.0.1");
        // Called directly on this thread instead of being started, so whatever it was going to do
        // is done when it returns.
        QueryThread(nullptr);
        EXPECT_EQ(syncContext.runState.load(), state);
        EXPECT_EQ(syncContext.queryThreadHandle.load(), 77u);
        EXPECT_EQ(syncContext.phase.load(), 3);
        EXPECT_EQ(syncContext.failed.load(), 1u);
        EXPECT_EQ(syncContext.serverSeconds.load(), 5u);
        EXPECT_STREQ(syncContext.serverAddress, "10.0.0.1");
        EXPECT_EQ(winsockStarted.load(), 0u);
        // Nor does a starter start one then.
        EXPECT_FALSE(startQueryThread());
        // With the handle cleared, the state is the one remaining reason to refuse. After the loop
        // it is the other way round: armed, but with a handle present.
        syncContext.queryThreadHandle.store(0);
        EXPECT_EQ(startQueryThread(), false) << "not armed";
    }
    syncContext.runState.store(RunArmed);
    syncContext.queryThreadHandle.store(77);
    EXPECT_FALSE(startQueryThread()) << "a query thread runs";
    // No real thread stands behind 77, so nothing but the test would ever clear it.
    syncContext.queryThreadHandle.store(0);
}

TEST_F(QueryTest, ShutdownRequestOutlivesTheQuery) {
    TcpTestServer server = servingSeconds(Seconds2024);
    useTimeServer(server);
    // Stored before the start, so the query meets the request at its first change of phase. It
    // must leave it in place at each later one and still finish and store its result.
    syncContext.phase.store(PhaseShutdown);
    syncContext.runState.store(RunArmed);
    ASSERT_TRUE(startQueryThread());
    ASSERT_TRUE(waitForQueryEnd());
    EXPECT_EQ(syncContext.phase.load(), PhaseShutdown);
    EXPECT_EQ(syncContext.failed.load(), 0u);
    EXPECT_EQ(syncContext.serverSeconds.load(), Seconds2024);
}

// Past 2036 both protocols go on: our own servers send their counts modulo
// 2^32, the query reads them in the era of the clock, the date range holds,
// and a correction sets the clock to the server's time, not to 1900.
TEST_F(QueryTest, BothProtocolsAcrossTheRolloverAndAfter) {
    ASSERT_TRUE(loadDefaultStrings());
    // The 32-bit count of seconds since 1900 wraps here, at 2036-02-07 06:28:16 UTC.
    const uint64_t rollover = Epoch1900 + 0x100000000ull * TicksPerSecond;
    constexpr uint64_t ahead = 3 * TicksPerSecond;
    const uint64_t day = 86400 * TicksPerSecond;
    struct Case {
        const char* name;
        // The client's time; the servers are 3 s ahead of it. In the second case the client is 1 s
        // before the rollover and the server 2 s after it, so the count on the wire is 2 while the
        // clock is still in the earlier era.
        uint64_t clock;
    } cases[] = {
        {"4 s before the rollover", rollover - 4 * TicksPerSecond},
        {"a second before the rollover", rollover - TicksPerSecond},
        {"at the rollover", rollover},
        {"a second after it", rollover + TicksPerSecond},
        {"2040", utcFileTime(2040, 6, 1, 12, 0, 0)},
        {"2100", utcFileTime(2100, 3, 1, 12, 0, 0)},
    };
    // Both servers read the fixture's clock when they answer, so one pair serves all the cases and
    // follows each setNow.
    TcpTestServer tcp([this](int fd, int, int) {
        uint8_t count[4];
        timeServerReply(clock.now() + ahead, count);
        sendPieces(fd, {std::vector<uint8_t>(count, count + 4)});
    });
    UdpTestServer udp([this](const std::vector<uint8_t>& request) {
        SntpServedTime served;
        served.stratum = 2;
        std::vector<uint8_t> reply(SntpPacketSize);
        buildSntpServerReply(request.data(), served, -20, clock.now() + ahead, reply.data());
        sntpStampTransmit(reply.data(), clock.now() + ahead);
        return std::vector<std::vector<uint8_t>>{reply};
    });
    for (const auto& c : cases) {
        for (uint32_t protocol : {0u, 1u}) {
            SetUp();
            std::string name = std::string(c.name) + (protocol ? " by SNTP" : " by RFC-868");
            clock.setNow(c.clock);
            settings.protocol = protocol;
            settings.noLog = 1;
            settings.minorOnly = 0;
            settings.offsetAmount = 0;
            settings.rangeEnabled = 1;
            // A day either side of the clock. A count read in the wrong era would be some 136
            // years away and fail the range, so this also checks the era.
            settings.rangeLow.set(c.clock - day);
            settings.rangeHigh.set(c.clock + day);
            useTimeServer(tcp);
            useSntpServer(udp);
            // The servers outlive the cases and their counters run on, so each case compares
            // against the values from before its query.
            int udpBefore = udp.requests(), tcpBefore = tcp.connections();
            EXPECT_TRUE(query()) << name;
            EXPECT_EQ(settings.forceTimeProtocol, 0u) << name;
            EXPECT_EQ(udp.requests() - udpBefore, protocol ? SntpBurstSize : 0) << name;
            EXPECT_EQ(tcp.connections() - tcpBefore, protocol ? 0 : 1) << name;
            // The cast drops the era, as the protocols do: a server 2 s past the rollover gives 2.
            EXPECT_EQ(syncContext.serverSeconds.load(), uint32_t((c.clock + ahead - Epoch1900) / TicksPerSecond))
                << name;
            size_t sets = clock.sets().size();
            syncContext.correctAfterQuery.store(1);
            applyResult(true);
            ASSERT_EQ(clock.sets().size(), sets + 1) << name;
            // The full file time is compared, so a right count in the wrong era fails. Exact
            // equality holds for RFC-868 too, which carries no fractions, because the case times
            // and the 3 s are whole seconds.
            EXPECT_EQ(systemTimeToFileTime(clock.sets().back()), c.clock + ahead) << name;
        }
    }
}
