// The SNTP server's rules as plain functions: which datagrams it answers, the
// reply's fields, the stratum and distances it states for each kind of
// reading, the claim through each state of the clock, and the once-an-hour
// rule of its log lines.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <functional>
#include "sync/query.h"
#include "sync/served_clients.h"
#include "sync/sntp_server.h"
#include "sync/time_server.h"
#include "sync/sntp.h"
#include "sync/sntp_reply.h"
#include "tests/support/fake_clock.h"

namespace {
const uint64_t Noon = utcFileTime(2024, 5, 1, 12, 0, 0);
constexpr uint64_t Second = TicksPerSecond, Hour = 3600 * Second, Day = 24 * Hour;

uint32_t be32(const uint8_t* p) { return readBe32(p); }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
uint32_t shortOf(double seconds) { return ticksToNtpShort(uint64_t(seconds * 1e7 + 0.5)); }

TimeReading sntpReading(uint8_t stratum, uint64_t when) {
    TimeReading r;
    r.sntp = true;
    r.upstreamStratum = stratum;
    r.upstreamAddress = ipv4Address(0x0100007F);  // 127.0.0.1 in network order
    r.upstreamRootDelay = shortOf(0.020);
    r.upstreamRootDispersion = shortOf(0.030);
    r.roundTrip = 4000;  // 0.4 ms
    r.when = when;
    return r;
}
}  // namespace

TEST(SntpServer, AnswersClientAndSymmetricActiveRequestsOfVersionsOneToFour) {
    struct Case {
        uint8_t first;
        int length;
        bool answered;
    } cases[] = {
        {0x23, 48, true},    // version 4, mode 3
        {0x1B, 48, true},    // version 3
        {0x13, 48, true},    // version 2
        {0x0B, 48, true},    // version 1
        {0xE3, 48, true},    // leap 3 in a request changes nothing
        {0x21, 48, true},    // mode 1, symmetric active: the Windows Time service's peer
        {0xE1, 48, true},    // the same with leap 3, as it starts
        {0x09, 48, true},    // version 1, mode 1
        {0x19, 48, true},    // version 3, mode 1
        {0x01, 48, false},   // version 0, mode 1
        {0x29, 48, false},   // version 5, mode 1
        {0x03, 48, false},   // version 0
        {0x2B, 48, false},   // version 5
        {0x3B, 48, false},   // version 7
        {0x20, 48, false},   // mode 0, reserved
        {0x22, 48, false},   // mode 2, symmetric passive
        {0x24, 48, false},   // mode 4, a server's reply
        {0x25, 48, false},   // mode 5, broadcast
        {0x26, 48, false},   // mode 6, control (ntpq)
        {0x27, 48, false},   // mode 7, private (ntpdc monlist)
        {0x23, 47, false},   // short
        {0x23, 0, false},
        // A domain member's signed requests: only a domain controller can sign the answer.
        {0x23, 68, false},
        {0x1B, 68, false},
        {0xDB, 120, false},
        {0x21, 68, false},
        {0x23, 72, true},    // with extension fields
        {0x23, 1024, true},
    };
    uint8_t datagram[1024] = {};
    for (const auto& c : cases) {
        datagram[0] = c.first;
        EXPECT_EQ(sntpAnswers(datagram, c.length), c.answered) << std::hex << int(c.first) << " length " << c.length;
    }
}

TEST(SntpServer, ReplyFields) {
    uint8_t request[SntpPacketSize] = {};
    request[0] = 0x13;  // version 2
    request[2] = 6;     // poll 64 s
    for (int i = 0; i < 8; ++i) request[40 + i] = uint8_t(0xA0 + i);
    SntpServedTime served;
    served.stratum = 3;
    memcpy(served.referenceId, "\x0A\x00\x00\x01", 4);
    served.referenceTime = Noon - Hour;
    served.rootDelay = 0x00010203;
    served.rootDispersion = 0x00040506;
    const uint64_t t2 = Noon + 2500000, t3 = Noon + 2500123;

    uint8_t reply[SntpPacketSize];
    memset(reply, 0xEE, sizeof reply);
    buildSntpServerReply(request, served, -23, t2, reply);
    sntpStampTransmit(reply, t3);
    EXPECT_EQ(reply[0], 0x14);  // leap 0, version 2, mode 4
    EXPECT_EQ(reply[1], 3);
    EXPECT_EQ(reply[2], 6);
    EXPECT_EQ(int8_t(reply[3]), -23);
    EXPECT_EQ(be32(reply + 4), 0x00010203u);
    EXPECT_EQ(be32(reply + 8), 0x00040506u);
    EXPECT_EQ(memcmp(reply + 12, "\x0A\x00\x00\x01", 4), 0);
    EXPECT_EQ(be64(reply + 16), fileTimeToNtp(Noon - Hour));
    EXPECT_EQ(memcmp(reply + 24, request + 40, 8), 0);  // originate echoes the client's transmit
    EXPECT_EQ(be64(reply + 32), fileTimeToNtp(t2));
    EXPECT_EQ(be64(reply + 40), fileTimeToNtp(t3));
    // A symmetric-active request gets the same reply in mode 2.
    uint8_t peerReply[SntpPacketSize];
    request[0] = 0xD9;  // leap 3, version 3, mode 1
    buildSntpServerReply(request, served, -23, t2, peerReply);
    sntpStampTransmit(peerReply, t3);
    EXPECT_EQ(peerReply[0], 0x1A);  // leap 0, version 3, mode 2
    EXPECT_EQ(memcmp(peerReply + 1, reply + 1, SntpPacketSize - 1), 0);
    // What our own client demands of a reply, it gets.
    uint8_t asked[SntpPacketSize];
    buildSntpRequest(Noon, asked);
    buildSntpServerReply(asked, served, -23, t2, reply);
    sntpStampTransmit(reply, t3);
    EXPECT_EQ(checkSntpReply(reply, asked), SntpReplyOk);
}

// The claim as a pure function of a reading and the moment: the dispersion's
// growth, its cap and its bounds for common clients.
TEST(SntpServer, TheClaimGrowsWithAgeAndNeverShrinks) {
    const uint64_t Count = 5000 * Second;  // the monotonic count at the reading
    TimeReading fresh = sntpReading(2, Noon);
    fresh.monotonicWhen = Count;
    auto at = [&](uint64_t age) { return sntpServedTime(&fresh, Noon + age, Count + age); };
    // What common clients take (chrony 3 s, ntpd 1.5 s of root distance):
    // every answer of the first day; and the dispersion never shrinks with
    // age, so a source left unread for long is dropped by the clients' own
    // limits (ntpd's about 27 hours after an SNTP reading, chrony's after
    // about two days).
    for (uint64_t age : {uint64_t(0), 20 * Hour}) {
        SntpServedTime t = at(age);
        EXPECT_LT(t.rootDelay / 65536.0 / 2 + t.rootDispersion / 65536.0, 1.5) << age;
    }
    uint32_t last = 0;
    for (uint64_t age = 0; age < 400 * Day; age += 7 * Hour) {
        uint32_t dispersion = at(age).rootDispersion;
        EXPECT_GE(dispersion, last) << age;
        last = dispersion;
    }
    EXPECT_GT(at(28 * Hour).rootDispersion / 65536.0, 1.5);
    EXPECT_GT(at(56 * Hour).rootDispersion / 65536.0, 3.0);
    EXPECT_EQ(sntpServedTime(&fresh, UINT64_MAX, UINT64_MAX).rootDispersion, 0xFFFFFFFFu);
    // The clock moved by another program, by less than the drift allows:
    // the longer of the two ages counts, and the reference time is never
    // after the reply's.
    SntpServedTime back = sntpServedTime(&fresh, Noon + Hour - 10 * 10000, Count + Hour);
    EXPECT_EQ(back.leap, 0);
    EXPECT_EQ(back.rootDispersion, at(Hour).rootDispersion);
    SntpServedTime early = sntpServedTime(&fresh, Noon - 10 * 10000, Count);
    EXPECT_EQ(early.leap, 0);
    EXPECT_EQ(early.referenceTime, Noon - 10 * 10000);
    EXPECT_EQ(early.rootDispersion, at(0).rootDispersion);
}

TEST(SntpServer, RfcTimeProtocolResidualIsWhatLiesBeyondItsSecond) {
    const int64_t Ms = 10000;
    struct Case {
        int64_t offset;
        bool wholeSeconds;
        uint64_t residual;
    } cases[] = {
        {-815 * Ms, true, 0},        // the truncated fraction: within the second
        {-1000 * Ms, true, 0},
        {0, true, 0},
        {-1200 * Ms, true, 200 * Ms},  // a whole 0.2 s beyond it, behind
        {300 * Ms, true, 300 * Ms},    // ahead: at least that
        {-815 * Ms, false, 815 * Ms},  // SNTP: the offset as measured
        {120 * Ms, false, 120 * Ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readingResidual(c.offset, c.wholeSeconds), uint64_t(c.residual)) << c.offset << " " << c.wholeSeconds;
}

namespace {
// The served claim through the program's own hooks, on a fake clock: each
// state is reached by the steps a run or another program would take.
class ServedClaim : public ::testing::Test {
public:
    // Our servers on the ports the query asks, neither of them serving yet.
    void SetUp() override {
        savedTimePort = timeServerPort;
        savedSntpPort = sntpServerPort;
        timeServerPort = timeProtocolPort;
        sntpServerPort = sntpPort;
        reset();
    }
    void TearDown() override {
        reset();
        timeServerPort = savedTimePort;
        sntpServerPort = savedSntpPort;
    }
    static void reset() {
        forgetTimeReading();
        timeServerPortState.store(PortState::Stopped);
        sntpServerPortState.store(PortState::Stopped);
    }
    // A reply from an SNTP upstream, taken and then used by a check or correction.
    void sntpFrom(uint8_t stratum, uint8_t leap = 0, uint32_t address = Upstream) {
        uint8_t reply[SntpPacketSize] = {};
        reply[0] = uint8_t(leap << 6 | 4 << 3 | 4);
        reply[1] = stratum;
        writeBe32(reply + 4, shortOf(0.020));
        writeBe32(reply + 8, shortOf(0.030));
        uint64_t t1 = clock.now();
        writeBe64(reply + 32, fileTimeToNtp(t1));
        writeBe64(reply + 40, fileTimeToNtp(t1));
        noteSntpUpstream(reply, ipv4Address(address), t1, t1 + 4000);
    }
    void timeProtocolFrom(uint32_t address = Upstream) { noteTimeProtocolUpstream(ipv4Address(address), 3); }
    static void check(double offset, bool wholeSeconds = false) {
        confirmTimeReading(int64_t(offset * 1e7), wholeSeconds, false);
    }
    static void correct(bool wholeSeconds = false) { confirmTimeReading(0, wholeSeconds, true); }

    static constexpr uint32_t Upstream = 0x0200000A;  // 10.0.0.2 in network order
    static constexpr uint32_t Loopback = 0x0100007F;  // 127.0.0.1
    FakeClock clock{Noon};
    uint16_t savedTimePort = 0, savedSntpPort = 0;
};
}  // namespace

TEST_F(ServedClaim, ServedValuesInEveryState) {
    const uint64_t Ms = 10000;
    const char* Init = "INIT";
    const char* Ten = "\x0A\0\0\x02";
    const double Unsynced[2] = {0, 16};
    struct Case {
        const char* state;
        std::function<void(ServedClaim&)> steps;
        uint8_t leap, stratum;
        const char* referenceId;
        int64_t referenceAgo;  // ms before the reply; -1: no reference time
        double rootDelay, rootDispersion;
    } cases[] = {
        {"not checked yet", [](ServedClaim&) {}, 3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"SNTP check, stratum 2", [](ServedClaim& t) { t.sntpFrom(2), check(0); }, 0, 3, Ten, 0, 0.0204, 0.030},
        {"an hour later", [](ServedClaim& t) { t.sntpFrom(2), check(0), t.clock.advanceMs(3600000); },
         0, 3, Ten, 3600000, 0.0204, 0.084},
        {"a day later", [](ServedClaim& t) { t.sntpFrom(2), check(0), t.clock.advanceMs(86400000); },
         0, 3, Ten, 86400000, 0.0204, 1.326},
        {"the check found 0.1 s: counted", [](ServedClaim& t) { t.sntpFrom(2), check(-0.1); },
         0, 3, Ten, 0, 0.0204, 0.130},
        {"the check found 0.2 s: past the step threshold", [](ServedClaim& t) { t.sntpFrom(2), check(0.2); },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"the check found 600 s", [](ServedClaim& t) { t.sntpFrom(2), check(600); },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"... then a correction", [](ServedClaim& t) { t.sntpFrom(2), check(600), t.sntpFrom(2), correct(); },
         0, 3, Ten, 0, 0.0204, 0.030},
        {"... then a check within it",
         [](ServedClaim& t) { t.sntpFrom(2), check(0.2), t.sntpFrom(2), check(0.05); }, 0, 3, Ten, 0, 0.0204, 0.080},
        {"upstream stratum 14", [](ServedClaim& t) { t.sntpFrom(14), check(0); }, 0, 15, Ten, 0, 0.0204, 0.030},
        {"a check against stratum 15: the last reading stands",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.clock.advanceMs(1000), t.sntpFrom(15), check(0.3); },
         0, 3, Ten, 1000, 0.0204, 0.030016},
        {"a correction from stratum 15 ends the claim",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.sntpFrom(15), correct(); }, 3, 0, Init, -1, Unsynced[0],
         Unsynced[1]},
        {"a correction from stratum 0 too",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.sntpFrom(0), correct(); }, 3, 0, Init, -1, Unsynced[0],
         Unsynced[1]},
        {"... set in whole seconds too",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.sntpFrom(15), correct(true); }, 3, 0, Init, -1,
         Unsynced[0], Unsynced[1]},
        {"... until the next servable reading",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.sntpFrom(15), correct(), t.sntpFrom(2), check(0); },
         0, 3, Ten, 0, 0.0204, 0.030},
        {"the clock set back a day by another program",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.clock.advanceMs(60000), t.clock.setNow(t.clock.now() - Day); },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"the clock set forward 10 s by another program",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.clock.advanceMs(60000), t.clock.setNow(t.clock.now() + 10 * Second); },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"... and back again: the claim stays ended",
         [](ServedClaim& t) {
             t.sntpFrom(2), check(0), t.clock.setNow(t.clock.now() + 10 * Second), servedTimeAt(t.clock.now());
             t.clock.setNow(t.clock.now() - 10 * Second);
         },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"the clock moved 20 ms in an hour: within the drift",
         [](ServedClaim& t) { t.sntpFrom(2), check(0), t.clock.advanceMs(3600000), t.clock.setNow(t.clock.now() - 20 * 10000); },
         0, 3, Ten, 3600000 - 20, 0.0204, 0.084},
        {"RFC-868 check, the truncated fraction within its second",
         [](ServedClaim& t) { t.timeProtocolFrom(), check(-0.815, true); }, 0, 9, Ten, 0, 0.003, 1.0},
        {"RFC-868 check found the clock 0.3 s behind at least",
         [](ServedClaim& t) { t.timeProtocolFrom(), check(0.3, true); }, 3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"RFC-868 correction", [](ServedClaim& t) { t.timeProtocolFrom(), correct(true); }, 0, 9, Ten, 0, 0.003, 1.0},
        {"RFC-868 a day later", [](ServedClaim& t) { t.timeProtocolFrom(), correct(true), t.clock.advanceMs(86400000); },
         0, 9, Ten, 86400000, 0.003, 2.296},
        {"a check against this PC's own RFC-868 server",
         [](ServedClaim& t) {
             timeServerPortState.store(PortState::Serving);
             t.timeProtocolFrom(Loopback), check(-0.5, true);
         },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"a correction from this PC's own SNTP server",
         [](ServedClaim& t) {
             t.sntpFrom(2), check(0), sntpServerPortState.store(PortState::Serving);
             t.sntpFrom(3, 0, Loopback), correct();
         },
         3, 0, Init, -1, Unsynced[0], Unsynced[1]},
        {"127.0.0.1 while this PC's server does not serve that protocol",
         [](ServedClaim& t) { timeServerPortState.store(PortState::Serving), t.sntpFrom(2, 0, Loopback), check(0); },
         0, 3, "\x7F\0\0\x01", 0, 0.0204, 0.030},
    };
    for (const auto& c : cases) {
        reset();
        clock.setNow(Noon);
        c.steps(*this);
        uint64_t now = clock.now();
        SntpServedTime t = servedTimeAt(now);
        EXPECT_EQ(t.leap, c.leap) << c.state;
        EXPECT_EQ(t.stratum, c.stratum) << c.state;
        EXPECT_EQ(memcmp(t.referenceId, c.referenceId, 4), 0) << c.state;
        EXPECT_EQ(t.referenceTime, c.referenceAgo < 0 ? 0 : now - uint64_t(c.referenceAgo) * Ms) << c.state;
        EXPECT_LE(t.referenceTime, now) << c.state;
        // Rounded up to the format's step of 15 us.
        EXPECT_NEAR(t.rootDelay / 65536.0, c.rootDelay, 2.0 / 65536) << c.state;
        EXPECT_NEAR(t.rootDispersion / 65536.0, c.rootDispersion, 2.0 / 65536) << c.state;
        EXPECT_GE(t.rootDispersion / 65536.0, c.rootDispersion - 1e-9) << c.state;
        // The leap indicator goes into the reply's first byte.
        uint8_t request[SntpPacketSize] = {0x23}, reply[SntpPacketSize];
        buildSntpServerReply(request, t, -20, now, reply);
        EXPECT_EQ(reply[0], c.leap << 6 | 0x24) << c.state;
    }
}

// An upstream's leap warning is passed on until the end of that UTC month.
TEST_F(ServedClaim, LeapWarningUntilTheMonthsEnd) {
    struct Case {
        uint64_t read;
        uint8_t leap;
        uint64_t lastWarned;  // the warning's last moment served
    } cases[] = {
        {utcFileTime(2024, 6, 10, 12), 1, utcFileTime(2024, 6, 30, 23, 59, 59, 999)},
        {utcFileTime(2024, 12, 31, 23, 0), 2, utcFileTime(2024, 12, 31, 23, 59, 59, 999)},
        {utcFileTime(2027, 2, 1), 1, utcFileTime(2027, 2, 28, 23, 59, 59, 999)},
    };
    for (const auto& c : cases) {
        reset();
        clock.setNow(c.read);
        sntpFrom(2, c.leap);
        check(0);
        EXPECT_EQ(servedTimeAt(clock.now()).leap, c.leap);
        clock.advanceMs((c.lastWarned - c.read) / 10000);
        EXPECT_EQ(servedTimeAt(clock.now()).leap, c.leap) << "at the month's last moment";
        clock.advanceMs(1);
        SntpServedTime t = servedTimeAt(clock.now());
        EXPECT_EQ(t.leap, 0) << "cleared with the new month";
        EXPECT_EQ(t.stratum, 3);
        // A new reading without the warning clears it at once.
        clock.setNow(c.read);
        sntpFrom(2, c.leap);
        check(0);
        sntpFrom(2, 0);
        check(0);
        EXPECT_EQ(servedTimeAt(clock.now()).leap, 0);
    }
}

TEST(SntpServer, ShortFormatAndPrecision) {
    EXPECT_EQ(ticksToNtpShort(0), 0u);
    EXPECT_EQ(ticksToNtpShort(TicksPerSecond), 0x10000u);
    EXPECT_EQ(ticksToNtpShort(1), 1u);  // rounded up, never to nothing
    EXPECT_EQ(ticksToNtpShort(UINT64_MAX), 0xFFFFFFFFu);
    EXPECT_EQ(ntpShortToTicks(0x10000u), TicksPerSecond);
    EXPECT_EQ(ntpShortToTicks(0x8000u), TicksPerSecond / 2);

    EXPECT_EQ(sntpPrecision(1), -23);        // 100 ns: 2^-23.25 s, rounded up
    EXPECT_EQ(sntpPrecision(10), -19);       // 1 us
    EXPECT_EQ(sntpPrecision(156250), -6);    // Windows' 15.625 ms tick
    EXPECT_EQ(sntpPrecision(0), -20);        // never seen to move
    EXPECT_EQ(sntpPrecision(100000000), 0);  // 10 s steps: capped
}

// An IPv6 address: first group, last group, zone.
NetAddress v6(uint16_t first, uint16_t last, uint32_t scope = 0) {
    NetAddress a;
    a.family = NetFamily::V6;
    a.bytes[0] = uint8_t(first >> 8), a.bytes[1] = uint8_t(first);
    a.bytes[14] = uint8_t(last >> 8), a.bytes[15] = uint8_t(last);
    a.scope = scope;
    return a;
}

TEST(HourlyLogRule, OnceAnHourPerAddress) {
    HourlyLogRule rule;
    const NetAddress a = ipv4Address(0x0100007F), b = ipv4Address(0x0200007F), c = v6(0x2001, 1),
                     d = v6(0x2001, 2), linkLocal1 = v6(0xfe80, 1, 1), linkLocal2 = v6(0xfe80, 1, 2);
    struct Step {
        NetAddress address;
        uint64_t at;
        bool due;
    } steps[] = {
        {a, Noon, true},
        {a, Noon + 64 * Second, false},
        {b, Noon + 65 * Second, true},  // another address has its own hour
        {a, Noon + Hour - 1, false},
        {a, Noon + Hour, true},
        {a, Noon + Hour + 1, false},
        {a, Noon + Hour - 30 * 60 * Second, false},  // a clock set back
        {a, Noon - Day, true},                        // far back
        {b, Noon + 2 * Hour, true},
        // IPv6: the whole address counts, its zone too.
        {c, Noon, true},
        {d, Noon + 1, true},
        {c, Noon + 2, false},
        {linkLocal1, Noon, true},
        {linkLocal2, Noon + 1, true},
        {linkLocal1, Noon + Hour - 1, false},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        EXPECT_EQ(rule.due(steps[i].address, steps[i].at), steps[i].due) << "step " << i;
}

// However many addresses ask, an hour has lines for a bounded number of
// them; the others are counted, and told once the hour has ended.
TEST(HourlyLogRule, BoundedLinesAnHourWhateverTheAddresses) {
    HourlyLogRule rule(3, 4);
    auto n = [](uint32_t k) { return ipv4Address(k); };
    bool more = true;
    EXPECT_TRUE(rule.due(n(1), Noon));
    EXPECT_TRUE(rule.due(n(2), Noon + 1));
    EXPECT_TRUE(rule.due(n(3), Noon + 2));
    EXPECT_FALSE(rule.due(n(4), Noon + 3));  // the hour is full
    EXPECT_FALSE(rule.due(n(5), Noon + 4));
    EXPECT_FALSE(rule.due(n(4), Noon + 5));  // counted once
    EXPECT_FALSE(rule.due(n(2), Noon + 6));  // the named ones are still remembered
    EXPECT_EQ(rule.takeUnnamed(false, &more), 0u) << "the hour goes on";
    EXPECT_FALSE(more);
    // The next hour begins with its first request: room again, the last
    // hour's addresses still within their hour, the count of its unnamed ready.
    EXPECT_TRUE(rule.due(n(4), Noon + Hour + 2));
    EXPECT_FALSE(rule.due(n(3), Noon + Hour + 1)) << "logged less than an hour ago";
    EXPECT_TRUE(rule.due(n(1), Noon + Hour + 3));
    EXPECT_EQ(rule.takeUnnamed(false, &more), 2u);
    EXPECT_FALSE(more);
    EXPECT_EQ(rule.takeUnnamed(false, &more), 0u) << "told once";
    EXPECT_TRUE(rule.due(n(5), Noon + Hour + 4));
    EXPECT_FALSE(rule.due(n(6), Noon + Hour + 5));
    // The servers stop: this hour's so far, too.
    EXPECT_EQ(rule.takeUnnamed(true, &more), 1u);
    // Past what can be told apart: "more".
    for (uint32_t a = 100; a < 110; ++a) rule.due(n(a), Noon + Hour + 10);
    EXPECT_EQ(rule.takeUnnamed(true, &more), 4u);
    EXPECT_TRUE(more);
}

TEST(HourlyLogRule, AFloodOfAddressesGivesBoundedLines) {
    HourlyLogRule rule;  // the program's own bounds
    size_t lines = 0;
    // 100,000 addresses asking every minute for three hours.
    for (uint64_t minute = 0; minute < 180; minute += 1)
        for (uint32_t a = 0; a < 100000; a += 97)
            lines += rule.due(ipv4Address(0x0A000000 + a), Noon + minute * 60 * Second);
    EXPECT_EQ(lines, 3u * 1031);  // every address once an hour: 1,031 of them
    HourlyLogRule flood;
    lines = 0;
    for (int round = 0; round < 3; ++round)
        for (uint32_t a = 0; a < 100000; ++a)
            lines += flood.due(ipv4Address(0x0A000000 + a), Noon + round * Second);
    EXPECT_EQ(lines, 2048u);
    bool more = false;
    EXPECT_EQ(flood.takeUnnamed(true, &more), 16384u);
    EXPECT_TRUE(more);
}
