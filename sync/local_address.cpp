// The local-network rule of the query (see local_address.h).
#include "sync/local_address.h"

namespace {
bool isLocalIpv4(const uint8_t* octet) {
    switch (octet[0]) {
        case 10:
        case 127: return true;
        case 169: return octet[1] == 254;
        case 172: return octet[1] >= 16 && octet[1] <= 31;
        case 192: return octet[1] == 168;
        default: return false;
    }
}

bool isLoopbackIpv6(const uint8_t* b) {
    for (int i = 0; i < 15; ++i)
        if (b[i]) return false;
    return b[15] == 1;
}
}  // namespace

bool isLocalAddress(const NetAddress& address) {
    NetAddress a = plainAddress(address);
    if (a.family == NetFamily::V4) return isLocalIpv4(a.bytes);
    if (a.family != NetFamily::V6) return false;
    const uint8_t* b = a.bytes;
    return isLoopbackIpv6(b) || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
}
