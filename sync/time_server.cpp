// The internal time server: the RFC-868 thread, which answers clients on TCP
// port 37 one at a time and does nothing else between two accepts, and the
// start, port handling and stop that it shares with the SNTP thread.
#include "sync/time_server.h"
#include <mutex>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "platform/time_types.h"
#include "storage/event_reports.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/query.h"
#include "sync/served_clients.h"
#include "sync/sntp_server.h"
#include "sync/sync_context.h"

uint16_t timeServerPort = 37;
uint16_t sntpServerPort = 123;
std::atomic<uint32_t> timeServerBusyPasses{0};
std::atomic<uint32_t> sntpServerBusyPasses{0};
std::atomic<int32_t> timeServerThreads{0};
PortStates timeServerPortState, sntpServerPortState;
std::atomic<Socket> timeServerSocket6{InvalidSocket}, sntpServerSocket6{InvalidSocket};

namespace {
// Clients that arrive together wait here while one is served; a backlog of
// 5 turned most of a burst away (refused on Windows, left hanging on Linux).
constexpr int ListenBacklog = 128;
// Between passes that could not take the port: the server still takes it
// within a second of its release, without spinning meanwhile.
constexpr uint32_t BusyPortWaitMs = 1000;
// A socket call that keeps failing (a network gone down) is not retried flat out.
constexpr int FailuresBeforePause = 10;
constexpr uint32_t FailurePauseMs = 100;
constexpr int SlotPortHeld = 131, SlotPortTaken = 132, SlotWaitingFor = 136;

// The wait for a port and its end are told once each: a port held by
// another program (the Windows Time service on UDP 123) is no secret.
void logPort(const ServerPort& server, int family, int textSlot) {
    char line[TextSize], port[32];
    copyText(line, slot(textSlot));
    portText(server.stream, *server.port, servedFamily(family), port);
    appendText(line, port);
    if (textSlot == SlotPortHeld) reportPortHeld(line);
    else reportPortTaken(line);
    if (!load(settings.noLog)) appendLog(line);
}

// One RFC-868 client: reply first; everything else about the client happens
// on another thread.
bool serveTimeClient(Socket s) {
    NetAddress address;
    Socket client = netAccept(s, &address);
    if (client == InvalidSocket) return false;  // closed by stopTimeServer, or a client gone early
    uint64_t now = clockNow();
    uint8_t reply[4];
    // A clock before 1900 has no count to send: the client sees the
    // connection close and fails instead of taking a wrong time.
    bool answered = timeServerReply(now, reply);
    if (answered) netSend(client, reply, sizeof reply);  // a client already gone is still named
    netClose(client);
    if (answered) noteServedClient(address, ServedBy::TimeProtocol, now);
    return true;
}

bool timeProtocolFreed[ServedFamilies] = {};
const ServerPort TimeProtocolServer{true,
                                    &timeServerPortState,
                                    {&syncContext.timeServerSocket, &timeServerSocket6},
                                    timeProtocolFreed,
                                    &timeServerPort,
                                    &timeServerBusyPasses,
                                    serveTimeClient};

// What one server thread serves: a protocol on a family.
struct FamilyServer {
    const ServerPort* server;
    int family;
};

// The stop breaks a server's blocked call from another thread; natively that
// leaves the socket to its thread to close, so that its number cannot be
// reused while the thread still holds it. This lock keeps the two apart.
std::mutex socketLock;

void serve(const ServerPort& server, Socket s, int index) {
    const NetFamily family = servedFamily(index);
    std::atomic<PortState>& state = server.state->family[index];
    bool bound = false, listening = !server.stream, waited = false, serving = false;
    int failures = 0;
    while (load(settings.timeServerEnabled) && server.published[index]->load() == s) {
        // Once bound (and listening), the socket stays so: each is done until
        // it first succeeds. A failed bind ends the pass in both builds:
        // Winsock's listen fails on an unbound socket, but a POSIX listen
        // would quietly bind some other port.
        if (!bound) bound = netBindAny(s, *server.port, family);
        if (bound && !listening) listening = netListen(s, ListenBacklog);
        if (!bound || !listening) {
            if (!waited) {
                waited = true;
                state.store(PortState::Waiting);
                logPort(server, index, SlotPortHeld);
            }
            server.busyPasses->fetch_add(1);
            sleepMs(BusyPortWaitMs);
            continue;
        }
        if (!serving) {
            serving = true;
            state.store(PortState::Serving);
            if (waited) logPort(server, index, SlotPortTaken);
        }
        if (server.serveOne(s)) {
            failures = 0;
        } else if (++failures >= FailuresBeforePause) {
            failures = 0;
            sleepMs(FailurePauseMs);
        }
    }
}

void serverThread(void* arg) {
    const FamilyServer* which = static_cast<const FamilyServer*>(arg);
    runServerPort(*which->server, which->family);
    serverThreadEnded();
}

void startServerThread(const FamilyServer& which) {
    // Counted from before the thread exists, so that a watcher never sees a
    // started server as gone.
    serverThreadStarting();
    ThreadHandle h = startThread(serverThread, const_cast<FamilyServer*>(&which));
    if (h) closeThreadHandle(h);  // never joined
    else serverThreadEnded();
}

void breakPublished(const ServerPort& server) {
    std::lock_guard<std::mutex> g(socketLock);
    for (int family = 0; family < ServedFamilies; ++family) {
        Socket s = server.published[family]->exchange(InvalidSocket);
        if (s != InvalidSocket) server.freedByStop[family] = netBreak(s);
    }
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

NetFamily servedFamily(int index) { return index == 0 ? NetFamily::V4 : NetFamily::V6; }

void runServerPort(const ServerPort& server, int family) {
    SyncContext& c = syncContext;
    if (startWinsock() == 0) {
        // IPv6 only on the IPv6 socket: a socket that took both families
        // could not bind while another program holds the port on IPv4 alone.
        // A system without IPv6 has no such socket, and nothing is said.
        Socket s = netSocket(server.stream, servedFamily(family));
        if (s != InvalidSocket && family == 1 && !netIpv6Only(s)) {
            netClose(s);
            s = InvalidSocket;
        }
        if (s != InvalidSocket) {
            std::atomic<Socket>& published = *server.published[family];
            {
                std::lock_guard<std::mutex> g(socketLock);
                server.freedByStop[family] = false;
                published.store(s);
            }
            serve(server, s, family);
            server.state->family[family].store(PortState::Stopped);
            // Unless the stop freed it: also when the setting was cleared
            // without a stop, so that the port is not held by a socket
            // nobody serves on.
            std::lock_guard<std::mutex> g(socketLock);
            Socket ours = s;
            bool stillPublished = published.compare_exchange_strong(ours, InvalidSocket);
            if (stillPublished || !server.freedByStop[family]) netClose(s);
        }
    }
    // During a sync run the query releases the library.
    if (c.runState.load() == RunIdle) stopWinsock();
}

void portText(bool stream, uint16_t port, char* out) {
    copyText(out, stream ? "TCP " : "UDP ", 32);
    appendNumber(out, port, 32);
}

void portText(bool stream, uint16_t port, NetFamily family, char* out) {
    portText(stream, port, out);
    appendText(out, family == NetFamily::V6 ? " on IPv6" : " on IPv4", 32);
}

void appendServedProtocols(char* text, FamilyPortStates timeProtocol, FamilyPortStates sntp) {
    struct {
        FamilyPortStates states;
        const char* name;
        bool stream;
        uint16_t port;
    } sides[] = {{timeProtocol, "RFC-868", true, timeServerPort}, {sntp, "RFC-2030", false, sntpServerPort}};
    auto any = [](const FamilyPortStates& states, PortState wanted) {
        return states.family[0] == wanted || states.family[1] == wanted;
    };
    bool told = false;
    const char* separator = " (";
    for (const auto& side : sides) {
        if (!any(side.states, PortState::Serving)) continue;
        appendText(text, separator);
        appendText(text, side.name);
        separator = ", ";
        told = true;
    }
    if (told) separator = "; ";
    for (const auto& side : sides) {
        if (!any(side.states, PortState::Waiting)) continue;
        // The family is named when the port is held on one family only.
        bool both = side.states.family[0] == PortState::Waiting && side.states.family[1] == PortState::Waiting;
        char port[32];
        if (both || !any(side.states, PortState::Serving)) {
            portText(side.stream, side.port, port);
        } else {
            portText(side.stream, side.port, servedFamily(side.states.family[0] == PortState::Waiting ? 0 : 1), port);
        }
        appendText(text, separator);
        appendText(text, slot(SlotWaitingFor));
        appendText(text, port);
        separator = ", ";
        told = true;
    }
    if (told) appendText(text, ")");
}

void startTimeServer() {
    static const FamilyServer threads[] = {
        {&TimeProtocolServer, 0}, {&TimeProtocolServer, 1}, {&SntpServer, 0}, {&SntpServer, 1}};
    logWhenUnchecked();
    for (const FamilyServer& which : threads) startServerThread(which);
}

void stopTimeServer() {
    if (!load(settings.timeServerEnabled)) return;
    breakPublished(TimeProtocolServer);
    breakPublished(SntpServer);
    flushServedClients();
}
