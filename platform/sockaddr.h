// NetAddress to and from the socket address structures, shared by the two
// socket layers: the includer brings its system's socket headers first
// (Winsock's and POSIX's structures have the same fields).
#pragma once
#include <cstdio>
#include <cstring>
#include "platform/net.h"

// The socket address for address and port; its length.
inline int toSockaddr(const NetAddress& address, uint16_t port, sockaddr_storage* out) {
    memset(out, 0, sizeof *out);
    if (address.family == NetFamily::V6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        memcpy(&a->sin6_addr, address.bytes, 16);
        a->sin6_scope_id = address.scope;
        return int(sizeof *a);
    }
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    memcpy(&a->sin_addr, address.bytes, 4);
    return int(sizeof *a);
}

// The address (and, when asked, the port) of a socket address; no address
// for a family other than the two.
inline NetAddress fromSockaddr(const sockaddr* from, uint16_t* port) {
    NetAddress address;
    uint16_t p = 0;
    if (from->sa_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(from);
        address.family = NetFamily::V6;
        memcpy(address.bytes, &a->sin6_addr, 16);
        address.scope = a->sin6_scope_id;
        p = ntohs(a->sin6_port);
    } else if (from->sa_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(from);
        address = ipv4Address(a->sin_addr.s_addr);
        p = ntohs(a->sin_port);
    }
    if (port) *port = p;
    return address;
}

// Every address of host (getaddrinfo, both families), in the resolver's
// order, without repeats; at most max.
inline int resolvedAddresses(const char* host, NetAddress* out, int max) {
    if (max <= 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0) return 0;
    int count = 0;
    for (const addrinfo* r = result; r && count < max; r = r->ai_next) {
        NetAddress a = fromSockaddr(r->ai_addr, nullptr);
        if (a.family == NetFamily::None) continue;
        bool seen = false;
        for (int k = 0; k < count; ++k) seen = seen || out[k] == a;
        if (!seen) out[count++] = a;
    }
    freeaddrinfo(result);
    return count;
}

// The host name of address by reverse look-up (getnameinfo, either family);
// false when it has none.
inline bool reverseName(const NetAddress& address, char* out, int size) {
    if (size <= 0) return false;
    sockaddr_storage a;
    int length = toSockaddr(address, 0, &a);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    snprintf(out, size_t(size), "%s", host);
    return true;
}
