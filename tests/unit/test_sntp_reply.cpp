// The SNTP server's rules as plain functions: which datagrams it answers, the
// reply's fields, the stratum and distances it states for each kind of
// reading, and the once-an-hour rule of its log lines.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "sync/served_clients.h"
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

TEST(SntpServer, AnswersOnlyClientRequestsOfVersionsOneToFour) {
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
        {0x03, 48, false},   // version 0
        {0x2B, 48, false},   // version 5
        {0x3B, 48, false},   // version 7
        {0x20, 48, false},   // mode 0, reserved
        {0x21, 48, false},   // mode 1, symmetric active
        {0x22, 48, false},   // mode 2, symmetric passive
        {0x24, 48, false},   // mode 4, a server's reply
        {0x25, 48, false},   // mode 5, broadcast
        {0x26, 48, false},   // mode 6, control (ntpq)
        {0x27, 48, false},   // mode 7, private (ntpdc monlist)
        {0x23, 47, false},   // short
        {0x23, 0, false},
        {0x23, 68, true},    // with a MAC or extension fields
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
    // What our own client demands of a reply, it gets.
    uint8_t asked[SntpPacketSize];
    buildSntpRequest(Noon, asked);
    buildSntpServerReply(asked, served, -23, t2, reply);
    sntpStampTransmit(reply, t3);
    EXPECT_EQ(checkSntpReply(reply, asked), SntpReplyOk);
}

TEST(SntpServer, WhatTheReplyTellsOfTheTime) {
    const TimeReading fresh = sntpReading(2, Noon);
    TimeReading timeProtocol;
    timeProtocol.upstreamAddress = ipv4Address(0x0200000A);  // 10.0.0.2
    timeProtocol.roundTrip = 30000;             // 3 ms
    timeProtocol.when = Noon;
    TimeReading checked = fresh;
    checked.residual = 2500000;  // a check found the clock 0.25 s off
    TimeReading topStratum = sntpReading(14, Noon), unsynced = sntpReading(15, Noon), kiss = sntpReading(0, Noon);
    TimeReading none;

    const char* Unsynced = "INIT";
    struct Case {
        const char* name;
        const TimeReading* reading;
        uint64_t now;
        uint8_t leap, stratum;
        const char* referenceId;
        uint64_t referenceTime;
        double rootDelay, rootDispersion;  // seconds
    } cases[] = {
        // Nothing read yet: what an NTP server without a source says.
        {"no reading", nullptr, Noon, 3, 0, Unsynced, 0, 0, 16},
        {"an empty reading", &none, Noon, 3, 0, Unsynced, 0, 0, 16},
        {"SNTP just now", &fresh, Noon, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 0.030},
        // 15 ppm of the time since the reading: 54 ms after an hour, 1.296 s
        // after a day, and on with no end: 2.6 s after two days, 13 s after ten.
        {"SNTP an hour ago", &fresh, Noon + Hour, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 0.084},
        {"SNTP almost a day ago", &fresh, Noon + Day - Second, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 1.325985},
        {"SNTP a day ago", &fresh, Noon + Day, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 1.326},
        {"SNTP two days ago", &fresh, Noon + 2 * Day, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 2.622},
        {"SNTP ten days ago", &fresh, Noon + 10 * Day, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 12.99},
        {"a clock set back since", &fresh, Noon - Hour, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 0.030},
        {"a check that found an offset", &checked, Noon, 0, 3, "\x7F\0\0\x01", Noon, 0.0204, 0.280},
        {"upstream stratum 14", &topStratum, Noon, 0, 15, "\x7F\0\0\x01", Noon, 0.0204, 0.030},
        // An upstream with no time of its own to pass on is no reading.
        {"upstream stratum 15", &unsynced, Noon, 3, 0, Unsynced, 0, 0, 16},
        {"upstream stratum 0", &kiss, Noon, 3, 0, Unsynced, 0, 0, 16},
        // RFC-868 carries no stratum and whole seconds only.
        {"RFC-868 just now", &timeProtocol, Noon, 0, 9, "\x0A\0\0\x02", Noon, 0.003, 1.0},
        {"RFC-868 a day ago", &timeProtocol, Noon + Day, 0, 9, "\x0A\0\0\x02", Noon, 0.003, 2.296},
    };
    for (const auto& c : cases) {
        SntpServedTime t = sntpServedTime(c.reading, c.now);
        EXPECT_EQ(t.leap, c.leap) << c.name;
        EXPECT_EQ(t.stratum, c.stratum) << c.name;
        EXPECT_EQ(memcmp(t.referenceId, c.referenceId, 4), 0) << c.name;
        EXPECT_EQ(t.referenceTime, c.referenceTime) << c.name;
        // Rounded up to the format's step of 15 us.
        EXPECT_NEAR(t.rootDelay / 65536.0, c.rootDelay, 2.0 / 65536) << c.name;
        EXPECT_GE(t.rootDelay / 65536.0, c.rootDelay - 1e-9) << c.name;
        EXPECT_NEAR(t.rootDispersion / 65536.0, c.rootDispersion, 2.0 / 65536) << c.name;
        EXPECT_GE(t.rootDispersion / 65536.0, c.rootDispersion - 1e-9) << c.name;
        // The leap indicator goes into the reply's first byte.
        uint8_t request[SntpPacketSize] = {0x23}, reply[SntpPacketSize];
        buildSntpServerReply(request, t, -20, c.now, reply);
        EXPECT_EQ(reply[0], c.leap << 6 | 0x24) << c.name;
    }
    // What common clients take (chrony 3 s, ntpd 1.5 s of root distance):
    // every answer of the first day; and the dispersion never shrinks with
    // age, so a source left unread for long is dropped by the clients' own
    // limits (ntpd's about 27 hours after an SNTP reading, chrony's after
    // about two days).
    for (uint64_t age : {uint64_t(0), 20 * Hour}) {
        SntpServedTime t = sntpServedTime(&fresh, Noon + age);
        EXPECT_LT(t.rootDelay / 65536.0 / 2 + t.rootDispersion / 65536.0, 1.5) << age;
    }
    uint32_t last = 0;
    for (uint64_t age = 0; age < 400 * Day; age += 7 * Hour) {
        uint32_t dispersion = sntpServedTime(&fresh, Noon + age).rootDispersion;
        EXPECT_GE(dispersion, last) << age;
        last = dispersion;
    }
    EXPECT_GT(sntpServedTime(&fresh, Noon + 28 * Hour).rootDispersion / 65536.0, 1.5);
    EXPECT_GT(sntpServedTime(&fresh, Noon + 56 * Hour).rootDispersion / 65536.0, 3.0);
    EXPECT_EQ(sntpServedTime(&fresh, UINT64_MAX).rootDispersion, 0xFFFFFFFFu);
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
