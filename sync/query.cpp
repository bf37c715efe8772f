// QueryThread: one RFC-868 or SNTP exchange with one server, reported through
// phase and wakeEvent; and the process-wide start and release of the sockets
// library.
#include "sync/query.h"
#include <atomic>
#include <cstring>
#include <mutex>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "sync/address_walk.h"
#include "sync/local_address.h"
#include "sync/nts.h"
#include "sync/sntp.h"
#include "sync/sntp_server.h"
#include "sync/sync_context.h"

uint16_t timeProtocolPort = 37;
uint16_t sntpPort = 123;
bool (*localAddressRule)(const NetAddress& address) = isLocalAddress;

namespace {
// How long the burst waits for a reply once it holds one, and how long the
// query waits for the status thread to finish with phase 4.
constexpr uint32_t BurstReplyWaitMs = 200, SettleMs = 50;

std::mutex winsockLock;

// querySocket holds this after an abort until the next query starts, so a
// query that makes its socket after the abort does not go on with it.
constexpr Socket AbortedSocket = -2;
// Guards querySocket's hand-over between the query and the abort, so the
// socket is broken and freed exactly once and never after it was freed.
std::mutex socketLock;
bool socketFreedByAbort = false;

// Publishes the query's socket; false when an abort came first.
bool publishSocket(Socket s) {
    std::lock_guard<std::mutex> g(socketLock);
    if (syncContext.querySocket.load() != InvalidSocket) return false;
    syncContext.querySocket.store(s);
    return true;
}

// The query's own close at its end, unless the abort has freed the socket.
void releaseSocket(Socket s) {
    if (s == InvalidSocket) return;
    bool close;
    {
        std::lock_guard<std::mutex> g(socketLock);
        if (syncContext.querySocket.load() == s) {
            syncContext.querySocket.store(InvalidSocket);
            close = true;
        } else {
            close = !socketFreedByAbort;
        }
    }
    if (close) netClose(s);
}

// Marks a thread started by startQueryThread, which owns the published handle.
int ownedHandle;
std::atomic<int> queryThreadsRunning{0};

// No phase write replaces the shutdown request.
void setPhase(int32_t value, bool wake) {
    int32_t current = syncContext.phase.load();
    while (current != PhaseShutdown && !syncContext.phase.compare_exchange_weak(current, value)) {
    }
    if (wake) syncContext.wakeEvent.set();
}

// The socket is still the query's: not closed by an abort.
bool stillOurs(Socket s) { return syncContext.querySocket.load() == s; }

// Receives length bytes, in as many pieces as they come: incomplete after a
// receive error, after 101 calls, or after any call once an abort is asked.
// refused is set when a receive failed on its own (an unreachable port or
// host reported at once), not because of an abort.
bool receiveAll(Socket s, uint8_t* data, int length, bool* refused) {
    int received = 0;
    for (int calls = 1;; ++calls) {
        if (!stillOurs(s)) return false;
        int n = netRecv(s, data + received, length - received);
        if (n < 0) {
            *refused = stillOurs(s) && !load(settings.abortRequested);
            return false;
        }
        received += n;
        if (received == length) return true;
        if (calls > 100 || load(settings.abortRequested)) return false;
    }
}

// One protected reply: datagrams that fail authentication are dropped as if
// they never came, so a forger cannot end the exchange; an NTSN kiss is
// taken (and fails the reply checks as any kiss does).
bool receiveProtected(Socket s, uint8_t* data, int cap, NtsQuery* nts, bool* refused) {
    for (;;) {
        if (!stillOurs(s) || load(settings.abortRequested)) return false;
        int n = netRecv(s, data, cap);
        if (n < 0) {
            *refused = stillOurs(s) && !load(settings.abortRequested);
            return false;
        }
        NtsReplyRead read = nts->takeReply(data, size_t(n));
        if (read != NtsReplyRead::NotAuthentic) return true;
    }
}

// How one address of the server ended: with the result, with the query
// failed, or at once in a way that leaves the server's next address to try.
enum class Outcome { Done, Failed, NextAddress };

// One request and its reply, as the burst keeps them.
struct SntpSample {
    SntpTimes times;
    uint32_t seconds, startTick, replyTick;
    uint8_t reply[SntpPacketSize];
};

// A reply that passed every check, as the burst keeps it; the server's times
// are read in the era nearest our own.
void keepSample(SntpSample& sample, const uint8_t reply[SntpPacketSize], uint64_t t1, uint64_t t4,
                uint32_t startTick, uint32_t replyTick) {
    sample.times = {t1, ntpToFileTime(readBe32(reply + 32), readBe32(reply + 36), t1),
                    ntpToFileTime(readBe32(reply + 40), readBe32(reply + 44), t1), t4};
    sample.seconds = readBe32(reply + 40);
    sample.startTick = startTick;
    sample.replyTick = replyTick;
    memcpy(sample.reply, reply, SntpPacketSize);
}

// Shows phase 4 once, as the first exchange begins.
void exchangeBegins(bool& shown) {
    if (shown) return;
    shown = true;
    setPhase(4, true);
}

// The query's tries of the address walk, for both protocols: RFC-868's
// connect and its 4 bytes, SNTP's first request and its reply. The first
// address's round trip counts from the start of the network work, a later
// one's from its own start.
class QueryTries : public AddressTry {
public:
    QueryTries(bool timeProtocol, uint32_t startTick) : timeProtocol_(timeProtocol), startTick_(startTick) {}

    Socket begin(int index, const NetAddress& address) override {
        SyncContext& c = syncContext;
        Try& t = tries_[index];
        t = Try{};
        Socket s = netSocket(timeProtocol_, address.family);
        if (s == InvalidSocket) return InvalidSocket;  // a family this system does not have
        char text[AddressTextSize];
        netAddressText(address, text);
        setServerAddress(text);
        if (index == 0) setPhase(3, true);
        t.startTick = index == 0 ? startTick_ : tickCount();
        if (timeProtocol_) {
            int connected = netConnectStart(s, address, timeProtocolPort);
            if (connected < 0) return closed(s);
            t.connecting = connected == 0;
            if (!t.connecting) exchangeBegins(phaseShown_);
            return t.s = s;
        }
        if (!netConnect(s, address, sntpPort)) return closed(s);
        if (!phaseShown_) {
            exchangeBegins(phaseShown_);
            // The status thread has shown phase 4 and gone back to its wait
            // before T1: nothing of ours runs inside an exchange because of the query.
            c.wakeEvent.settle(SettleMs);
        }
        // T1 is read right before sending, so the look-up and the connection
        // set-up do not land in the offset.
        t.sample.times.t1 = clockNow();
        buildSntpRequest(t.sample.times.t1, t.request);
        if (netSend(s, t.request, SntpPacketSize) != SntpPacketSize) return closed(s);  // no route to it
        return t.s = s;
    }

    bool waitsToWrite(int index) const override { return tries_[index].connecting; }

    Step ready(int index, uint64_t readyAt) override {
        return timeProtocol_ ? timeProtocolReady(index) : sntpReady(index, readyAt);
    }

    // What the winner got.
    const SntpSample& sample(int index) const { return tries_[index].sample; }
    uint32_t seconds(int index) const { return readBe32(tries_[index].bytes); }
    uint32_t startTick(int index) const { return tries_[index].startTick; }
    uint32_t replyTick(int index) const { return tries_[index].sample.replyTick; }

private:
    // One address's try; its socket is the walk's, closed by the walk.
    struct Try {
        Socket s = InvalidSocket;
        bool connecting = false;
        int have = 0;
        uint8_t bytes[4] = {};
        uint8_t reply[SntpPacketSize] = {};
        uint8_t request[SntpPacketSize] = {};
        uint32_t startTick = 0;
        SntpSample sample{};
    };

    static Socket closed(Socket s) {
        netClose(s);
        return InvalidSocket;
    }

    Step timeProtocolReady(int index) {
        Try& t = tries_[index];
        if (t.connecting) {
            if (!netConnectDone(t.s)) return Step::Out;  // refused, unreachable
            t.connecting = false;
            exchangeBegins(phaseShown_);
            return Step::Waiting;
        }
        int n = netRecv(t.s, t.bytes + t.have, 4 - t.have);
        if (n <= 0) return Step::Out;  // closed before its 4 bytes, or refused
        t.have += n;
        if (t.have < 4) return Step::Waiting;
        t.sample.replyTick = tickCount();
        return timeProtocolSecondsUsable(readBe32(t.bytes), clockNow()) ? Step::Won : Step::Out;
    }

    Step sntpReady(int index, uint64_t readyAt) {
        Try& t = tries_[index];
        uint8_t* reply = t.reply;
        int n = netRecv(t.s, reply + t.have, SntpPacketSize - t.have);
        // The reply arrived by the time the wait saw it; a reply cut in
        // pieces, when its last piece was seen.
        uint64_t t4 = readyAt;
        uint32_t replyTick = tickCount();
        if (n < 0) return Step::Out;  // refused: nobody on the port
        // A reply cut in pieces is read on to its end, as over TCP.
        t.have += n;
        if (t.have < SntpPacketSize) return Step::Waiting;
        if (checkSntpReply(reply, t.request) != SntpReplyOk) return Step::Out;
        keepSample(t.sample, reply, t.sample.times.t1, t4, t.startTick, replyTick);
        return Step::Won;
    }

    bool timeProtocol_;
    uint32_t startTick_;
    bool phaseShown_ = false;
    Try tries_[WalkAddressesMax];
};

// The SNTP exchange: one request to a public server, a burst of up to
// SntpBurstSize back to back to a local one. The burst ends at the first
// reply that is refused (a kiss-o'-death among them) or that does not come in
// time, and goes by what it has: the replies must agree (sntpBurstChoice), and
// of those that do the one with the shortest round trip is kept. The query
// fails when no reply passed or they do not agree.
// With nts, every request is protected and only authentic replies count.
// With first (the address walk's reply), the burst goes on from it.
Outcome sntpExchanges(Socket s, const NetAddress& address, uint32_t startTick, NtsQuery* nts = nullptr,
                      const SntpSample* first = nullptr) {
    SyncContext& c = syncContext;
    int samples = localAddressRule(address) ? SntpBurstSize : 1;
    // The status thread has shown phase 4 and gone back to its wait before
    // T1: nothing of ours runs inside an exchange because of the query.
    if (!first) c.wakeEvent.settle(SettleMs);
    SntpSample got[SntpBurstSize];
    int have = 0;
    if (first) got[have++] = *first;
    for (int k = have; k < samples; ++k) {
        // The first reply waits for the time-out of the run; later ones,
        // with one sample in hand already, not long.
        if (k == 1 && !netReceiveTimeout(s, BurstReplyWaitMs)) break;
        // The first exchange's round trip counts from the start of the
        // network work; a later one's from its own request.
        uint32_t sendTick = k == 0 ? startTick : tickCount();
        // T1 is read right before sending, so the look-up and the connection
        // set-up do not land in the offset.
        uint64_t t1 = clockNow();
        uint8_t request[NtsMaxPacket];
        buildSntpRequest(t1, request);
        int size = nts ? int(nts->buildRequest(request, sizeof request)) : SntpPacketSize;
        if (size == 0) break;  // no cookie left: the next query makes a key exchange
        if (!stillOurs(s)) return Outcome::Failed;
        bool sent = netSend(s, request, size) == size;
        if (!sent && k == 0 && stillOurs(s)) return Outcome::NextAddress;  // no route to it
        uint8_t reply[NtsMaxPacket];
        bool refused = false;
        bool received = nts ? receiveProtected(s, reply, sizeof reply, nts, &refused)
                            : receiveAll(s, reply, SntpPacketSize, &refused);
        uint64_t t4 = clockNow();
        uint32_t replyTick = tickCount();
        if (!received) {
            if (!have && refused) return Outcome::NextAddress;
            if (!have || !stillOurs(s)) return Outcome::Failed;  // an abort leaves no result
            break;
        }
        if (checkSntpReply(reply, request) != SntpReplyOk) break;
        keepSample(got[have++], reply, t1, t4, sendTick, replyTick);
    }
    SntpTimes times[SntpBurstSize];
    int8_t coarsest = -128;  // the server's precision, the coarsest it told
    for (int i = 0; i < have; ++i) {
        times[i] = got[i].times;
        if (int8_t(got[i].reply[3]) > coarsest) coarsest = int8_t(got[i].reply[3]);
    }
    int chosen = sntpBurstChoice(times, have, sntpBurstSlack(clockStep(), coarsest));
    if (chosen == SntpBurstInconsistent) return Outcome::Failed;
    const SntpSample& best = got[chosen];
    const SntpTimes& t = best.times;
    setPhase(5, true);
    c.replyTick.store(best.replyTick);
    c.roundTripMs.store(best.replyTick - best.startTick);
    c.serverSeconds.store(best.seconds);
    c.clockOffset.store(sntpClockOffset(t.t1, t.t2, t.t3, t.t4));
    noteSntpUpstream(best.reply, address, t.t1, t.t4);
    return Outcome::Done;
}

// The RFC-868 result: the 4 bytes the walk's winner sent.
void timeProtocolResult(const NetAddress& address, uint32_t seconds, uint32_t startTick, uint32_t replyTick) {
    SyncContext& c = syncContext;
    setPhase(5, true);
    c.replyTick.store(replyTick);
    c.serverSeconds.store(seconds);
    c.roundTripMs.store(replyTick - startTick);
    noteTimeProtocolUpstream(address, c.roundTripMs.load());
}

// A server name has this many addresses at most that the query tries.
constexpr int MaxAddresses = WalkAddressesMax;

// The addresses to try, in order; 0 when there are none.
int serverAddresses(NetAddress* out) {
    SyncContext& c = syncContext;
    uint32_t source = load(settings.serverSource);
    if (source == 0) {
        // A list entry: a name or a literal of either family, an IPv6 one
        // also in brackets.
        char host[sizeof c.serverName];
        if (!listEntryHost(c.serverName, host, sizeof host)) return 0;
        return netResolve(host, out, MaxAddresses);
    }
    // Manual servers are IPv4 addresses: no look-up, whatever the text holds.
    const char* manual = source == 1 ? settings.manualA : settings.manualB;
    char text[sizeof settings.manualA + 1];
    memcpy(text, manual, sizeof settings.manualA);
    text[sizeof settings.manualA] = 0;
    copyText(c.serverName, text, sizeof c.serverName);
    out[0] = ipv4Address(netInetAddr(c.serverName));
    return 1;
}

// The server's addresses in turn, while one fails at once (no route, nobody
// on the port): each gets a published socket, connected, for run. A server
// that stays silent ends the query by the time-out.
template <class Run>
Outcome tryAddresses(Socket& s, const NetAddress* addresses, int count, bool stream, uint16_t port, Run run) {
    for (int i = 0; i < count; ++i) {
        const NetAddress& address = addresses[i];
        if (i > 0) {
            if (!stillOurs(s)) return Outcome::Failed;  // aborted meanwhile
            releaseSocket(s);
        }
        s = netSocket(stream, address.family);
        if (s == InvalidSocket) continue;  // a family this system does not have
        if (!publishSocket(s)) {
            // Aborted already; the abort never saw this socket.
            netClose(s);
            s = InvalidSocket;
            return Outcome::Failed;
        }
        char text[AddressTextSize];
        netAddressText(address, text);
        setServerAddress(text);
        setPhase(3, true);

        if (!stillOurs(s)) return Outcome::Failed;
        if (!netConnect(s, address, port)) {
            if (!stillOurs(s)) return Outcome::Failed;
            continue;
        }
        setPhase(4, true);
        Outcome outcome = run(s, address);
        if (outcome != Outcome::NextAddress) return outcome;
    }
    return Outcome::Failed;
}

// The walk ends at an abort, the one the run's time-out makes included.
bool walkStopped() {
    return load(settings.abortRequested) != 0 || syncContext.querySocket.load() == AbortedSocket;
}
// The run's time-out ends a query through the abort; the walk's own limit
// lies beyond it, for a query that runs with nobody counting.
constexpr uint32_t WalkLimitSlackMs = 5000;

// An NTS entry: a key exchange when no keys or cookies are left (over TCP to
// the NTS-KE port), then the protected SNTP exchanges with the server the key
// exchange named. An NTSN kiss (the server has new keys) brings one new key
// exchange per query. Never anything unprotected.
bool ntsExchange(Socket& s, NtsQuery& nts) {
    NetAddress addresses[MaxAddresses];
    for (int round = 0; round < 2; ++round) {
        if (nts.needsKeyExchange()) {
            int count = *nts.keHost() ? netResolve(nts.keHost(), addresses, MaxAddresses) : 0;
            Outcome ke = tryAddresses(s, addresses, count, true, nts.kePort(), [&](Socket t, const NetAddress&) {
                return nts.keyExchange(t) ? Outcome::Done : Outcome::Failed;
            });
            if (ke != Outcome::Done || !stillOurs(s)) {
                // An abort (the time-out) says nothing about the server's NTS.
                if (!stillOurs(s)) nts.setResult(NtsNone);
                return false;
            }
            releaseSocket(s);
            s = InvalidSocket;
        }
        int count = netResolve(nts.ntpHost(), addresses, MaxAddresses);
        // The round trip counts from here: the key exchange is no part of it.
        uint32_t ntpTick = tickCount();
        Outcome got = tryAddresses(s, addresses, count, false, nts.ntpPort(), [&](Socket t, const NetAddress& address) {
            return sntpExchanges(t, address, ntpTick, &nts);
        });
        if (got == Outcome::Done) return true;
        if (!nts.kissed() || !stillOurs(s)) break;
        nts.forgetKeys();
        releaseSocket(s);
        s = InvalidSocket;
    }
    // Replies came and none passed: that is the failure, also when the time-out ended the wait.
    if (nts.result() == NtsNone && (nts.dropped() || nts.kissed())) nts.setResult(NtsNoAuthentic);
    return false;
}

// The exchange itself; false when the query failed. Ending steps follow in
// QueryThread; s receives the socket that the query made. The server's
// addresses are tried in turn while one fails at once (no route, nobody on
// the port); a server that stays silent ends the query by the time-out.
bool exchange(Socket& s) {
    SyncContext& c = syncContext;
    uint32_t protocol = load(settings.protocol);
    uint32_t effectiveProtocol = protocol == 2 ? uint32_t(c.autoProtocolToggle.load()) : protocol;

    // This reading decides the plausibility only; the SNTP request takes its own.
    if (!clockPlausible(clockNow())) store(settings.forceTimeProtocol, 1);

    if (startWinsock() != 0) return false;
    setPhase(2, true);
    uint32_t startTick = tickCount();
    c.roundTripMs.store(startTick);

    // An NTS entry is asked over NTS alone, whatever the protocol settings say.
    NtsQuery nts;
    if (load(settings.serverSource) == 0 && nts.open(c.serverName)) {
        bool done = ntsExchange(s, nts);
        c.ntsResult.store(done ? NtsAuthenticated : nts.result() != NtsNone ? nts.result() : NtsNone);
        return done;
    }
    bool timeProtocol = effectiveProtocol == 0 || load(settings.forceTimeProtocol);
    NetAddress found[WalkAddressesMax], addresses[WalkAddressesMax];
    int count = walkOrder(found, serverAddresses(found), addresses);
    QueryTries tries(timeProtocol, startTick);
    Socket won = InvalidSocket;
    uint32_t limitMs = load(settings.syncTimeout) * 1000 + WalkLimitSlackMs;
    int winner = walkAddresses(addresses, count, tries, walkStopped, limitMs, &won);
    if (winner < 0) return false;
    if (!publishSocket(won)) {
        netClose(won);  // aborted as the reply came
        return false;
    }
    s = won;
    const NetAddress& address = addresses[winner];
    char text[AddressTextSize];
    netAddressText(address, text);
    setServerAddress(text);
    if (!timeProtocol) return sntpExchanges(s, address, startTick, nullptr, &tries.sample(winner)) == Outcome::Done;
    timeProtocolResult(address, tries.seconds(winner), tries.startTick(winner), tries.replyTick(winner));
    return true;
}
}  // namespace

int startWinsock() {
    std::lock_guard<std::mutex> g(winsockLock);
    if (winsockStarted.load()) return 0;
    int result = netStartup();
    if (result == 0) winsockStarted.store(1);
    return result;
}

void stopWinsock() {
    std::lock_guard<std::mutex> g(winsockLock);
    if (load(settings.timeServerEnabled)) return;  // the time server keeps the library
    if (winsockStarted.load()) {
        netCleanup();
        winsockStarted.store(0);
    }
}

void closeQuerySocket() {
    std::lock_guard<std::mutex> g(socketLock);
    Socket s = syncContext.querySocket.exchange(AbortedSocket);
    if (s != InvalidSocket && s != AbortedSocket) socketFreedByAbort = netBreak(s);
}

void QueryThread(void* arg) {
    SyncContext& c = syncContext;
    int32_t armed = RunArmed;
    if (!c.runState.compare_exchange_strong(armed, RunQuerying)) {
        // Not armed: nothing changes, except that a handle published for
        // this very thread must not stay behind as a running query.
        if (arg == &ownedHandle) {
            ThreadHandle h = c.queryThreadHandle.exchange(0);
            if (h) closeThreadHandle(h);
            queryThreadsRunning.fetch_sub(1);
        }
        return;
    }
    c.failed.store(0);
    c.ntsResult.store(NtsNone);
    raiseThreadPriority();

    c.serverSeconds.store(0);
    c.timeoutCountdown.store(int32_t(load(settings.syncTimeout) * 10));
    setPhase(1, false);

    Socket s = InvalidSocket;
    if (!exchange(s)) c.failed.store(1);

    // Ending, for every path.
    releaseSocket(s);
    stopWinsock();
    if (!c.failed.load() && load(settings.rangeEnabled) &&
        !inDateRange(c.serverSeconds.load(), clockNow(), load(settings.rangeLow.high),
                     load(settings.rangeHigh.high)))
        c.failed.store(1);
    if (!c.failed.load()) setPhase(6, false);
    int32_t querying = RunQuerying;
    c.runState.compare_exchange_strong(querying, RunArmed);
    // The last change: abortQuery waits for it.
    ThreadHandle h = c.queryThreadHandle.exchange(0);
    if (h) closeThreadHandle(h);
    c.wakeEvent.set();
    if (arg == &ownedHandle) queryThreadsRunning.fetch_sub(1);
}

bool startQueryThread() {
    SyncContext& c = syncContext;
    if (c.queryThreadHandle.load() != 0 || c.runState.load() != RunArmed) return false;
    {
        // A new query: forget the mark an earlier abort left on the socket field.
        std::lock_guard<std::mutex> g(socketLock);
        c.querySocket.store(InvalidSocket);
        socketFreedByAbort = false;
    }
    c.serverAddress[0] = 0;  // a query that fails before its look-up asked no address
    queryThreadsRunning.fetch_add(1);
    if (startThread(QueryThread, &ownedHandle, &c.queryThreadHandle) != 0) return true;
    queryThreadsRunning.fetch_sub(1);
    return false;
}

bool queryThreadsFinished() { return queryThreadsRunning.load() == 0; }
