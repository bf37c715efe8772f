// Fuzz target for RFC-868 replies: any 4 bytes at any clock, through the
// zero rule and the date range to the correction or check made from them.
#include "fuzz_result.h"
#include "sync/sntp.h"

// Input: the 4-byte reply, then the clock, the local zone, the milliseconds
// since the reply, the date range (the defaults' or one of its own), the
// protocol setting that led to RFC-868, and the result choices.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t seconds = readBe32(data);
    fuzz::Input in(data + 4, size - 4);
    // Any clock a machine may have (RFC-868 is what an implausible one gets),
    // from the first hour that the minutes-only rule can step back from.
    static const uint64_t first = utcFileTime(1601, 1, 1, 1), last = utcFileTime(30000, 1, 1);
    uint64_t now = first + in.take(8) % (last - first);
    int32_t localMinutes = int32_t(in.take(2) % 1681) - 840;
    uint32_t sinceReply = uint32_t(in.take(4));
    uint32_t rangeChoice = uint32_t(in.take(1));
    uint32_t rangeLowHigh = uint32_t(in.take(4)), rangeHighHigh = uint32_t(in.take(4));
    uint32_t protocolChoice = uint32_t(in.take(1)) % 3;
    fuzz::ResultChoices rc(in);

    // A zero reply is no time, except as an era's first second at our clock.
    if (!timeProtocolSecondsUsable(seconds, now)) {
        FUZZ_CHECK(seconds == 0);
        return 0;
    }

    FakeClock clock(now, localMinutes);
    fuzz::resetForResult(rc);
    if (rangeChoice & 1) {
        resetDateRange();
    } else {
        settings.rangeLow.high = rangeLowHigh;
        settings.rangeHigh.high = rangeHighHigh;
    }
    uint64_t serverTime = serverSecondsToFileTime(seconds, now);
    uint32_t block = uint32_t(serverTime >> 32);
    bool inRange = block >= settings.rangeLow.high && block <= settings.rangeHigh.high;
    FUZZ_CHECK(inDateRange(seconds, now, settings.rangeLow.high, settings.rangeHigh.high) == inRange);
    bool rangeEnabled = rangeChoice & 2;
    if (rangeEnabled && !inRange) return 0;

    // RFC-868 by choice, by Auto's turn, or forced during an SNTP run.
    SyncContext& c = syncContext;
    settings.protocol = protocolChoice;
    c.autoProtocolToggle.store(0);
    if (protocolChoice == 1) settings.forceTimeProtocol = 1;
    c.serverSeconds.store(seconds);
    c.replyTick.store(tickCount() - sinceReply);
    c.roundTripMs.store(sinceReply);

    // The reply's seconds, moved on in steps of 1024 ms since it came.
    uint32_t reached = seconds + (sinceReply >> 10);
    fuzz::checkResult(clock, rc, serverSecondsToFileTime(reached, now), 0, localMinutes);
    FUZZ_CHECK(c.clockOffset.load() == 0);
    return 0;
}
