// The query's arithmetic: the SNTP request, the reply checks, the offset and
// the plausibility and date-range tests, as plain functions.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/time_convert.h"
#include "sync/sntp.h"

namespace {
uint64_t utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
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
    EXPECT_EQ(ntpToFileTime(0, 0), Epoch1900);
    // The fraction is scaled exactly (2^-32 s to 100 ns) and rounded.
    EXPECT_EQ(ntpToFileTime(1, 0x80000000u), Epoch1900 + 15000000u);
    EXPECT_EQ(ntpToFileTime(1, 0x40000000u), Epoch1900 + 12500000u);
    EXPECT_EQ(ntpToFileTime(0, 430u), Epoch1900 + 1u);  // 1.0012 ticks
    EXPECT_EQ(ntpToFileTime(0xFFFFFFFFu, 0xFFFFFFFFu), Epoch1900 + 0x100000000ull * TicksPerSecond);
    // Every fraction that fileTimeToNtp makes comes back to its 100 ns tick.
    for (uint64_t ticks : {0ull, 1ull, 4999999ull, 5000000ull, 9999999ull}) {
        uint64_t ntp = fileTimeToNtp(Epoch1900 + 7 * TicksPerSecond + ticks);
        EXPECT_EQ(ntpToFileTime(uint32_t(ntp >> 32), uint32_t(ntp)), Epoch1900 + 7 * TicksPerSecond + ticks) << ticks;
    }
    EXPECT_EQ(fileTimeToNtp(Epoch1900 + 5 * TicksPerSecond + 5000000u), words(5, 0x80000000u));
    EXPECT_EQ(fileTimeToNtp(Epoch1900 + 0xFFFFFFFFull * TicksPerSecond + 9999999u), words(0xFFFFFFFFu, 0xFFFFFE52u));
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
        {words(0x01E7CDBCu, 0), false},                  // 2036-02-07 06:28:19.56
        {utc(2040, 1, 1, 0, 0, 0), false},
        {0, false},
    };
    EXPECT_EQ(uint32_t((Epoch1900 + 0xFFFFFFFFull * TicksPerSecond) >> 32), PlausibleHighHigh);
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
    for (const auto& c : cases) EXPECT_EQ(inDateRange(c.serverSeconds, low, high), c.inside) << c.name;
}
