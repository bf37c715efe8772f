// MD5 against RFC 1321's test suite, and the reference IDs made with it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include "sync/md5.h"
#include "sync/reference_id.h"

namespace {
std::string hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::string md5Hex(const std::string& text) {
    uint8_t digest[16];
    md5(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return hex(digest, 16);
}
}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, LengthsAroundTheBlockEdges) {
    // Padding fits in the last block up to 55 bytes; from 56 it needs another.
    struct Case {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(ReferenceId, Ipv4ItselfIpv6ByItsDigest) {
    uint8_t id[4];
    upstreamReferenceId(ipv4Address(inet_addr("192.0.2.7")), id);
    EXPECT_EQ(hex(id, 4), "c0000207");
    // An IPv4 upstream reached through a mapped address is still that IPv4 one.
    NetAddress mapped;
    mapped.family = NetFamily::V6;
    inet_pton(AF_INET6, "::ffff:192.0.2.7", mapped.bytes);
    upstreamReferenceId(mapped, id);
    EXPECT_EQ(hex(id, 4), "c0000207");
    // IPv6: the first four octets of the MD5 of the 16 address bytes.
    for (const char* text : {"::1", "2001:db8::1", "fe80::1"}) {
        NetAddress a;
        a.family = NetFamily::V6;
        inet_pton(AF_INET6, text, a.bytes);
        uint8_t digest[16];
        md5(a.bytes, 16, digest);
        upstreamReferenceId(a, id);
        EXPECT_EQ(hex(id, 4), hex(digest, 4)) << text;
    }
    NetAddress loopback;
    loopback.family = NetFamily::V6;
    loopback.bytes[15] = 1;
    upstreamReferenceId(loopback, id);
    EXPECT_EQ(hex(id, 4), "cf404dc8");  // MD5 of ::1: cf404dc806178c245b5b4fe2531e6d8c
    upstreamReferenceId(NetAddress{}, id);
    EXPECT_EQ(hex(id, 4), "00000000");
}
