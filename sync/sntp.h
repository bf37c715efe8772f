// The arithmetic of the time query as plain functions: the SNTP request and
// the checks of its reply, NTP timestamps, the offset, and the two tests of
// plausibility (the local clock) and of the date range (the server's time).
#pragma once
#include <cstdint>

inline constexpr int SntpPacketSize = 48;

// Both protocols count seconds since 1900 in 32 bits: an era of 2^32 s
// (about 136 years), era 1 beginning 2036-02-07 06:28:16 UTC. A count is read
// in the era that puts it nearest the local clock (within 2^31 s either way,
// which around 2036 is RFC 4330's rule for the top bit). A clock set back
// before EraFloor, as a reset one is, counts as EraFloor (2026-01-01: no true
// time is earlier), so it still reads today's era. What is sent stays the
// count modulo 2^32.
inline constexpr uint64_t EraSpan = 1ull << 32;
inline constexpr uint64_t EraFloor = 134116992000000000ull;
// Seconds since 1900, in full, of a 32-bit count read near the FILETIME near.
uint64_t eraSeconds(uint32_t seconds, uint64_t near);
// The FILETIME of a 32-bit count of server seconds, read near near.
uint64_t serverSecondsToFileTime(uint32_t seconds, uint64_t near);

// Plausible local clocks: from high word 0x01C7CEB8 (2007-07-25 12:33:27 UTC)
// to 2104-02-26 09:42:23 UTC (the end of what RFC 4330 reads from a 32-bit
// count, 1968 to 2104), compared on the FILETIME's high word only. Outside it
// a query goes by RFC-868.
inline constexpr uint32_t PlausibleLowHigh = 0x01C7CEB8u;
inline constexpr uint32_t PlausibleHighHigh = 0x023418FBu;
bool clockPlausible(uint64_t fileTime);

// The server's time (read near now) against the date range, in blocks of
// 2^32 x 100 ns: only the high words of the FILETIMEs are compared.
bool inDateRange(uint32_t serverSeconds, uint64_t now, uint32_t rangeLowHigh, uint32_t rangeHighHigh);

// RFC-868 servers send 0 when they have no time; a real count of 0 is the
// first second of an era, so it counts only within a minute of the local clock.
bool timeProtocolSecondsUsable(uint32_t seconds, uint64_t now);

// NTP 32.32 timestamps (seconds since 1900 and fraction) and FILETIMEs.
// Fractions are scaled exactly to 100 ns and rounded both ways; the seconds
// are read in the era nearest near, and written modulo 2^32.
uint64_t ntpToFileTime(uint32_t seconds, uint32_t fraction, uint64_t near);
uint64_t fileTimeToNtp(uint64_t fileTime);  // seconds in the high word

// The 48-byte client request for a query started at t1 (a FILETIME): mode 3,
// version 3; the originate field holds round(seconds since 1900 x 429), the
// transmit field t1 as an NTP timestamp, which the server must echo.
void buildSntpRequest(uint64_t t1, uint8_t out[SntpPacketSize]);

enum SntpReplyCheck {
    SntpReplyOk = 0,
    SntpOriginMismatch = 1,   // does not answer our request
    SntpNoTransmitTime = 2,   // transmit timestamp zero
    SntpAlarm = 3,            // leap indicator 3: the server is not synchronised
    SntpBadStratum = 4,       // stratum 0 (kiss-o'-death) or above 15
    SntpNotServer = 5,        // mode other than 4
};
// Whether a reply may be taken as the time; request is what was sent.
SntpReplyCheck checkSntpReply(const uint8_t reply[SntpPacketSize], const uint8_t request[SntpPacketSize]);

uint16_t readBe16(const uint8_t* p);
uint32_t readBe32(const uint8_t* p);
void writeBe16(uint8_t* p, uint16_t v);
void writeBe32(uint8_t* p, uint32_t v);
void writeBe64(uint8_t* p, uint64_t v);

// ((t2 - t1) + (t3 - t4)) / 2 x 429, rounded to nearest (ties to even).
int64_t sntpClockOffset(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);

// A burst to a local server: at most this many requests, back to back.
inline constexpr int SntpBurstSize = 8;
// The round trip of one exchange, what the server held it excluded:
// (t4 - t1) - (t3 - t2), in 100 ns units.
int64_t sntpRoundTrip(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);

// The four times of one exchange (FILETIMEs): sent, received and sent back
// by the server, received.
struct SntpTimes {
    uint64_t t1, t2, t3, t4;
};
// How far the clocks' reading steps may bend an offset (slack, in 100 ns)
// when the replies of a burst are compared: our clock's step and the
// server's, as its precision field tells it.
int64_t sntpBurstSlack(int64_t ownStep, int8_t serverPrecision);
// The coarsest step of a Windows clock, 15.625 ms: a round trip negative by
// no more than this may still be a clock's step, not an exchange that cannot be.
inline constexpr int64_t SntpClockStep = 156250;
// An exchange whose times cannot be: the server sent before it received, or
// the round trip is negative by more than a clock step.
bool sntpExchangeUsable(const SntpTimes& t);
// The exchange of a burst (of count replies that answered our requests) to
// keep, or SntpBurstInconsistent. Each usable exchange puts the true offset
// within half its round trip (and the slack) of its own; the exchanges whose
// ranges share one offset, if they are more than half of all replies, are the
// consistent ones, and of them the one with the shortest round trip is kept.
// Two such groups of the same size that share no offset leave it open which
// one is right; then, as when no group is large enough, no reply decides
// anything: the server fails.
inline constexpr int SntpBurstInconsistent = -1;
int sntpBurstChoice(const SntpTimes* exchanges, int count, int64_t slack);
