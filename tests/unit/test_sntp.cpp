// The query's arithmetic: the SNTP request, the reply checks, the offset and
// the plausibility and date-range tests, as plain functions.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/time_convert.h"
#include "sync/sntp.h"
#include "sync/sntp_reply.h"
#include "sync/time_server.h"

namespace {
uint64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SystemTime st{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), uint16_t(ms)};
    return systemTimeToFileTime(st);
}
uint64_t words(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }
}  // namespace

TEST(Sntp, RequestCarriesBothFormsOfT1) {
    // 2010-03-01 12:00:00.25 UTC: 3476433600.25 s since 1900.
    uint8_t request[SntpPacketSize];
    buildSntpRequest(utc(2010, 3, 1, 12, 0, 0, 250), request);
    const uint8_t originate[8] = {0x00, 0x00, 0x01, 0x5B, 0x3D, 0xC5, 0xA4, 0x2B};   // round(s x 429)
    const uint8_t transmit[8] = {0xCF, 0x36, 0x2A, 0xC0, 0x40, 0x00, 0x00, 0x00};    // NTP 32.32
    EXPECT_EQ(request[0], 0x1B);
    EXPECT_EQ(memcmp(request + 24, originate, 8), 0);
    EXPECT_EQ(memcmp(request + 40, transmit, 8), 0);
    for (int i = 1; i < 24; ++i) EXPECT_EQ(request[i], 0) << i;
    for (int i = 32; i < 40; ++i) EXPECT_EQ(request[i], 0) << i;
}

TEST(Sntp, NtpTimestampConversions) {
    const uint64_t near = utc(2024, 5, 1, 12, 0, 0);
    const uint32_t s = 3923553600u;  // its seconds since 1900
    EXPECT_EQ(ntpToFileTime(s, 0, near), near);
    // The fraction is scaled exactly (2^-32 s to 100 ns) and rounded.
    EXPECT_EQ(ntpToFileTime(s + 1, 0x80000000u, near), near + 15000000u);
    EXPECT_EQ(ntpToFileTime(s + 1, 0x40000000u, near), near + 12500000u);
    EXPECT_EQ(ntpToFileTime(s, 430u, near), near + 1u);  // 1.0012 ticks
    // The last fraction of era 0 rounds up to the first second of era 1.
    EXPECT_EQ(ntpToFileTime(0xFFFFFFFFu, 0xFFFFFFFFu, near), Epoch1900 + 0x100000000ull * TicksPerSecond);
    // Every fraction that fileTimeToNtp makes comes back to its 100 ns tick.
    for (uint64_t ticks : {0ull, 1ull, 4999999ull, 5000000ull, 9999999ull}) {
        uint64_t ntp = fileTimeToNtp(near + 7 * TicksPerSecond + ticks);
        EXPECT_EQ(ntpToFileTime(uint32_t(ntp >> 32), uint32_t(ntp), near), near + 7 * TicksPerSecond + ticks) << ticks;
    }
    EXPECT_EQ(fileTimeToNtp(Epoch1900 + 5 * TicksPerSecond + 5000000u), words(5, 0x80000000u));
    EXPECT_EQ(fileTimeToNtp(Epoch1900 + 0xFFFFFFFFull * TicksPerSecond + 9999999u), words(0xFFFFFFFFu, 0xFFFFFE52u));
}

namespace {
// 2036-02-07 06:28:16 UTC, where the 32-bit count starts again from zero.
const uint64_t Rollover = Epoch1900 + 0x100000000ull * TicksPerSecond;
uint32_t countOf(uint64_t fileTime) { return uint32_t((fileTime - Epoch1900) / TicksPerSecond); }
}  // namespace

TEST(Sntp, CountsAreReadInTheEraNearestTheClock) {
    const uint64_t s = TicksPerSecond;
    struct Case {
        const char* name;
        uint64_t clock;
        uint32_t count;
        uint64_t expected;
    } cases[] = {
        {"today", utc(2024, 5, 1, 12, 0, 0), countOf(utc(2024, 5, 1, 12, 0, 5)), utc(2024, 5, 1, 12, 0, 5)},
        {"the last second of era 0, before the rollover", Rollover - s, 0xFFFFFFFFu, Rollover - s},
        {"the rollover second, from a clock a second before", Rollover - s, 0, Rollover},
        {"the last era-0 second, at the rollover", Rollover, 0xFFFFFFFFu, Rollover - s},
        {"the rollover second itself", Rollover, 0, Rollover},
        {"the second after it", Rollover, 1, Rollover + s},
        {"the last era-0 second, from after the rollover", Rollover + s, 0xFFFFFFFFu, Rollover - s},
        {"a clock ten minutes slow before the rollover", Rollover - 600 * s, 5, Rollover + 5 * s},
        {"a clock ten minutes fast after it", Rollover + 600 * s, 0xFFFFFFF0u, Rollover - 16 * s},
        {"2040", utc(2040, 6, 1), countOf(utc(2040, 6, 1, 0, 0, 3)), utc(2040, 6, 1, 0, 0, 3)},
        {"2030 from 2040", utc(2040, 6, 1), countOf(utc(2030, 6, 1)), utc(2030, 6, 1)},
        {"2100", utc(2100, 3, 1), countOf(utc(2100, 3, 1, 0, 0, 7)), utc(2100, 3, 1, 0, 0, 7)},
        {"2100 from 2040", utc(2040, 6, 1), countOf(utc(2100, 3, 1)), utc(2100, 3, 1)},
        // Half an era from the rollover: RFC 4330's top bit, 1968 to 2104.
        {"top bit set, at the rollover", Rollover, 0x80000000u, Epoch1900 + 0x80000000ull * s},
        {"top bit clear, at the rollover", Rollover, 0x7FFFFFFFu, Epoch1900 + 0x17FFFFFFFull * s},
        // A clock set back (a reset one) reads the era of today.
        {"a clock in 1990 reads 2070 from era 1", utc(1990, 1, 1), countOf(utc(2070, 1, 1)), utc(2070, 1, 1)},
        {"a clock at zero reads 2024", 0, countOf(utc(2024, 5, 1)), utc(2024, 5, 1)},
        {"a clock at zero reads 2040", 0, countOf(utc(2040, 5, 1)), utc(2040, 5, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serverSecondsToFileTime(c.count, c.clock), c.expected) << c.name;
        EXPECT_EQ(eraSeconds(c.count, c.clock), (c.expected - Epoch1900) / s) << c.name;
        EXPECT_EQ(ntpToFileTime(c.count, 0x80000000u, c.clock), c.expected + s / 2) << c.name;
    }
}

// Our servers send the count modulo 2^32; our client reads it back in the
// right era, whether its clock is right or a little off.
TEST(Sntp, WhatOurServersSendIsReadBackInItsEra) {
    const uint64_t s = TicksPerSecond;
    const uint64_t times[] = {Rollover - s, Rollover, Rollover + s, Rollover + s / 4, utc(2040, 6, 1, 12, 0, 0, 250),
                              utc(2100, 3, 1, 23, 59, 59, 500)};
    for (uint64_t t : times) {
        for (int64_t clockOff : {int64_t(0), int64_t(-90 * s), int64_t(90 * s)}) {
            uint64_t client = t + uint64_t(clockOff);
            uint8_t bytes[4];
            ASSERT_TRUE(timeServerReply(t, bytes));
            EXPECT_EQ(serverSecondsToFileTime(readBe32(bytes), client), t - t % s) << t << " " << clockOff;

            uint8_t request[SntpPacketSize], reply[SntpPacketSize];
            buildSntpRequest(client, request);
            buildSntpServerReply(request, SntpServedTime{}, -20, t, reply);
            sntpStampTransmit(reply, t + 100);
            EXPECT_EQ(ntpToFileTime(readBe32(reply + 32), readBe32(reply + 36), client), t) << t << " " << clockOff;
            EXPECT_EQ(ntpToFileTime(readBe32(reply + 40), readBe32(reply + 44), client), t + 100) << t;
        }
    }
}

TEST(Sntp, TimeProtocolZeroIsOnlyTheFirstSecondOfAnEra) {
    const uint64_t s = TicksPerSecond;
    struct Case {
        uint32_t count;
        uint64_t clock;
        bool usable;
    } cases[] = {
        {0, utc(2024, 5, 1), false},       // a server with no time
        {1, utc(2024, 5, 1), true},
        {0, Rollover, true},
        {0, Rollover - 60 * s, true},
        {0, Rollover + 60 * s, true},
        {0, Rollover - 61 * s, false},
        {0, Rollover + 61 * s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(timeProtocolSecondsUsable(c.count, c.clock), c.usable) << c.clock;
}

TEST(Sntp, ReplyChecks) {
    uint8_t request[SntpPacketSize];
    buildSntpRequest(utc(2024, 5, 1, 12, 0, 0, 123), request);
    uint8_t good[SntpPacketSize] = {};
    good[0] = 0x1C;  // leap 0, version 3, mode 4
    good[1] = 2;
    memcpy(good + 24, request + 40, 8);
    good[40] = 0xE9;  // some transmit time
    good[47] = 1;

    struct Case {
        const char* name;
        int offset;
        uint8_t value;
        SntpReplyCheck expected;
    } cases[] = {
        {"well formed", -1, 0, SntpReplyOk},
        {"version 4", 0, 0x24, SntpReplyOk},
        {"leap indicator 1", 0, 0x5C, SntpReplyOk},
        {"leap indicator 2", 0, 0x9C, SntpReplyOk},
        {"leap indicator 3", 0, 0xDC, SntpAlarm},
        {"mode 3 (our own request reflected)", 0, 0x1B, SntpNotServer},
        {"mode 5 (broadcast)", 0, 0x1D, SntpNotServer},
        {"stratum 1", 1, 1, SntpReplyOk},
        {"stratum 15", 1, 15, SntpReplyOk},
        {"stratum 0", 1, 0, SntpBadStratum},
        {"stratum 16", 1, 16, SntpBadStratum},
        {"originate differs in its last byte", 31, uint8_t(request[47] ^ 1), SntpOriginMismatch},
        {"originate holds the x429 field", -2, 0, SntpOriginMismatch},
        {"transmit timestamp zero", -3, 0, SntpNoTransmitTime},
        {"transmit seconds zero, fraction set", 40, 0, SntpReplyOk},
    };
    for (const auto& c : cases) {
        uint8_t reply[SntpPacketSize];
        memcpy(reply, good, sizeof reply);
        if (c.offset >= 0) reply[c.offset] = c.value;
        if (c.offset == -2) memcpy(reply + 24, request + 24, 8);
        if (c.offset == -3) memset(reply + 40, 0, 8);
        EXPECT_EQ(checkSntpReply(reply, request), c.expected) << c.name;
    }
}

TEST(Sntp, ClockOffset) {
    uint64_t t1 = utc(2010, 3, 1, 12, 0, 0, 250);
    // +1 s: 4290000000, high word 0.
    EXPECT_EQ(sntpClockOffset(t1, t1 + TicksPerSecond, t1 + TicksPerSecond, t1), 4290000000ll);
    // -0.25 s: high word -1, low word 3222467296.
    int64_t minusQuarter = sntpClockOffset(t1, t1 - 2500000, t1 - 2500000, t1);
    EXPECT_EQ(int32_t(uint64_t(minusQuarter) >> 32), -1);
    EXPECT_EQ(uint32_t(minusQuarter), 3222467296u);
    // The round trip cancels: server 2 s ahead, 40 ms each way.
    EXPECT_EQ(sntpClockOffset(t1, t1 + 20400000, t1 + 20400000, t1 + 800000), 20000000ll * 429);
    // Half a unit rounds to even.
    EXPECT_EQ(sntpClockOffset(t1, t1 + 1, t1, t1), 214);
    EXPECT_EQ(sntpClockOffset(t1, t1 + 3, t1, t1), 644);
}

TEST(Sntp, PlausibleClockWindow) {
    struct Case {
        uint64_t fileTime;
        bool plausible;
    } cases[] = {
        {words(0x01C7CEB7u, 0xFFFFFFFFu), false},
        {words(0x01C7CEB8u, 0), true},                   // 2007-07-25 12:33:27.27 UTC
        {utc(2013, 7, 25, 19, 48, 57), true},            // past the old upper bound
        {utc(2025, 1, 1, 0, 0, 0), true},
        {Epoch1900 + 0xFFFFFFFFull * TicksPerSecond, true},  // 2036-02-07 06:28:15, the last era-0 second
        {words(0x01E7CDBBu, 0xFFFFFFFFu), true},
        // A clock past 2036 is no sign of a fault: counts are read in their era.
        {words(0x01E7CDBCu, 0), true},                   // 2036-02-07 06:28:19.56
        {utc(2040, 1, 1, 0, 0, 0), true},
        {utc(2100, 1, 1, 0, 0, 0), true},
        {Epoch1900 + 0x17FFFFFFFull * TicksPerSecond, true},  // 2104-02-26 09:42:23, the end of RFC 4330's span
        {words(0x023418FCu, 0), false},
        {utc(2200, 1, 1, 0, 0, 0), false},
        {0, false},
    };
    EXPECT_EQ(uint32_t((Epoch1900 + 0x17FFFFFFFull * TicksPerSecond) >> 32), PlausibleHighHigh);
    for (const auto& c : cases) EXPECT_EQ(clockPlausible(c.fileTime), c.plausible) << std::hex << c.fileTime;
}

TEST(Sntp, DateRangeInBlocksOf429Seconds) {
    // Bounds of the range by their high words; 2^32 x 100 ns = 429.4967296 s.
    uint32_t low = 0x01DA0000u, high = 0x01DA0100u;
    auto seconds = [](uint64_t fileTime) { return uint32_t((fileTime - Epoch1900) / TicksPerSecond); };
    uint64_t lowBlock = uint64_t(low) << 32, highBlock = uint64_t(high) << 32;
    struct Case {
        const char* name;
        uint32_t serverSeconds;
        bool inside;
    } cases[] = {
        {"first whole second of the low block", seconds(lowBlock) + 1, true},
        {"last second before the low block", seconds(lowBlock) - 1, false},
        {"inside", seconds(lowBlock + (highBlock - lowBlock) / 2), true},
        {"last second of the high block", seconds(highBlock + 0xFFFFFFFFull), true},
        {"first second of the next block", seconds(highBlock + 0x100000000ull) + 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(inDateRange(c.serverSeconds, lowBlock, low, high), c.inside) << c.name;
    // Across the rollover: the range 2036-02-01 to 2036-03-01 holds the first
    // seconds of era 1, read from a clock on either side.
    uint32_t from = uint32_t(utc(2036, 2, 1, 0, 0, 0) >> 32), to = uint32_t(utc(2036, 3, 1, 0, 0, 0) >> 32);
    EXPECT_TRUE(inDateRange(5, Rollover - TicksPerSecond, from, to));
    EXPECT_TRUE(inDateRange(0xFFFFFFF0u, Rollover + TicksPerSecond, from, to));
    EXPECT_FALSE(inDateRange(countOf(utc(2036, 3, 2, 0, 0, 0)), Rollover, from, to));
}

namespace {
constexpr int64_t Ms = 10000;
// An exchange whose true offset from our clock is offset and whose round
// trip is delay, all of it on the way there (100-ns units).
SntpTimes exchange(int64_t offset, int64_t delay) {
    const uint64_t t1 = utc(2024, 5, 1, 12, 0, 0);
    uint64_t t2 = t1 + uint64_t(offset + delay);
    return {t1, t2, t2, t1 + uint64_t(delay)};
}
// Received 10 s before it was sent back: a round trip of 5 ms - 10 s.
SntpTimes negativeRoundTrip() {
    SntpTimes t = exchange(0, 5 * Ms);
    t.t3 = t.t2 + 10000 * Ms;
    return t;
}
const int64_t TenYears = 3652ll * 86400 * 10000000;
// The slack of a clock that steps at Windows' coarsest tick, 15.625 ms.
const int64_t WindowsTick = 156250;
}  // namespace

TEST(Sntp, ExchangesThatCannotBe) {
    SntpTimes before = exchange(0, 5 * Ms);
    before.t3 = before.t2 - 1;  // sent back before it came
    struct Case {
        const char* name;
        SntpTimes t;
        bool usable;
    } cases[] = {
        {"a round trip of 5 ms", exchange(0, 5 * Ms), true},
        {"a round trip of 0", exchange(0, 0), true},
        {"negative by a clock step", exchange(0, -SntpClockStep), true},
        {"negative by more", exchange(0, -SntpClockStep - 1), false},
        {"received 10 s before sent back", negativeRoundTrip(), false},
        {"sent back before received", before, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sntpExchangeUsable(c.t), c.usable) << c.name;
}

TEST(Sntp, BurstGoesByTheRepliesThatAgree) {
    const int64_t delays[SntpBurstSize] = {30, 20, 40, 5, 10, 25, 15, 35};  // ms
    auto burst = [&](std::vector<std::pair<int, SntpTimes>> changes, int count = SntpBurstSize) {
        std::vector<SntpTimes> b;
        for (int i = 0; i < count; ++i) b.push_back(exchange(TicksPerSecond, delays[i] * Ms));
        for (auto& [i, t] : changes) b[size_t(i)] = t;
        return b;
    };
    const SntpTimes far = exchange(TenYears, 1 * Ms), secondOff = exchange(2 * TicksPerSecond, 1 * Ms);
    struct Case {
        const char* name;
        std::vector<SntpTimes> exchanges;
        int kept;
    } cases[] = {
        {"all agreeing: the shortest round trip", burst({}), 3},
        {"a negative round trip first", burst({{0, negativeRoundTrip()}}), 3},
        {"a negative round trip in the middle", burst({{3, negativeRoundTrip()}}), 4},
        {"a negative round trip last", burst({{7, negativeRoundTrip()}}), 3},
        {"one ten years off with the shortest round trip", burst({{6, far}}), 3},
        {"one a second off with the shortest round trip", burst({{1, secondOff}}), 3},
        {"half of them ten years off", burst({{0, far}, {2, far}, {4, far}, {6, far}}), SntpBurstInconsistent},
        {"three of eight ten years off", burst({{0, far}, {2, far}, {4, far}}), 3},
        // What agrees must be more than half of all replies, refused ones too.
        {"five refused, three agreeing",
         burst({{0, negativeRoundTrip()}, {1, negativeRoundTrip()}, {2, negativeRoundTrip()},
                {3, negativeRoundTrip()}, {4, negativeRoundTrip()}}),
         SntpBurstInconsistent},
        // Within half its round trip and a clock step of the others, it agrees.
        {"one 20 ms off with a 5 ms round trip", burst({{3, exchange(TicksPerSecond + 20 * Ms, 5 * Ms)}}), 3},
        {"one reply", burst({}, 1), 0},
        {"one refused reply", burst({{0, negativeRoundTrip()}}, 1), SntpBurstInconsistent},
        {"two that disagree", burst({{1, far}}, 2), SntpBurstInconsistent},
        {"none", {}, SntpBurstInconsistent},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sntpBurstChoice(c.exchanges.data(), int(c.exchanges.size()), WindowsTick), c.kept) << c.name;
}

// The burst's edges: the slack is the clock's own step, and two groups that
// agree within themselves but not with each other leave nothing to choose.
TEST(Sntp, BurstEdges) {
    const int64_t Us = 10;
    auto lan = [&](std::vector<std::pair<int, SntpTimes>> changes) {
        std::vector<SntpTimes> b;
        for (int i = 0; i < SntpBurstSize; ++i) b.push_back(exchange(TicksPerSecond, (30 + 2 * i) * Us));
        for (auto& [i, t] : changes) b[size_t(i)] = t;
        return b;
    };
    // An honest reply (offset 0) slow enough to overlap two that disagree by
    // 300 ms (its range is -150 to +150 ms); exchange() puts each range from
    // its offset to its offset plus its round trip.
    const std::vector<SntpTimes> three = {exchange(-150 * Ms, 300 * Ms), exchange(149 * Ms, 1 * Ms),
                                          exchange(-150 * Ms, 2 * Ms)};
    struct Case {
        const char* name;
        std::vector<SntpTimes> exchanges;
        int64_t slack;
        int kept;
    } cases[] = {
        {"a LAN burst, one 10 ms off with the shortest round trip, 1 us step",
         lan({{5, exchange(TicksPerSecond + 10000 * Us, 10 * Us)}}), 10, 0},
        {"the same burst with a 15.625 ms step: it cannot be told", lan({{5, exchange(TicksPerSecond + 10000 * Us, 10 * Us)}}),
         WindowsTick, 5},
        {"a LAN burst, all within their round trips, 1 us step", lan({}), 10, 0},
        {"a LAN burst 100 ns steps apart, 100 ns step", lan({{3, exchange(TicksPerSecond + 1, 36 * Us)}}), 1, 0},
        {"three replies: one slow overlapping two that disagree", three, 10, SntpBurstInconsistent},
        {"three replies, with the coarse step too", three, WindowsTick, SntpBurstInconsistent},
        {"two of three agreeing, the shortest kept",
         {exchange(-150 * Ms, 300 * Ms), exchange(100 * Ms, 2 * Ms), exchange(101 * Ms, 1 * Ms)}, 10, 2},
        {"four replies, two pairs apart",
         {exchange(0, 1 * Ms), exchange(0, 2 * Ms), exchange(50 * Ms, 1 * Ms), exchange(50 * Ms, 2 * Ms)}, 10,
         SntpBurstInconsistent},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sntpBurstChoice(c.exchanges.data(), int(c.exchanges.size()), c.slack), c.kept) << c.name;
}

TEST(Sntp, BurstSlackIsBothClocksSteps) {
    struct Case {
        int64_t ownStep;
        int8_t serverPrecision;
        int64_t slack;
    } cases[] = {
        {1, -25, 1},          // both fine: the server's step is under 100 ns
        {1, -6, 156251},      // a server on a 15.625 ms tick (2^-6 s)
        {156250, -20, 156260}, // our coarse tick, a server at about 1 us
        {10, 3, 10000010},    // a claim past 1 s counts as 1 s
        {0, -128, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sntpBurstSlack(c.ownStep, c.serverPrecision), c.slack) << c.ownStep << " " << int(c.serverPrecision);
}
