// Winsock behind platform/net.h: blocking sockets of both families, the name
// look-ups and the library start and release.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "platform/net.h"
#include "platform/sockaddr.h"

namespace {
SOCKET raw(Socket s) { return SOCKET(s); }
}  // namespace

int netStartup() {
    // 2.2: IPv6 sockets and getaddrinfo are Winsock 2 calls.
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void netCleanup() { WSACleanup(); }

Socket netSocket(bool stream, NetFamily family) {
    int domain = family == NetFamily::V6 ? AF_INET6 : AF_INET;
    SOCKET s = stream ? socket(domain, SOCK_STREAM, IPPROTO_TCP) : socket(domain, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? InvalidSocket : Socket(s);
}

bool netIpv6Only(Socket s) {
    DWORD on = 1;
    return setsockopt(raw(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

void netClose(Socket s) {
    if (s == InvalidSocket) return;
    // closesocket from another thread ends a connect or recv blocked on the
    // socket (also under Wine 8), so the abort needs nothing more.
    closesocket(raw(s));
}

bool netBreak(Socket s) {
    closesocket(raw(s));
    return true;
}

uint32_t netInetAddr(const char* text) { return inet_addr(text); }

int netResolve(const char* host, NetAddress* out, int max) {
    return resolvedAddresses(host, out, max);
}

bool netConnect(Socket s, const NetAddress& address, uint16_t port) {
    sockaddr_storage a;
    int size = toSockaddr(address, port, &a);
    return connect(raw(s), reinterpret_cast<sockaddr*>(&a), size) == 0;
}

int netSend(Socket s, const void* data, int length) {
    int n = send(raw(s), static_cast<const char*>(data), length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int netRecv(Socket s, void* data, int length) {
    int n = recv(raw(s), static_cast<char*>(data), length, 0);
    if (n != SOCKET_ERROR) return n;
    // A datagram longer than the room left fills it; that is what was asked for.
    return WSAGetLastError() == WSAEMSGSIZE ? length : -1;
}

bool netReceiveTimeout(Socket s, uint32_t ms) {
    DWORD value = ms;
    return setsockopt(raw(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

int netConnectStart(Socket s, const NetAddress& address, uint16_t port) {
    u_long on = 1;
    if (ioctlsocket(raw(s), FIONBIO, &on) != 0) return -1;
    sockaddr_storage a;
    int size = toSockaddr(address, port, &a);
    if (connect(raw(s), reinterpret_cast<sockaddr*>(&a), size) == 0) {
        u_long off = 0;
        ioctlsocket(raw(s), FIONBIO, &off);
        return 1;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

bool netConnectDone(Socket s) {
    int error = 0, size = sizeof error;
    if (getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0)
        return false;
    u_long off = 0;
    return ioctlsocket(raw(s), FIONBIO, &off) == 0;
}

int netWaitAny(const Socket* sockets, const bool* toWrite, int count, uint32_t ms, uint32_t* waitedMs) {
    ULONGLONG start = GetTickCount64();
    // A connect that failed shows in the exception set, not the write set.
    fd_set reads, writes, failures;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&failures);
    for (int i = 0; i < count && i < FD_SETSIZE; ++i) {
        if (toWrite[i]) {
            FD_SET(raw(sockets[i]), &writes);
            FD_SET(raw(sockets[i]), &failures);
        } else {
            FD_SET(raw(sockets[i]), &reads);
        }
    }
    timeval wait{long(ms / 1000), long(ms % 1000) * 1000};
    int ready = count > 0 ? select(0, &reads, &writes, &failures, &wait) : 0;
    if (ready == SOCKET_ERROR || count == 0) Sleep(ms);
    *waitedMs = uint32_t(GetTickCount64() - start);
    for (int i = 0; ready > 0 && i < count; ++i) {
        SOCKET r = raw(sockets[i]);
        if (FD_ISSET(r, &reads) || FD_ISSET(r, &writes) || FD_ISSET(r, &failures)) return i;
    }
    return -1;
}

bool netNoDelay(Socket s) {
    BOOL one = TRUE;
    return setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

bool netBindAny(Socket s, uint16_t port, NetFamily family) {
    NetAddress any;  // all zeros: INADDR_ANY or in6addr_any
    any.family = family;
    sockaddr_storage a;
    int size = toSockaddr(any, port, &a);
    return bind(raw(s), reinterpret_cast<sockaddr*>(&a), size) == 0;
}

bool netOwnAddress(const NetAddress& address) {
    if (address.family == NetFamily::None) return false;
    SOCKET s = socket(address.family == NetFamily::V6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_storage a;
    int size = toSockaddr(address, 0, &a);
    bool own = bind(s, reinterpret_cast<sockaddr*>(&a), size) == 0;
    closesocket(s);
    return own;
}

bool netListen(Socket s, int backlog) { return listen(raw(s), backlog) == 0; }

Socket netAccept(Socket s, NetAddress* peerAddress) {
    sockaddr_storage a{};
    int size = sizeof a;
    SOCKET c = accept(raw(s), reinterpret_cast<sockaddr*>(&a), &size);
    if (c == INVALID_SOCKET) return InvalidSocket;
    if (peerAddress) *peerAddress = fromSockaddr(reinterpret_cast<sockaddr*>(&a), nullptr);
    return Socket(c);
}

bool netNameOf(const NetAddress& address, char* out, int size) { return reverseName(address, out, size); }

int netRecvFrom(Socket s, void* data, int length, NetAddress* peerAddress, uint16_t* peerPort) {
    sockaddr_storage a{};
    int size = sizeof a;
    int n = recvfrom(raw(s), static_cast<char*>(data), length, 0, reinterpret_cast<sockaddr*>(&a), &size);
    if (n == SOCKET_ERROR) {
        int error = WSAGetLastError();
        // Windows reports a port unreachable for an earlier reply of ours on
        // the next receive: nothing came, and the socket is fine.
        if (error == WSAECONNRESET) return 0;
        if (error != WSAEMSGSIZE) return -1;
        n = length;  // cut to the room given, as asked
    }
    *peerAddress = fromSockaddr(reinterpret_cast<sockaddr*>(&a), peerPort);
    return n;
}

int netSendTo(Socket s, const void* data, int length, const NetAddress& address, uint16_t port) {
    sockaddr_storage a;
    int size = toSockaddr(address, port, &a);
    int n = sendto(raw(s), static_cast<const char*>(data), length, 0, reinterpret_cast<sockaddr*>(&a), size);
    return n == SOCKET_ERROR ? -1 : n;
}
