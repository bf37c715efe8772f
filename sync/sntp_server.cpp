// The SNTP server: one thread that answers client requests on UDP port 123
// with the time and an honest account of it, and nothing else between two
// datagrams; the clients are named off that path (served_clients).
#include "sync/sntp_server.h"
#include <cstdlib>
#include <mutex>
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/time_types.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/discipline.h"
#include "sync/query.h"
#include "sync/served_clients.h"
#include "sync/sync_context.h"

namespace {
// Room for a request with extension fields; what is longer is cut, and a
// request is answered with 48 bytes whatever its length.
constexpr int RequestRoom = 1024;
constexpr int SlotClientsWait = 138;

std::mutex readingLock;
TimeReading candidate, reading;
bool candidateSet = false, readingSet = false;

// The clock's step, as NTP's precision.
int8_t clockPrecision() {
    static const int8_t precision = sntpPrecision(uint64_t(clockStep()));
    return precision;
}

// The monotonic count with our own slews and rate added: what the clock
// should have advanced by, so only another program's change parts them. It
// starts far up, so that a slowed clock never takes it below zero.
constexpr uint64_t ClaimCountBase = uint64_t(1) << 62;
uint64_t claimCount() { return ClaimCountBase + monotonicNow() + uint64_t(clockAdjustedInAll()); }
}  // namespace

SntpServedTime servedTimeAt(uint64_t t2) {
    uint64_t monotonic = claimCount();
    std::lock_guard<std::mutex> g(readingLock);
    // A claim once ended (the clock moved by another program, say) stays
    // ended until the next reading, wherever the clock goes meanwhile.
    if (readingSet && !servableReading(reading, t2, monotonic)) readingSet = false;
    return sntpServedTime(readingSet ? &reading : nullptr, t2, monotonic);
}

namespace {
// Our own server answering our own query tells the clock nothing.
bool ownServer(const NetAddress& address, bool queryPortServed, const PortStates& states) {
    const NetAddress plain = plainAddress(address);
    const std::atomic<PortState>& state = states.family[plain.family == NetFamily::V6 ? 1 : 0];
    return queryPortServed && state.load() == PortState::Serving && netOwnAddress(plain);
}

bool serveSntpClient(Socket s) {
    uint8_t request[RequestRoom];
    NetAddress address;
    uint16_t port = 0;
    int length = netRecvFrom(s, request, sizeof request, &address, &port);
    uint64_t t2 = clockNow();  // as soon as the datagram is in
    if (length < 0) return false;
    // Not a request of ours to answer, nowhere to answer to, or a clock before
    // 1900, which has no NTP time: nothing is sent.
    if (!sntpAnswers(request, length) || port == 0 || t2 < Epoch1900) return true;
    uint8_t reply[SntpPacketSize];
    buildSntpServerReply(request, servedTimeAt(t2), clockPrecision(), t2, reply);
    sntpStampTransmit(reply, clockNow());  // as late as possible
    netSendTo(s, reply, SntpPacketSize, address, port);
    noteServedClient(address, ServedBy::Sntp, t2);
    return true;
}
}  // namespace

namespace {
bool sntpFreed[ServedFamilies] = {};
}
const ServerPort SntpServer{false,     &sntpServerPortState, {&syncContext.sntpServerSocket, &sntpServerSocket6},
                            sntpFreed, &sntpServerPort,      &sntpServerBusyPasses,
                            serveSntpClient};

void noteSntpUpstream(const uint8_t reply[SntpPacketSize], const NetAddress& address, uint64_t t1, uint64_t t4) {
    uint64_t t2 = ntpToFileTime(readBe32(reply + 32), readBe32(reply + 36), t1);
    uint64_t t3 = ntpToFileTime(readBe32(reply + 40), readBe32(reply + 44), t1);
    int64_t delay = sntpRoundTrip(t1, t2, t3, t4);
    bool own = ownServer(address, sntpPort == sntpServerPort, sntpServerPortState);
    std::lock_guard<std::mutex> g(readingLock);
    candidate = TimeReading{};
    candidate.sntp = true;
    candidate.upstreamStratum = reply[1];
    candidate.upstreamLeap = uint8_t(reply[0] >> 6);
    candidate.upstreamAddress = address;
    candidate.upstreamRootDelay = readBe32(reply + 4);
    candidate.upstreamRootDispersion = readBe32(reply + 8);
    candidate.roundTrip = delay > 0 ? uint64_t(delay) : 0;
    candidate.ownServer = own;
    candidateSet = true;
}

void noteTimeProtocolUpstream(const NetAddress& address, uint32_t roundTripMs) {
    bool own = ownServer(address, timeProtocolPort == timeServerPort, timeServerPortState);
    std::lock_guard<std::mutex> g(readingLock);
    candidate = TimeReading{};
    candidate.upstreamAddress = address;
    candidate.ownServer = own;
    candidate.roundTrip = uint64_t(roundTripMs) * 10000;
    candidateSet = true;
}

TimeReading queriedReading() {
    std::lock_guard<std::mutex> g(readingLock);
    return candidate;
}

void confirmTimeReading(int64_t residual, bool wholeSeconds, bool clockSet) {
    uint64_t now = clockNow(), monotonic = claimCount();
    std::lock_guard<std::mutex> g(readingLock);
    if (!candidateSet) return;
    candidateSet = false;
    TimeReading made = candidate;
    made.wholeSeconds = wholeSeconds || !made.sntp;
    made.residual = readingResidual(residual, made.wholeSeconds);
    made.when = now;
    made.monotonicWhen = monotonic;
    // A check against an upstream with no time of its own to pass on says
    // nothing of the clock: the last reading (or none) stands. A correction
    // from one has moved the clock away from what that reading described,
    // so it ends the claim: the new reading is no reading to serve from.
    if (!clockSet && !servableSource(made)) return;
    reading = made;
    readingSet = true;
}

void logWhenUnchecked() {
    if (load(settings.noLog)) return;
    uint64_t now = clockNow(), monotonic = claimCount();
    {
        std::lock_guard<std::mutex> g(readingLock);
        if (readingSet && servableReading(reading, now, monotonic)) return;
    }
    appendLog(slot(SlotClientsWait));
}

TimeReading currentTimeReading() {
    std::lock_guard<std::mutex> g(readingLock);
    return readingSet ? reading : TimeReading{};
}

void forgetTimeReading() {
    std::lock_guard<std::mutex> g(readingLock);
    candidateSet = readingSet = false;
}
