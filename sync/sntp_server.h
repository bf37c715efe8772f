// The SNTP server on UDP port 123, beside the RFC-868 one and under the same
// switch, and the last reading of this machine's clock that its replies
// describe (kept by the query and the correction).
#pragma once
#include <cstdint>
#include "sync/sntp_reply.h"
#include "sync/time_server.h"

// The SNTP thread, for startTimeServer.
extern const ServerPort SntpServer;

// A query's successful exchange; it becomes the reading once a check or a
// correction uses it. SNTP: the reply and our send and receive times (t1,
// t4); RFC-868: the round trip.
void noteSntpUpstream(const uint8_t reply[SntpPacketSize], const NetAddress& address, uint64_t t1, uint64_t t4);
void noteTimeProtocolUpstream(const NetAddress& address, uint32_t roundTripMs);
// The last exchange a query noted, used or not (the console check's stratum
// and round trip).
TimeReading queriedReading();
// A check or correction (clockSet) made from that exchange. residual: what the
// clock still differs from the upstream's time afterwards, in 100 ns (a check's
// measured offset, a correction's deliberate offset); wholeSeconds when the
// clock was set or compared in whole seconds only. What the replies then say
// follows servableReading: a correction always replaces the reading, a check
// only when its upstream is one to serve from.
void confirmTimeReading(int64_t residual, bool wholeSeconds, bool clockSet = false);
// As the servers start: without a reading, the log says (unless logging is
// off) that SNTP clients are told to wait until the clock has been checked.
void logWhenUnchecked();
// What a reply received at t2 says of the time (the clock's monotonic count
// read now): from the reading, while servableReading holds; once it fails,
// unsynchronised until the next reading.
SntpServedTime servedTimeAt(uint64_t t2);
// The reading served now (when 0: none yet), and its removal, for tests.
TimeReading currentTimeReading();
void forgetTimeReading();
