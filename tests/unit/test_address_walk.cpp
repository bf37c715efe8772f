// The order of the address walk: the families take turns, the first
// address's family first, each family in the resolver's order.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "sync/address_walk.h"

namespace {
// An address of the family, told apart by its last byte.
NetAddress address(NetFamily family, uint8_t last) {
    NetAddress a;
    a.family = family;
    a.bytes[0] = 0x20;
    a.bytes[family == NetFamily::V6 ? 15 : 3] = last;
    return a;
}
NetAddress v4(uint8_t last) { return address(NetFamily::V4, last); }
NetAddress v6(uint8_t last) { return address(NetFamily::V6, last); }
std::string names(const std::vector<NetAddress>& list) {
    std::string out;
    for (const NetAddress& a : list)
        out += (a.family == NetFamily::V6 ? "6." : "4.") + std::to_string(a.bytes[15] + a.bytes[3]) + " ";
    return out;
}
}  // namespace

TEST(AddressWalk, FamiliesTakeTurnsFirstFamilyFirst) {
    struct Case {
        std::vector<NetAddress> given;
        const char* walked;
    } cases[] = {
        {{}, ""},
        {{v4(1)}, "4.1 "},
        {{v6(1), v6(2), v4(1), v4(2)}, "6.1 4.1 6.2 4.2 "},  // getaddrinfo's usual order
        {{v4(1), v6(1), v6(2), v6(3)}, "4.1 6.1 6.2 6.3 "},
        {{v6(1), v6(2), v6(3), v4(1)}, "6.1 4.1 6.2 6.3 "},
        {{v4(1), v4(2), v4(3)}, "4.1 4.2 4.3 "},
        {{v6(1), v4(1), v4(2), v6(2), v4(3)}, "6.1 4.1 6.2 4.2 4.3 "},
    };
    for (const auto& c : cases) {
        NetAddress out[WalkAddressesMax];
        int n = walkOrder(c.given.data(), int(c.given.size()), out);
        EXPECT_EQ(names(std::vector<NetAddress>(out, out + n)), c.walked);
    }
    // At most WalkAddressesMax are walked.
    std::vector<NetAddress> many;
    for (uint8_t i = 1; i <= 12; ++i) many.push_back(v4(i));
    NetAddress out[WalkAddressesMax];
    EXPECT_EQ(walkOrder(many.data(), int(many.size()), out), WalkAddressesMax);
}
