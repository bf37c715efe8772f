// The pure side of platform/net.h: building, comparing and writing addresses
// of either family, the same in both builds.
#include <cstdio>
#include <cstring>
#include "platform/net.h"

namespace {
constexpr uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

int dottedQuad(const uint8_t* b, char* out, size_t size) {
    return snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
}  // namespace

size_t NetAddressHash::operator()(const NetAddress& a) const {
    // FNV-1a over what tells two addresses apart.
    uint64_t h = 1469598103934665603ull ^ uint8_t(a.family);
    for (uint8_t b : a.bytes) h = (h ^ b) * 1099511628211ull;
    for (int i = 0; i < 4; ++i) h = (h ^ uint8_t(a.scope >> (8 * i))) * 1099511628211ull;
    return size_t(h);
}

NetAddress ipv4Address(uint32_t networkOrder) {
    NetAddress a;
    a.family = NetFamily::V4;
    memcpy(a.bytes, &networkOrder, 4);
    return a;
}

uint32_t ipv4Of(const NetAddress& a) {
    uint32_t v;
    memcpy(&v, a.bytes, 4);
    return v;
}

bool isIpv4Mapped(const NetAddress& a) {
    return a.family == NetFamily::V6 && memcmp(a.bytes, MappedPrefix, sizeof MappedPrefix) == 0;
}

NetAddress plainAddress(const NetAddress& a) {
    if (!isIpv4Mapped(a)) return a;
    uint32_t v;
    memcpy(&v, a.bytes + 12, 4);
    return ipv4Address(v);
}

void netAddressText(const NetAddress& a, char out[AddressTextSize]) {
    out[0] = 0;
    if (a.family == NetFamily::V4) {
        dottedQuad(a.bytes, out, AddressTextSize);
        return;
    }
    if (a.family != NetFamily::V6) return;
    uint16_t group[8];
    for (int i = 0; i < 8; ++i) group[i] = uint16_t(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    bool mapped = isIpv4Mapped(a);
    int groups = mapped ? 6 : 8;  // the mapped form ends in a dotted quad
    // The longest run of two or more zero groups, the first of equal ones.
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < groups;) {
        if (group[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < groups && group[j] == 0) ++j;
        if (j - i > bestLength) bestStart = i, bestLength = j - i;
        i = j;
    }
    int n = 0;
    for (int i = 0; i < groups;) {
        if (i == bestStart) {
            n += snprintf(out + n, size_t(AddressTextSize - n), i == 0 ? "::" : ":");
            i += bestLength;
            continue;
        }
        n += snprintf(out + n, size_t(AddressTextSize - n), "%x%s", group[i], i + 1 < groups || mapped ? ":" : "");
        ++i;
    }
    if (mapped) n += dottedQuad(a.bytes + 12, out + n, size_t(AddressTextSize - n));
    if (a.scope) snprintf(out + n, size_t(AddressTextSize - n), "%%%u", unsigned(a.scope));
}

bool listEntryHost(const char* entry, char* out, size_t size) {
    size_t length = strlen(entry);
    const char* from = entry;
    if (length && entry[0] == '[') {
        if (length < 2 || entry[length - 1] != ']') return false;
        ++from;
        length -= 2;
    }
    if (memchr(from, '[', length) || memchr(from, ']', length) || length >= size) return false;
    memcpy(out, from, length);
    out[length] = 0;
    return true;
}
