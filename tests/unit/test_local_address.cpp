// The rule that decides which servers get a burst of requests.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include "sync/local_address.h"

TEST(LocalAddress, PrivateLinkLocalAndLoopbackOnly) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"9.255.255.255", false},   {"10.0.0.0", true},        {"10.255.255.255", true},
        {"11.0.0.0", false},        {"172.15.255.255", false}, {"172.16.0.0", true},
        {"172.31.255.255", true},   {"172.32.0.0", false},     {"192.167.255.255", false},
        {"192.168.0.0", true},      {"192.168.255.255", true}, {"192.169.0.0", false},
        {"169.253.255.255", false}, {"169.254.0.0", true},     {"169.254.255.255", true},
        {"169.255.0.0", false},     {"126.255.255.255", false}, {"127.0.0.0", true},
        {"127.0.0.1", true},        {"127.255.255.255", true}, {"128.0.0.0", false},
        // Public servers, among them the defaults Manual A and B, and what a
        // manual host name turns into.
        {"129.6.15.28", false},     {"129.6.15.29", false},    {"8.8.8.8", false},
        {"100.64.0.1", false},      {"0.0.0.0", false},        {"255.255.255.255", false},
    };
    for (const auto& c : cases) {
        in_addr a;
        ASSERT_EQ(inet_aton(c.address, &a), 1) << c.address;
        EXPECT_EQ(isLocalAddress(ipv4Address(a.s_addr)), c.local) << c.address;
    }
}

TEST(LocalAddress, Ipv6LoopbackLinkLocalAndUniqueLocalOnly) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"::1", true},          {"::", false},          {"::2", false},          {"1::1", false},
        {"fe7f:ffff::", false}, {"fe80::", true},       {"fe80::1", true},       {"febf:ffff::1", true},
        {"fec0::", false},      {"fbff:ffff::", false}, {"fc00::", true},        {"fd12:3456::1", true},
        {"fdff:ffff::", true},  {"fe00::", false},      {"2001:db8::1", false},  {"2a00:1450::200e", false},
        {"ff02::101", false},   {"::127.0.0.1", false}, {"64:ff9b::a00:1", false},
        // IPv4-mapped addresses count by their IPv4 address.
        {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"::ffff:172.31.0.1", true},
        {"::ffff:172.32.0.1", false}, {"::ffff:8.8.8.8", false}, {"::fffe:127.0.0.1", false},
    };
    for (const auto& c : cases) {
        NetAddress a;
        a.family = NetFamily::V6;
        ASSERT_EQ(inet_pton(AF_INET6, c.address, a.bytes), 1) << c.address;
        EXPECT_EQ(isLocalAddress(a), c.local) << c.address;
    }
    // A zone does not change the rule.
    NetAddress zoned;
    zoned.family = NetFamily::V6;
    inet_pton(AF_INET6, "fe80::1", zoned.bytes);
    zoned.scope = 2;
    EXPECT_TRUE(isLocalAddress(zoned));
    EXPECT_FALSE(isLocalAddress(NetAddress{}));
}
