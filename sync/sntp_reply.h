// The server side of SNTP as plain functions: which datagrams are answered,
// the reply, and what it tells a client about how good this machine's time is.
#pragma once
#include <cstdint>
#include "platform/net.h"
#include "sync/sntp.h"

// A datagram that gets a reply: a client request (mode 3) or a symmetric-active
// one (mode 1, as the Windows Time service sends to a peer without its client
// flag) of versions 1 to 4, at least 48 bytes long. Everything else (other
// modes, control and private queries, short datagrams) is dropped without a
// word; so are the signed requests of domain members (68 and 120 bytes): only
// a domain controller can sign the answer, and those clients take no other.
bool sntpAnswers(const uint8_t* datagram, int length);

// The last check or correction of this machine's clock, as the SNTP server
// describes it to its clients.
struct TimeReading {
    bool sntp = false;               // from an SNTP upstream (false: RFC-868)
    bool wholeSeconds = false;       // the clock set or compared in whole seconds only
    bool ownServer = false;          // the upstream was this PC's own time server
    uint8_t upstreamStratum = 0;     // SNTP only
    uint8_t upstreamLeap = 0;        // its leap indicator: 1 or 2 warn of a leap second at the month's end
    NetAddress upstreamAddress;      // its reference ID in the replies (reference_id.h)
    uint32_t upstreamRootDelay = 0;  // NTP short format (16.16 s), SNTP only
    uint32_t upstreamRootDispersion = 0;
    uint64_t roundTrip = 0;          // 100 ns: the exchange's round trip to the upstream
    uint64_t residual = 0;           // 100 ns: what the clock may still differ from the upstream by,
                                     // beyond the reading's own resolution
    uint64_t when = 0;               // FILETIME of the reading; 0: none yet
    uint64_t monotonicWhen = 0;      // the monotonic count (clock.h) at when
};

// What a reply says about the time served.
struct SntpServedTime {
    uint8_t leap = 0;  // 3: unsynchronised, clients do not take the time
    uint8_t stratum = 0;
    uint8_t referenceId[4] = {};
    uint64_t referenceTime = 0;  // FILETIME
    uint32_t rootDelay = 0;      // NTP short format
    uint32_t rootDispersion = 0;
};

// The strata served: one below the upstream after an SNTP reading; an RFC-868
// reading carries no stratum and counts as weaker than any SNTP one from
// common upstreams.
inline constexpr uint8_t TimeProtocolStratum = 9;
// Until this process has read the clock against a server, replies say what an
// NTP server without a source says: leap indicator 3, stratum 0 on the wire,
// reference "INIT", no reference time; and, for a client that looks at
// nothing else, the largest dispersion NTP knows (16 s).
inline constexpr uint8_t UnsyncedLeap = 3, UnsyncedStratum = 0;
inline constexpr uint64_t UnsyncedDispersion = 16ull * 10000000;
// RFC 5905's PHI, the dispersion a clock gains per second: 15 ppm.
inline constexpr uint64_t DispersionGrowthPpm = 15;
// An RFC-868 reading has whole seconds: the clock may be up to a second off.
inline constexpr uint64_t WholeSecondDispersion = 10000000;
// NTP's step threshold: a clock found further off than this is stepped by
// NTP, not served.
inline constexpr uint64_t StepThreshold = 1280000;
// How far the clock and the monotonic count may part between two readings
// of each without anyone moving the clock: a coarse tick of each.
inline constexpr uint64_t CountReadingSlack = 2 * 156250;

// Whether the upstream of a reading is one to serve from: over SNTP of
// stratum 1 to 14 (15 is the last NTP allows, so it leaves us nothing to
// serve; 0 is an unsynchronised one), and never this PC's own server.
bool servableSource(const TimeReading& reading);
// Whether a reading is one to serve from at now (the clock) and monotonic
// (the monotonic count): made at all, from a servable source, with the clock
// found within the step threshold, and the clock not moved since by anyone
// else: its advance since the reading and the monotonic count's part by no
// more than the drift that the served dispersion allows.
bool servableReading(const TimeReading& reading, uint64_t now, uint64_t monotonic);
// The reply's description of the time at now, from the last reading (null
// when there is none). The dispersion grows at 15 ppm for as long as no new
// reading comes: never back to a better claim, so a client's own distance
// limit drops us as it would any server that lost its source.
SntpServedTime sntpServedTime(const TimeReading* reading, uint64_t now, uint64_t monotonic);
// The residual of a reading from an offset found: an RFC-868 offset, read
// from whole seconds truncated, lies within [offset, offset + 1 s), and only
// what lies beyond its second counts.
uint64_t readingResidual(int64_t offset, bool wholeSeconds);

// 100-ns units to the NTP short format, rounded up and capped (a distance
// should never look smaller than it is); and back, rounded down.
uint32_t ticksToNtpShort(uint64_t ticks);
uint64_t ntpShortToTicks(uint32_t value);

// The clock's precision as NTP states it (log2 seconds, rounded up) from the
// smallest step seen between two readings, in 100-ns units; 0 when none was
// seen (a stopped clock in a test) gives about a microsecond.
int8_t sntpPrecision(uint64_t stepTicks);

// The reply to a request that sntpAnswers accepted, received at t2: mode 4 (2,
// symmetric passive, to a symmetric-active request) and the request's version, the served leap indicator, the request's poll, the originate
// timestamp echoing the request's transmit timestamp. The transmit timestamp
// is written by sntpStampTransmit, as late as possible before sending.
void buildSntpServerReply(const uint8_t* request, const SntpServedTime& served, int8_t precision, uint64_t t2,
                          uint8_t out[SntpPacketSize]);
void sntpStampTransmit(uint8_t reply[SntpPacketSize], uint64_t t3);
