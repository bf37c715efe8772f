// The internal time servers: while the setting is on, RFC-868 on TCP port 37
// (here) and SNTP on UDP port 123 (sntp_server), each on a thread of its own
// that only replies; the clients are named off that path (served_clients).
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/net.h"

// Starts both server threads, detached. The caller sets timeServerEnabled
// first: the threads end at once when they find the setting off.
void startTimeServer();
// When timeServerEnabled is set, closes both servers' sockets, so that a
// waiting accept or receive fails and the threads can leave once the caller
// clears the setting; then writes the log lines of the clients served.
void stopTimeServer();
// The 4-byte RFC-868 reply for a FILETIME: whole seconds since 1900, modulo
// 2^32, big-endian. False for a time before 1900, which has no such count.
bool timeServerReply(uint64_t fileTime, uint8_t out[4]);

// What a server does with its port on one family, for the tray tip.
enum class PortState : int32_t { Stopped, Waiting, Serving };
// Each server has a socket per family, IPv4 ([0]) and IPv6 ([1], IPv6 only),
// so that a port another program holds on one family leaves the other served.
inline constexpr int ServedFamilies = 2;
NetFamily servedFamily(int index);
struct FamilyPortStates {
    PortState family[ServedFamilies];
};
struct PortStates {
    std::atomic<PortState> family[ServedFamilies]{PortState::Stopped, PortState::Stopped};
    FamilyPortStates load() const { return {{family[0].load(), family[1].load()}}; }
    void store(PortState both) {  // both families at once
        for (auto& f : family) f.store(both);
    }
};

// What the server threads share, one thread per protocol and family: take
// the port (a pause between failed tries, so a port held by another program
// costs nothing), then serve one client per call of serveOne until the
// setting is off or stopTimeServer closed the socket. serveOne returns false
// when its socket call failed.
struct ServerPort {
    bool stream;
    PortStates* state;
    std::atomic<Socket>* published[ServedFamilies];  // where stopTimeServer finds the sockets
    bool* freedByStop;                               // [family]: the stop's break also freed it (Windows)
    const uint16_t* port;
    std::atomic<uint32_t>* busyPasses;               // both families'
    bool (*serveOne)(Socket);
};
void runServerPort(const ServerPort& server, int family);

// Each protocol's port now, and the tray tip's account of it, appended to
// the "Server Active" line: " (RFC-868, RFC-2030)" when both serve, a port
// that another program holds as " (RFC-868; waiting for UDP 123)", or, held
// on one family only, " (RFC-868, RFC-2030; waiting for UDP 123 on IPv4)".
extern PortStates timeServerPortState, sntpServerPortState;
void appendServedProtocols(char* text, FamilyPortStates timeProtocol, FamilyPortStates sntp);
// The port's name in the log and the tip: "TCP 37", "UDP 123"; and with its
// family: "UDP 123 on IPv4".
void portText(bool stream, uint16_t port, char* out);
void portText(bool stream, uint16_t port, NetFamily family, char* out);
// The servers' IPv6 sockets (the IPv4 ones are syncContext's).
extern std::atomic<Socket> timeServerSocket6, sntpServerSocket6;

// The ports served (37 and 123); tests and the load tools use their own.
extern uint16_t timeServerPort;
extern uint16_t sntpServerPort;
// Passes that found the port taken (each followed by a 1 s pause), per
// protocol, and the time server's threads alive now (both servers and the
// naming thread); tests watch them.
extern std::atomic<uint32_t> timeServerBusyPasses;
extern std::atomic<uint32_t> sntpServerBusyPasses;
extern std::atomic<int32_t> timeServerThreads;
