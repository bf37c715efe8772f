// The few blocking socket calls of the time query and the time server:
// Winsock 1.1 on Windows, BSD sockets natively. Addresses are IPv4 in network
// byte order, as inet_addr gives them.
#pragma once
#include <cstdint>

using Socket = intptr_t;
inline constexpr Socket InvalidSocket = -1;
inline constexpr uint32_t AddressNone = 0xFFFFFFFFu;  // INADDR_NONE

int netStartup();    // WSAStartup(1.1): 0 when usable, else its error code
void netCleanup();   // WSACleanup

Socket netSocket(bool stream);  // TCP stream or UDP datagram; InvalidSocket on failure
// Closes the socket and breaks a call blocked on it in another thread.
void netClose(Socket s);
// For an abort from another thread: makes a connect, recv or accept blocked
// on s fail at once. Returns true when that freed the socket (Windows, where
// only closesocket breaks the call); false when the socket is only shut down
// and its owner must still netClose it (natively, so that its number cannot
// be reused while the owner still holds it).
bool netBreak(Socket s);
uint32_t netInetAddr(const char* text);                // inet_addr
bool netLookup(const char* name, uint32_t* address);   // gethostbyname, first address
void netAddressText(uint32_t address, char out[16]);   // inet_ntoa
bool netConnect(Socket s, uint32_t address, uint16_t port);
int netSend(Socket s, const void* data, int length);   // bytes sent, -1 on error
int netRecv(Socket s, void* data, int length);         // bytes received, 0 at end, -1 on error
// From now on a netRecv on s that waits longer than ms fails (SO_RCVTIMEO).
bool netReceiveTimeout(Socket s, uint32_t ms);

// Server side.
bool netBindAny(Socket s, uint16_t port);              // 0.0.0.0:port
bool netListen(Socket s, int backlog);
Socket netAccept(Socket s, uint32_t* peerAddress);     // InvalidSocket on failure
bool netNameOf(uint32_t address, char* out, int size); // gethostbyaddr
#ifndef _WIN32
// Native builds: every reverse look-up takes at least ms more (real time), as
// one for an address without a name can on a Windows network. For tests.
void setNativeNameDelay(uint32_t ms);
#endif
// Datagram server side. netRecvFrom gives the bytes received (a longer
// datagram is cut to length; 0 when Windows only reported that an earlier
// datagram of ours found its port closed), or -1 on an error.
int netRecvFrom(Socket s, void* data, int length, uint32_t* peerAddress, uint16_t* peerPort);
int netSendTo(Socket s, const void* data, int length, uint32_t address, uint16_t port);
