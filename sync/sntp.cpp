// SNTP packets, NTP timestamps and the query's time tests (see sntp.h).
#include "sync/sntp.h"
#include <cmath>
#include <cstring>
#include "platform/time_types.h"

uint64_t eraSeconds(uint32_t seconds, uint64_t near) {
    if (near < EraFloor) near = EraFloor;
    int64_t nearSeconds = int64_t((near - Epoch1900) / TicksPerSecond);
    int64_t placed = (nearSeconds & ~int64_t(EraSpan - 1)) | int64_t(seconds);
    constexpr int64_t Half = int64_t(EraSpan / 2);
    if (placed - nearSeconds < -Half) placed += int64_t(EraSpan);
    else if (placed - nearSeconds >= Half && placed >= int64_t(EraSpan)) placed -= int64_t(EraSpan);
    return uint64_t(placed);
}

uint64_t serverSecondsToFileTime(uint32_t seconds, uint64_t near) {
    return Epoch1900 + eraSeconds(seconds, near) * TicksPerSecond;
}

bool clockPlausible(uint64_t fileTime) {
    uint32_t high = uint32_t(fileTime >> 32);
    return high >= PlausibleLowHigh && high <= PlausibleHighHigh;
}

bool inDateRange(uint32_t serverSeconds, uint64_t now, uint32_t rangeLowHigh, uint32_t rangeHighHigh) {
    uint32_t high = uint32_t(serverSecondsToFileTime(serverSeconds, now) >> 32);
    return high >= rangeLowHigh && high <= rangeHighHigh;
}

bool timeProtocolSecondsUsable(uint32_t seconds, uint64_t now) {
    if (seconds != 0) return true;
    uint64_t at = serverSecondsToFileTime(0, now);
    uint64_t apart = at > now ? at - now : now - at;
    return apart <= 60 * TicksPerSecond;
}

// The fraction counts 2^-32 s: scaled exactly to 100 ns units and rounded.
// (Dividing by 429 instead of 429.4967296 would read up to 1.16 ms late.)
uint64_t ntpToFileTime(uint32_t seconds, uint32_t fraction, uint64_t near) {
    uint64_t ticks = (uint64_t(fraction) * TicksPerSecond + (1ull << 31)) >> 32;
    return serverSecondsToFileTime(seconds, near) + ticks;
}

uint64_t fileTimeToNtp(uint64_t fileTime) {
    uint64_t since = fileTime - Epoch1900;
    uint64_t seconds = since / TicksPerSecond;
    uint64_t fraction = ((since % TicksPerSecond) << 32) / TicksPerSecond;
    return (uint64_t(uint32_t(seconds)) << 32) | fraction;
}

uint16_t readBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void writeBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void writeBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

void writeBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

void buildSntpRequest(uint64_t t1, uint8_t out[SntpPacketSize]) {
    memset(out, 0, SntpPacketSize);
    out[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
    double seconds = double(t1 - Epoch1900) / double(TicksPerSecond);
    writeBe64(out + 24, uint64_t(std::nearbyint(seconds * 429.0)));
    writeBe64(out + 40, fileTimeToNtp(t1));
}

SntpReplyCheck checkSntpReply(const uint8_t reply[SntpPacketSize], const uint8_t request[SntpPacketSize]) {
    if (memcmp(reply + 24, request + 40, 8) != 0) return SntpOriginMismatch;
    if (readBe32(reply + 40) == 0 && readBe32(reply + 44) == 0) return SntpNoTransmitTime;
    if ((reply[0] >> 6) == 3) return SntpAlarm;
    if (reply[1] == 0 || reply[1] > 15) return SntpBadStratum;
    if ((reply[0] & 7) != 4) return SntpNotServer;
    return SntpReplyOk;
}

int64_t sntpClockOffset(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4) {
    // The sum is exact in 64 bits (times read near each other are far below
    // 2^62 apart); only the scaling is rounded, so two large differences that
    // nearly cancel lose nothing.
    int64_t sum = int64_t(t2 - t1) + int64_t(t3 - t4);
    double scaled = std::nearbyint(double(sum) / 2.0 * 429.0);
    // A reply some 68 years or more off our clock leaves 64 bits: keep the
    // sign at the limit, which is far past the point where the run falls back
    // to RFC-868 anyway.
    if (scaled >= 0x1p63) return INT64_MAX;
    if (scaled < -0x1p63) return INT64_MIN;
    return int64_t(scaled);
}

int64_t sntpRoundTrip(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4) {
    return int64_t(t4 - t1) - int64_t(t3 - t2);
}

int64_t sntpBurstSlack(int64_t ownStep, int8_t serverPrecision) {
    // Past a second a server's clock says nothing a burst could check; below
    // 2^-24 s its step is under our 100 ns.
    int p = serverPrecision > 0 ? 0 : serverPrecision;
    int64_t serverStep = p < -24 ? 0 : int64_t(std::ldexp(double(TicksPerSecond), p) + 0.5);
    return (ownStep > 0 ? ownStep : 0) + serverStep;
}

bool sntpExchangeUsable(const SntpTimes& t) {
    return t.t3 >= t.t2 && sntpRoundTrip(t.t1, t.t2, t.t3, t.t4) >= -SntpClockStep;
}

namespace {
// One exchange's range of offsets, doubled so that no half is lost:
// 2 x offset, and half its width doubled (the round trip and both clocks' steps).
struct OffsetRange {
    int64_t twice, halfWidth, delay;
};
}  // namespace

int sntpBurstChoice(const SntpTimes* exchanges, int count, int64_t slack) {
    OffsetRange ranges[SntpBurstSize];
    int index[SntpBurstSize], usable = 0;
    for (int i = 0; i < count && usable < SntpBurstSize; ++i) {
        const SntpTimes& t = exchanges[i];
        if (!sntpExchangeUsable(t)) continue;
        int64_t delay = sntpRoundTrip(t.t1, t.t2, t.t3, t.t4);
        // Read near t1, the server's times are within 2^31 s of it: no sum leaves 64 bits.
        int64_t twice = int64_t(t.t2 - t.t1) + int64_t(t.t3 - t.t4);
        ranges[usable] = {twice, (delay > 0 ? delay : 0) + 2 * slack, delay};
        index[usable++] = i;
    }
    // The offset that most ranges share lies at the low end of one of them;
    // each such group is the set of ranges holding that point.
    int bestSize = 0, best = SntpBurstInconsistent;
    uint32_t bestMembers = 0;
    bool open = false;  // another group as large, with other members
    for (int j = 0; j < usable; ++j) {
        int64_t point = ranges[j].twice - ranges[j].halfWidth;
        int size = 0, shortest = -1;
        uint32_t members = 0;
        for (int i = 0; i < usable; ++i) {
            const OffsetRange& r = ranges[i];
            if (point < r.twice - r.halfWidth || point > r.twice + r.halfWidth) continue;
            ++size;
            members |= 1u << i;
            if (shortest < 0 || r.delay < ranges[shortest].delay) shortest = i;
        }
        if (size > bestSize) {
            bestSize = size;
            best = shortest;
            bestMembers = members;
            open = false;
        } else if (size == bestSize && members != bestMembers) {
            // Groups of the same members are one group; different ones of
            // the same size share no offset (else together they were larger).
            open = true;
        }
    }
    if (best < 0 || open || 2 * bestSize <= count) return SntpBurstInconsistent;
    return index[best];
}
