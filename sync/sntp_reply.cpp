// The SNTP server's packets: the requests it answers, its replies, and the
// stratum, reference and distances they state (see sntp_reply.h).
#include "sync/sntp_reply.h"
#include <cmath>
#include <cstring>
#include "platform/time_convert.h"
#include "platform/time_types.h"
#include "sync/discipline.h"
#include "sync/reference_id.h"

namespace {
constexpr int ModeSymmetricActive = 1, ModeSymmetricPassive = 2, ModeClient = 3, ModeServer = 4;
// The signed requests of domain members: an Authenticator of 20 bytes, or an
// ExtendedAuthenticator of 72.
constexpr int SignedRequest = 68, ExtendedSignedRequest = 120;
constexpr uint8_t UnsyncedReferenceId[4] = {'I', 'N', 'I', 'T'};
constexpr uint64_t MaxShortTicks = (0xFFFFFFFFull * TicksPerSecond) >> 16;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
}  // namespace

bool sntpAnswers(const uint8_t* datagram, int length) {
    if (length < SntpPacketSize || length == SignedRequest || length == ExtendedSignedRequest) return false;
    int version = (datagram[0] >> 3) & 7, mode = datagram[0] & 7;
    return (mode == ModeClient || mode == ModeSymmetricActive) && version >= 1 && version <= 4;
}

uint32_t ticksToNtpShort(uint64_t ticks) {
    if (ticks >= MaxShortTicks) return 0xFFFFFFFFu;
    return uint32_t(((ticks << 16) + TicksPerSecond - 1) / TicksPerSecond);
}

uint64_t ntpShortToTicks(uint32_t value) { return (uint64_t(value) * TicksPerSecond) >> 16; }

int8_t sntpPrecision(uint64_t stepTicks) {
    if (stepTicks == 0) return -20;
    double exponent = std::ceil(std::log2(double(stepTicks) / double(TicksPerSecond)));
    if (exponent < -30) return -30;
    if (exponent > 0) return 0;
    return int8_t(exponent);
}

bool servableSource(const TimeReading& reading) {
    return !reading.ownServer && (!reading.sntp || (reading.upstreamStratum >= 1 && reading.upstreamStratum <= 14));
}

namespace {
uint64_t growthOver(uint64_t age, uint64_t ppm = DispersionGrowthPpm) {
    if (ppm == 0) ppm = 1;
    return age > UINT64_MAX / ppm - 1 ? UINT64_MAX : (age * ppm + 999999) / 1000000;
}

// The time since the reading by the clock and by the monotonic count.
struct Ages {
    uint64_t clock = 0, count = 0;
    bool clockBack = false;  // the clock reads before the reading
};
Ages agesOf(const TimeReading& reading, uint64_t now, uint64_t monotonic) {
    Ages a;
    a.clockBack = now < reading.when;
    a.clock = a.clockBack ? reading.when - now : now - reading.when;
    a.count = monotonic > reading.monotonicWhen ? monotonic - reading.monotonicWhen : 0;
    return a;
}

// The first moment of the UTC month after the one of t.
uint64_t nextMonth(uint64_t t) {
    SystemTime st = fileTimeToSystemTime(t);
    SystemTime next{};
    next.wYear = uint16_t(st.wMonth == 12 ? st.wYear + 1 : st.wYear);
    next.wMonth = uint16_t(st.wMonth == 12 ? 1 : st.wMonth + 1);
    next.wDay = 1;
    return systemTimeToFileTime(next);
}
}  // namespace

bool servableReading(const TimeReading& reading, uint64_t now, uint64_t monotonic) {
    if (reading.when == 0 || !servableSource(reading) || reading.residual > StepThreshold) return false;
    if (monotonic < reading.monotonicWhen) return false;
    Ages a = agesOf(reading, now, monotonic);
    uint64_t apart = a.clockBack ? saturatingAdd(a.clock, a.count) : (a.clock > a.count ? a.clock - a.count
                                                                                       : a.count - a.clock);
    return apart <= saturatingAdd(CountReadingSlack, growthOver(a.count));
}

uint64_t readingResidual(int64_t offset, bool wholeSeconds) {
    uint64_t magnitude = offset < 0 ? uint64_t(0) - uint64_t(offset) : uint64_t(offset);
    if (!wholeSeconds) return magnitude;
    // The true offset lies in [offset, offset + 1 s): what of it lies past zero.
    if (offset >= 0) return magnitude;
    return magnitude > WholeSecondDispersion ? magnitude - WholeSecondDispersion : 0;
}

SntpServedTime sntpServedTime(const TimeReading* reading, uint64_t now, uint64_t monotonic) {
    SntpServedTime out;
    if (!reading || !servableReading(*reading, now, monotonic)) {
        out.leap = UnsyncedLeap;
        out.stratum = UnsyncedStratum;
        memcpy(out.referenceId, UnsyncedReferenceId, 4);
        out.rootDispersion = ticksToNtpShort(UnsyncedDispersion);
        return out;
    }
    // Whichever says more time has passed: a clock set back a little never
    // makes the claim better.
    Ages a = agesOf(*reading, now, monotonic);
    uint64_t age = a.clockBack || a.count > a.clock ? a.count : a.clock;
    bool sntp = reading->sntp && !reading->wholeSeconds;
    if ((reading->upstreamLeap == 1 || reading->upstreamLeap == 2) && now < nextMonth(reading->when))
        out.leap = reading->upstreamLeap;
    out.stratum = sntp ? uint8_t(reading->upstreamStratum + 1) : TimeProtocolStratum;
    upstreamReferenceId(reading->upstreamAddress, out.referenceId);
    out.referenceTime = reading->when < now ? reading->when : now;
    uint64_t delay = reading->roundTrip, dispersion =
        saturatingAdd(reading->residual, growthOver(age, dispersionGrowthPpm()));  // less while the rate is corrected
    if (sntp) {
        delay = saturatingAdd(delay, ntpShortToTicks(reading->upstreamRootDelay));
        dispersion = saturatingAdd(dispersion, ntpShortToTicks(reading->upstreamRootDispersion));
    } else {
        dispersion = saturatingAdd(dispersion, WholeSecondDispersion);
    }
    out.rootDelay = ticksToNtpShort(delay);
    out.rootDispersion = ticksToNtpShort(dispersion);
    return out;
}

void buildSntpServerReply(const uint8_t* request, const SntpServedTime& served, int8_t precision, uint64_t t2,
                          uint8_t out[SntpPacketSize]) {
    memset(out, 0, SntpPacketSize);
    int version = (request[0] >> 3) & 7;
    int mode = (request[0] & 7) == ModeSymmetricActive ? ModeSymmetricPassive : ModeServer;
    out[0] = uint8_t(served.leap << 6 | version << 3 | mode);
    out[1] = served.stratum;
    out[2] = request[2];  // poll, as the client asked
    out[3] = uint8_t(precision);
    writeBe32(out + 4, served.rootDelay);
    writeBe32(out + 8, served.rootDispersion);
    memcpy(out + 12, served.referenceId, 4);
    if (served.referenceTime != 0) writeBe64(out + 16, fileTimeToNtp(served.referenceTime));  // 0: never set
    memcpy(out + 24, request + 40, 8);  // originate: the client's transmit timestamp
    writeBe64(out + 32, fileTimeToNtp(t2));
}

void sntpStampTransmit(uint8_t reply[SntpPacketSize], uint64_t t3) { writeBe64(reply + 40, fileTimeToNtp(t3)); }
