// The SNTP server's packets: the requests it answers, its replies, and the
// stratum, reference and distances they state (see sntp_reply.h).
#include "sync/sntp_reply.h"
#include <cmath>
#include <cstring>
#include "platform/time_types.h"
#include "sync/discipline.h"
#include "sync/reference_id.h"

namespace {
constexpr int ModeClient = 3, ModeServer = 4;
constexpr uint8_t UnsyncedReferenceId[4] = {'I', 'N', 'I', 'T'};
constexpr uint64_t MaxShortTicks = (0xFFFFFFFFull * TicksPerSecond) >> 16;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
}  // namespace

bool sntpAnswers(const uint8_t* datagram, int length) {
    if (length < SntpPacketSize) return false;
    int version = (datagram[0] >> 3) & 7, mode = datagram[0] & 7;
    return mode == ModeClient && version >= 1 && version <= 4;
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

bool servableReading(const TimeReading& reading) {
    return reading.when != 0 && (!reading.sntp || (reading.upstreamStratum >= 1 && reading.upstreamStratum <= 14));
}

SntpServedTime sntpServedTime(const TimeReading* reading, uint64_t now) {
    SntpServedTime out;
    if (!reading || !servableReading(*reading)) {
        out.leap = UnsyncedLeap;
        out.stratum = UnsyncedStratum;
        memcpy(out.referenceId, UnsyncedReferenceId, 4);
        out.rootDispersion = ticksToNtpShort(UnsyncedDispersion);
        return out;
    }
    uint64_t age = now > reading->when ? now - reading->when : 0;
    out.stratum = reading->sntp ? uint8_t(reading->upstreamStratum + 1) : TimeProtocolStratum;
    upstreamReferenceId(reading->upstreamAddress, out.referenceId);
    out.referenceTime = reading->when;
    // 15 ppm, or less while the clock's rate is corrected (discipline.h).
    uint64_t growthPpm = dispersionGrowthPpm();
    uint64_t growth = age > UINT64_MAX / growthPpm - 1 ? UINT64_MAX : (age * growthPpm + 999999) / 1000000;
    uint64_t delay = reading->roundTrip, dispersion = saturatingAdd(reading->residual, growth);
    if (reading->sntp) {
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
    out[0] = uint8_t(served.leap << 6 | version << 3 | ModeServer);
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
