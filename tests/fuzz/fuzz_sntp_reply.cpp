// Fuzz target for SNTP replies: any 48 bytes against the request we sent, then
// the offset arithmetic and the correction or check made from an accepted one.
#include "fuzz_result.h"
#include "sync/sntp.h"

namespace {
// The reply checks, in the order they are made.
SntpReplyCheck expectedCheck(const uint8_t* reply, const uint8_t* request) {
    if (memcmp(reply + 24, request + 40, 8) != 0) return SntpOriginMismatch;
    if (!memcmp(reply + 40, "\0\0\0\0\0\0\0\0", 8)) return SntpNoTransmitTime;
    if (reply[0] >> 6 == 3) return SntpAlarm;
    if (reply[1] < 1 || reply[1] > 15) return SntpBadStratum;
    if ((reply[0] & 7) != 4) return SntpNotServer;
    return SntpReplyOk;
}

// Beyond this high word the run falls back to the reply's whole seconds.
constexpr int64_t LargeOffsetHighWord = 1500000;
}  // namespace

// Input: the 48-byte reply, then the clock at sending, the milliseconds to the
// reply, the local zone, a flag that echoes our request, and the result choices.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SntpPacketSize) return 0;
    uint8_t reply[SntpPacketSize];
    memcpy(reply, data, SntpPacketSize);
    fuzz::Input in(data + SntpPacketSize, size - SntpPacketSize);

    // Queries are made in SNTP only while the clock is plausible.
    uint64_t low = uint64_t(PlausibleLowHigh) << 32, high = (uint64_t(PlausibleHighHigh) << 32) | 0xFFFFFFFFu;
    uint64_t t1 = low + in.take(8) % (high - low + 1);
    uint32_t waitMs = uint32_t(in.take(2));
    int32_t localMinutes = int32_t(in.take(2) % 1681) - 840;
    bool echo = in.take(1) & 1;
    fuzz::ResultChoices rc(in);

    FakeClock clock(t1, localMinutes);
    uint8_t request[SntpPacketSize];
    buildSntpRequest(t1, request);
    FUZZ_CHECK(request[0] == 0x1B);
    if (echo) memcpy(reply + 24, request + 40, 8);

    SntpReplyCheck check = checkSntpReply(reply, request);
    FUZZ_CHECK(check == expectedCheck(reply, request));
    if (check != SntpReplyOk) return 0;  // dropped, like any bad datagram

    clock.advanceMs(waitMs);
    uint64_t t4 = clock.now();
    uint32_t seconds = readBe32(reply + 40);
    uint64_t t2 = ntpToFileTime(readBe32(reply + 32), readBe32(reply + 36), t1);
    uint64_t t3 = ntpToFileTime(seconds, readBe32(reply + 44), t1);
    // Read in the era nearest our clock (or nearest EraFloor before it), and
    // the same count modulo 2^32.
    uint64_t near = t1 < EraFloor ? EraFloor : t1;
    uint64_t whole = serverSecondsToFileTime(seconds, t1);
    FUZZ_CHECK(t3 >= whole && t3 - whole <= TicksPerSecond);
    FUZZ_CHECK(uint32_t((whole - Epoch1900) / TicksPerSecond) == seconds);
    FUZZ_CHECK(whole + EraSpan / 2 * TicksPerSecond >= near && whole < near + EraSpan / 2 * TicksPerSecond);
    int64_t offset = sntpClockOffset(t1, t2, t3, t4);

    // Against exact arithmetic: the same to double precision, saturated where
    // 429 times the offset leaves 64 bits.
    __int128 sum = __int128(int64_t(t2 - t1)) + __int128(int64_t(t3 - t4));
    __int128 exact = sum * 429 / 2;
    if (exact > INT64_MAX) exact = INT64_MAX;
    if (exact < INT64_MIN) exact = INT64_MIN;
    __int128 error = __int128(offset) - exact;
    __int128 bound = (exact < 0 ? -exact : exact) / (__int128(1) << 51) + 429;
    FUZZ_CHECK(error <= bound && error >= -bound);

    // The query's date range test, with the range the defaults give.
    resetForResult(rc);
    resetDateRange();
    if (!inDateRange(seconds, t4, settings.rangeLow.high, settings.rangeHigh.high)) {
        uint64_t at = serverSecondsToFileTime(seconds, t4);
        FUZZ_CHECK((at >> 32) < settings.rangeLow.high || (at >> 32) > settings.rangeHigh.high);
        return 0;
    }

    SyncContext& c = syncContext;
    settings.protocol = (in.take(1) & 1) ? 1 : 2;
    c.autoProtocolToggle.store(1);
    c.clockOffset.store(offset);
    c.serverSeconds.store(seconds);
    c.replyTick.store(tickCount());
    c.roundTripMs.store(waitMs);

    // A correction applies the measured offset to the clock; a check, and any
    // offset too large to trust, take the reply's whole seconds.
    int64_t offsetHigh = int64_t(offset) >> 32;
    bool large = offsetHigh > LargeOffsetHighWord || offsetHigh < -LargeOffsetHighWord;
    uint64_t serverTime = serverSecondsToFileTime(seconds, t4);
    if (rc.correct && !large)
        fuzz::checkResult(clock, rc, t4 + uint64_t(int64_t(sum / 2)), 8, localMinutes);
    else
        fuzz::checkResult(clock, rc, serverTime, 0, localMinutes);
    FUZZ_CHECK(settings.forceTimeProtocol == (large ? 1u : 0u));
    return 0;
}
