// Addresses of both families: their texts, the list entry's literal forms
// and what the resolver makes of them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <string>
#include "platform/net.h"

namespace {
NetAddress v6(const char* text, uint32_t scope = 0) {
    NetAddress a;
    a.family = NetFamily::V6;
    EXPECT_EQ(inet_pton(AF_INET6, text, a.bytes), 1) << text;
    a.scope = scope;
    return a;
}

std::string text(const NetAddress& a) {
    char out[AddressTextSize];
    netAddressText(a, out);
    return out;
}

// The resolver needs the library started, as on Windows.
struct Started {
    Started() { netStartup(); }
    ~Started() { netCleanup(); }
};
}  // namespace

TEST(NetAddress, Texts) {
    struct Case {
        NetAddress address;
        const char* text;
    } cases[] = {
        {ipv4Address(htonl(0x7F000001)), "127.0.0.1"},
        {ipv4Address(0xFFFFFFFFu), "255.255.255.255"},
        {ipv4Address(0), "0.0.0.0"},
        {v6("::1"), "::1"},
        {v6("::"), "::"},
        {v6("2001:db8::1"), "2001:db8::1"},
        {v6("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1"},  // lower case, no leading zeros
        {v6("2001:db8:0:1:1:1:1:1"), "2001:db8:0:1:1:1:1:1"},            // one zero group stays
        {v6("2001:0:0:1:0:0:0:1"), "2001:0:0:1::1"},                     // the longest run
        {v6("2001:db8:0:0:1:0:0:1"), "2001:db8::1:0:0:1"},               // the first of equal runs
        {v6("1::"), "1::"},
        {v6("1:2:3:4:5:6:7:8"), "1:2:3:4:5:6:7:8"},
        {v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {v6("::ffff:127.0.0.1"), "::ffff:127.0.0.1"},
        {v6("::ffff:0:0"), "::ffff:0.0.0.0"},
        {v6("fe80::1", 3), "fe80::1%3"},
        {v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", 4294967295u),
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe%4294967295"},
        {NetAddress{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.address), c.text);
}

TEST(NetAddress, MappedAddressesAreTheirIpv4Ones) {
    NetAddress mapped = v6("::ffff:192.168.1.20");
    EXPECT_TRUE(isIpv4Mapped(mapped));
    EXPECT_TRUE(plainAddress(mapped) == ipv4Address(inet_addr("192.168.1.20")));
    EXPECT_EQ(text(plainAddress(mapped)), "192.168.1.20");
    // Not mapped: unchanged.
    for (const char* other : {"::1", "::192.168.1.20", "::fffe:192.168.1.20", "2001:db8::ffff:1"}) {
        EXPECT_FALSE(isIpv4Mapped(v6(other))) << other;
        EXPECT_TRUE(plainAddress(v6(other)) == v6(other)) << other;
    }
    EXPECT_TRUE(plainAddress(ipv4Address(1)) == ipv4Address(1));
    // Equal and hashed by the whole address, zone included.
    NetAddressHash hash;
    EXPECT_FALSE(v6("fe80::1", 1) == v6("fe80::1", 2));
    EXPECT_NE(hash(v6("fe80::1", 1)), hash(v6("fe80::1", 2)));
    EXPECT_EQ(hash(v6("2001:db8::1")), hash(v6("2001:db8::1")));
    EXPECT_FALSE(ipv4Address(htonl(0x7F000001)) == v6("::ffff:127.0.0.1"));
}

TEST(NetAddress, ListEntryHosts) {
    struct Case {
        const char* entry;
        const char* host;  // null: refused
    } cases[] = {
        {"2001:db8::1", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"[::1]", "::1"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"[fe80::1%eth0]", "fe80::1%eth0"},
        {"127.0.0.1", "127.0.0.1"},
        {"time.example.org", "time.example.org"},
        {"[2001:db8::1", nullptr},
        {"2001:db8::1]", nullptr},
        {"[[::1]]", nullptr},
        {"[::1]:123", nullptr},  // no port in an entry: the protocol has it
        {"[", nullptr},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        bool taken = listEntryHost(c.entry, out, sizeof out);
        EXPECT_EQ(taken, c.host != nullptr) << c.entry;
        if (taken && c.host) {
            EXPECT_STREQ(out, c.host) << c.entry;
        }
    }
    char small[5];
    EXPECT_TRUE(listEntryHost("[::1]", small, sizeof small));
    EXPECT_FALSE(listEntryHost("a.b.c", small, sizeof small));  // no room: refused, not cut
}

TEST(NetAddress, LiteralsResolveToThemselves) {
    Started library;
    struct Case {
        const char* host;
        const char* text;  // null: no address
    } cases[] = {
        {"::1", "::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:DB8:0::1", "2001:db8::1"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"2001:db8::1::2", nullptr},
        {"2001:db8::g", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
    };
    for (const auto& c : cases) {
        NetAddress out[4];
        int n = netResolve(c.host, out, 4);
        if (!c.text) {
            EXPECT_EQ(n, 0) << c.host;
            continue;
        }
        ASSERT_EQ(n, 1) << c.host;
        EXPECT_EQ(text(out[0]), c.text);
    }
}

TEST(NetAddress, ZonesAreWhatTheSystemMakesOfThem) {
    // A zone names the interface of a link-local address, by name or number;
    // the address then carries the interface's number, and so does its text.
    Started library;
    unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    for (const std::string& host : {std::string("fe80::1%lo"), "fe80::1%" + std::to_string(lo)}) {
        NetAddress out[2];
        ASSERT_EQ(netResolve(host.c_str(), out, 2), 1) << host;
        EXPECT_EQ(out[0].scope, lo);
        EXPECT_EQ(text(out[0]), "fe80::1%" + std::to_string(lo));
    }
    NetAddress out[2];
    EXPECT_EQ(netResolve("fe80::1%no-such-interface", out, 2), 0);
}
