// The few blocking socket calls of the time query and the time server:
// Winsock on Windows, BSD sockets natively, over IPv4 and IPv6 alike. An
// address is a NetAddress of either family; its text form and the rules on
// it are pure code (net_address.cpp), identical in both builds.
#pragma once
#include <cstddef>
#include <cstdint>

using Socket = intptr_t;
inline constexpr Socket InvalidSocket = -1;
inline constexpr uint32_t AddressNone = 0xFFFFFFFFu;  // INADDR_NONE

enum class NetFamily : uint8_t { None, V4, V6 };

// One address. IPv4 keeps its 4 bytes at the front of bytes; IPv6 its 16.
// scope is the IPv6 zone (the interface of a link-local address), 0 for none.
struct NetAddress {
    NetFamily family = NetFamily::None;
    uint8_t bytes[16] = {};
    uint32_t scope = 0;
    bool operator==(const NetAddress&) const = default;
};
struct NetAddressHash {
    size_t operator()(const NetAddress& a) const;
};

// Room for any address text, zone included ("ffff:...:255.255.255.255%4294967295").
inline constexpr int AddressTextSize = 64;

// The IPv4 address given in network byte order, as inet_addr gives it; and back.
NetAddress ipv4Address(uint32_t networkOrder);
uint32_t ipv4Of(const NetAddress& a);
// ::ffff:a.b.c.d, how an IPv4 peer of a dual-stack socket shows itself.
bool isIpv4Mapped(const NetAddress& a);
// The IPv4 address of an IPv4-mapped one; any other address unchanged.
NetAddress plainAddress(const NetAddress& a);
// The usual text: dotted quad, or IPv6 in the short form of RFC 5952
// (lower case, the longest run of zero groups as "::", the mapped form as
// ::ffff:a.b.c.d), then "%" and the zone number when there is a zone.
// Empty for no address.
void netAddressText(const NetAddress& a, char out[AddressTextSize]);
// The host part of a server list entry: an IPv6 literal may stand in
// brackets ("[2001:db8::1]"), which are taken off. False for an entry with
// an unmatched bracket, or one that does not fit into size bytes.
bool listEntryHost(const char* entry, char* out, size_t size);

int netStartup();    // WSAStartup: 0 when usable, else its error code
void netCleanup();   // WSACleanup

// TCP stream or UDP datagram socket of a family; InvalidSocket on failure.
Socket netSocket(bool stream, NetFamily family = NetFamily::V4);
// Keeps an IPv6 socket to IPv6 (IPV6_V6ONLY on, as Windows has it by
// default), before it is bound, so that an IPv4 socket may hold the port beside it.
bool netIpv6Only(Socket s);
// Closes the socket and breaks a call blocked on it in another thread.
void netClose(Socket s);
// For an abort from another thread: makes a connect, recv or accept blocked
// on s fail at once. Returns true when that freed the socket (Windows, where
// only closesocket breaks the call); false when the socket is only shut down
// and its owner must still netClose it (natively, so that its number cannot
// be reused while the owner still holds it).
bool netBreak(Socket s);
uint32_t netInetAddr(const char* text);  // inet_addr: IPv4 only
// Every address of a host name or literal of either family (getaddrinfo),
// in the order the resolver gives them, without repeats; at most max of
// them. A zone ("fe80::1%eth0", "fe80::1%3") is what the system makes of it.
// Returns how many were found: 0 when the look-up failed.
int netResolve(const char* host, NetAddress* out, int max);
bool netConnect(Socket s, const NetAddress& address, uint16_t port);
int netSend(Socket s, const void* data, int length);   // bytes sent, -1 on error
int netRecv(Socket s, void* data, int length);         // bytes received, 0 at end, -1 on error
// From now on a netRecv on s that waits longer than ms fails (SO_RCVTIMEO).
bool netReceiveTimeout(Socket s, uint32_t ms);
// For a walk over several addresses at once: a connect that does not block
// (1: connected, 0: under way, -1: failed at once); once the socket is ready
// to write, whether it connected (and then the socket blocks again).
int netConnectStart(Socket s, const NetAddress& address, uint16_t port);
bool netConnectDone(Socket s);
// Waits at most ms for one of count sockets to be ready: to read, or, where
// toWrite[i] is set, to write (a connect that ended either way); an error
// pending on a socket makes it ready too. The index of one ready socket, or
// -1 when none is; waitedMs: how long the call took.
int netWaitAny(const Socket* sockets, const bool* toWrite, int count, uint32_t ms, uint32_t* waitedMs);
// Small writes on the stream s go at once (TCP_NODELAY), for exchanges of
// small messages that each wait for an answer.
bool netNoDelay(Socket s);

// Server side. netBindAny binds to every local address of the family (an
// IPv6 socket without netIpv6Only would take IPv4's too).
bool netBindAny(Socket s, uint16_t port, NetFamily family = NetFamily::V4);
bool netListen(Socket s, int backlog);
// Whether address is one of this computer's own (a socket can be bound to it).
bool netOwnAddress(const NetAddress& address);
Socket netAccept(Socket s, NetAddress* peerAddress);   // InvalidSocket on failure
bool netNameOf(const NetAddress& address, char* out, int size);  // reverse look-up
#ifndef _WIN32
// Native builds: every reverse look-up takes at least ms more (real time), as
// one for an address without a name can on a Windows network. For tests.
void setNativeNameDelay(uint32_t ms);
#endif
// Datagram server side. netRecvFrom gives the bytes received (a longer
// datagram is cut to length; 0 when Windows only reported that an earlier
// datagram of ours found its port closed), or -1 on an error.
int netRecvFrom(Socket s, void* data, int length, NetAddress* peerAddress, uint16_t* peerPort);
int netSendTo(Socket s, const void* data, int length, const NetAddress& address, uint16_t port);
