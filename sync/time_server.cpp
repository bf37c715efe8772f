// The internal time server: one detached thread that answers RFC-868 clients
// on TCP port 37 one at a time and names each in the status line and the log.
#include "sync/time_server.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "platform/time_types.h"
#include "platform/window.h"
#include "resources/resource.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "storage/text.h"
#include "sync/query.h"
#include "sync/sync_context.h"

uint16_t timeServerPort = 37;
std::atomic<uint32_t> timeServerBusyPasses{0};
std::atomic<int32_t> timeServerThreads{0};

namespace {
constexpr int SlotServerZenticked = 110;
// Clients that arrive together wait here while one is served and named; a
// backlog of 5 turned most of a burst away (refused on Windows, left hanging
// on Linux).
constexpr int ListenBacklog = 128;
constexpr int32_t StatusHoldServed = 40;
constexpr uint32_t RunWaitMs = 500;
// Between passes that could not take the port: the server still takes it
// within a second of its release, without spinning meanwhile.
constexpr uint32_t BusyPortWaitMs = 1000;

// Whether the socket this thread made is still the published one: once
// stopTimeServer has closed it there is nothing left to serve with.
bool stillOurs(Socket s) { return syncContext.timeServerSocket.load() == s; }

// Reply, then name the client once no sync run needs serverName and the
// status line.
void serveClient(Socket client, uint32_t address) {
    uint8_t reply[4];
    bool answered = timeServerReply(clockNow(), reply);
    // A clock before 1900 has no count to send: the client sees the
    // connection close and fails instead of taking a wrong time.
    if (answered) netSend(client, reply, sizeof reply);  // a client already gone is still named
    netClose(client);
    if (!answered) return;

    char status[TextSize];
    copyText(status, slot(SlotServerZenticked));
    SyncContext& c = syncContext;
    while (c.runState.load() != RunIdle) sleepMs(RunWaitMs);

    char name[TextSize];
    if (!netNameOf(address, name, sizeof name)) netAddressText(address, name);
    copyText(c.serverName, name, sizeof c.serverName);
    appendText(status, c.serverName);
    c.statusHold.store(StatusHoldServed);
    setControlText(mainWindowHandle(), IDC_STATUS, status);
    // Use of the server is logged as a sync; logServer is kept and edited
    // but not consulted here.
    if (load(settings.logSyncs) && !load(settings.noLog)) logWithServer(slot(SlotServerZenticked));
}

void serve(Socket s) {
    bool bound = false, listening = false;
    while (load(settings.timeServerEnabled) && stillOurs(s)) {
        // Once bound and listening, the socket stays so: each is done until
        // it first succeeds (each call is a trip through the system, per
        // client). A failed bind ends the pass in both builds: Winsock's
        // listen fails on an unbound socket, but a POSIX listen would quietly
        // bind some other port.
        if (!bound) bound = netBindAny(s, timeServerPort);
        if (bound && !listening) listening = netListen(s, ListenBacklog);
        if (!listening) {
            timeServerBusyPasses.fetch_add(1);
            sleepMs(BusyPortWaitMs);
            continue;
        }
        uint32_t address = 0;
        Socket client = netAccept(s, &address);
        if (client == InvalidSocket) continue;  // closed by stopTimeServer, or a client gone early
        serveClient(client, address);
    }
}
void countedServerThread(void*) {
    TimeServerThread(nullptr);
    timeServerThreads.fetch_sub(1);
}
}  // namespace

bool timeServerReply(uint64_t fileTime, uint8_t out[4]) {
    if (fileTime < Epoch1900) return false;
    uint32_t seconds = uint32_t((fileTime - Epoch1900) / TicksPerSecond);  // modulo 2^32: wraps in 2036
    out[0] = uint8_t(seconds >> 24);
    out[1] = uint8_t(seconds >> 16);
    out[2] = uint8_t(seconds >> 8);
    out[3] = uint8_t(seconds);
    return true;
}

void TimeServerThread(void*) {
    SyncContext& c = syncContext;
    if (startWinsock() == 0) {
        Socket s = netSocket(true);
        if (s != InvalidSocket) {
            c.timeServerSocket.store(s);
            serve(s);
            // Normally stopTimeServer has closed it. When the setting was
            // cleared without it, close it here so that the port is not held
            // by a listener nobody accepts on.
            Socket ours = s;
            if (c.timeServerSocket.compare_exchange_strong(ours, InvalidSocket)) netClose(s);
        }
    }
    // During a sync run the query releases the library.
    if (c.runState.load() == RunIdle) stopWinsock();
}

void startTimeServer() {
    // Counted from before the thread exists, so that a watcher never sees a
    // started server as gone.
    timeServerThreads.fetch_add(1);
    ThreadHandle h = startThread(countedServerThread, nullptr);
    if (h) closeThreadHandle(h);  // never joined
    else timeServerThreads.fetch_sub(1);
}

void stopTimeServer() {
    if (!load(settings.timeServerEnabled)) return;
    // Exactly one closer: whoever takes the socket out of timeServerSocket.
    Socket s = syncContext.timeServerSocket.exchange(InvalidSocket);
    if (s != InvalidSocket) netClose(s);
}
