// Fuzz target for the datagrams the SNTP server reads: which are answered,
// the reply to them, and the account of the time made from any reading.
#include "fuzz_support.h"
#include "platform/time_types.h"
#include "sync/reference_id.h"
#include "sync/sntp_reply.h"

// Input: a reading (its fields) and the moment of the request, then the
// datagram as it arrived, of any length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    TimeReading reading;
    uint64_t flags = in.take(1);
    reading.sntp = flags & 1;
    reading.wholeSeconds = flags & 8;
    reading.ownServer = flags & 16;
    reading.upstreamLeap = uint8_t(flags >> 5 & 3);
    reading.upstreamStratum = uint8_t(in.take(1));
    reading.upstreamAddress.family = flags & 4 ? NetFamily::V6 : NetFamily::V4;
    for (int i = 0; i < 16; i += 4) {
        uint32_t part = uint32_t(in.take(4));
        memcpy(reading.upstreamAddress.bytes + i, &part, 4);
    }
    if (reading.upstreamAddress.family == NetFamily::V4) memset(reading.upstreamAddress.bytes + 4, 0, 12);
    reading.upstreamRootDelay = uint32_t(in.take(4));
    reading.upstreamRootDispersion = uint32_t(in.take(4));
    reading.roundTrip = in.take(8);
    reading.residual = in.take(8);
    reading.when = in.take(8);
    reading.monotonicWhen = in.take(8);
    uint64_t monotonic = in.take(8);
    // Any time an NTP reply can carry (the server answers nothing before 1900).
    uint64_t t2 = Epoch1900 + in.take(8) % (0x200000000ull * TicksPerSecond);
    const uint8_t* datagram = in.rest();
    int length = int(in.restSize() > 4096 ? 4096 : in.restSize());

    bool given = flags & 2;
    SntpServedTime served = sntpServedTime(given ? &reading : nullptr, t2, monotonic);
    bool usable = given && servableReading(reading, t2, monotonic);
    if (usable) {
        // A stratum a client takes, from the reading's upstream.
        FUZZ_CHECK(served.leap != 3 && served.stratum >= 1 && served.stratum <= 15);
        FUZZ_CHECK(served.leap == 0 || served.leap == reading.upstreamLeap);
        uint8_t id[4];
        upstreamReferenceId(reading.upstreamAddress, id);
        // The reference time is never after the reply's.
        FUZZ_CHECK(served.referenceTime <= reading.when && served.referenceTime <= t2);
        FUZZ_CHECK(!memcmp(served.referenceId, id, 4) && !reading.ownServer && reading.residual <= StepThreshold);
        bool sntp = reading.sntp && !reading.wholeSeconds;
        FUZZ_CHECK(served.stratum == (sntp ? reading.upstreamStratum + 1 : TimeProtocolStratum));
        // Distances only grow from what the upstream stated (or saturate).
        FUZZ_CHECK(ntpShortToTicks(served.rootDispersion) + 1 >= ntpShortToTicks(reading.upstreamRootDispersion) ||
                   !sntp);
        // And with the time since the reading, at least 15 ppm of it, whatever its age.
        uint64_t age = t2 > reading.when ? t2 - reading.when : 0;
        FUZZ_CHECK(ntpShortToTicks(served.rootDispersion) + 1 >= age / 1000000 * DispersionGrowthPpm ||
                   served.rootDispersion == 0xFFFFFFFFu);
    } else {
        // Unsynchronised, as an NTP server without a source answers.
        FUZZ_CHECK(served.leap == 3 && served.stratum == 0 && !memcmp(served.referenceId, "INIT", 4));
        FUZZ_CHECK(served.rootDelay == 0 && served.referenceTime == 0);
    }

    bool answered = sntpAnswers(datagram, length);
    int version = length ? (datagram[0] >> 3) & 7 : 0;
    int mode = length ? datagram[0] & 7 : 0;
    FUZZ_CHECK(answered == (length >= SntpPacketSize && length != 68 && length != 120 && (mode == 3 || mode == 1) &&
                            version >= 1 && version <= 4));
    if (!answered) return 0;  // dropped without a word

    uint8_t reply[SntpPacketSize];
    buildSntpServerReply(datagram, served, -20, t2, reply);
    sntpStampTransmit(reply, t2);
    // No amplification: the reply is never longer than what was asked.
    FUZZ_CHECK(SntpPacketSize <= length);
    FUZZ_CHECK(reply[0] == uint8_t(served.leap << 6 | version << 3 | (mode == 1 ? 2 : 4)) && reply[1] == served.stratum);
    FUZZ_CHECK(!memcmp(reply + 24, datagram + 40, 8));
    FUZZ_CHECK(!memcmp(reply + 32, reply + 40, 8));
    return 0;
}
