// NTS as plain functions: the key exchange's request and the records of
// replies (every type, critical bits, errors, warnings, unknown records), the
// exporter's contexts, the extension fields of requests and replies, and the
// nts:// list entries.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "sync/aes_siv.h"
#include "sync/nts.h"
#include "sync/sntp.h"
#include "sync/nts_ke.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Builds one key exchange record as it goes over the wire: type, body length, body, with both
// numbers high byte first. The critical bit is the top bit of the type, so record(KeAead, {0, 15})
// gives 80 04 00 02 00 0f. The length counts the body alone, unlike field() below, whose length
// includes its own four header bytes.
Bytes record(uint16_t type, Bytes body, bool critical = true) {
    if (critical) type |= KeCritical;
    Bytes out = {uint8_t(type >> 8), uint8_t(type), uint8_t(body.size() >> 8), uint8_t(body.size())};
    for (uint8_t b : body) out.push_back(b);
    return out;
}
// The left operand is a copy, so the shared constants can start a chain of + without being
// changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Order matters here: Good is put together from these constants when the program starts, so they
// must be defined before it.
const Bytes NextNtp = record(KeNextProtocol, {0, 0}), Aead15 = record(KeAead, {0, 15}),
            Cookie = record(KeNewCookie, {1, 2, 3, 4}), End = record(KeEndOfMessage, {});
// Has what a usable reply needs but leaves out End, so a case can add a record and close the
// message itself. By itself it reads as Incomplete.
const Bytes Good = NextNtp + Aead15 + Cookie;
}  // namespace

// Three records in a row: next protocol 0, AEAD 15 and an end with an empty body. The 0x80 that
// opens each one is the critical bit.
TEST(NtsKe, TheRequestAsksForNtpV4AndAead15WithCriticalBits) {
    EXPECT_EQ(ntsKeRequest(), (Bytes{0x80, 1, 0, 2, 0, 0, 0x80, 4, 0, 2, 0, 15, 0x80, 0, 0, 0}));
}

// The cases separate four outcomes. Incomplete means the bytes so far break no rule but stop
// before a whole end record, so more may follow. Refused is a well-formed reply that reports an
// error or lacks NTPv4, the AEAD or a cookie. Malformed is a broken rule: a wrong critical bit, a
// bad body size, a repeated record, or bytes after the end. A non-critical unknown record is
// skipped, while a critical one fails the reply.
TEST(NtsKe, RecordsOfReplies) {
    struct Case {
        const char* name;
        Bytes data;
        NtsKeRead read;
    } cases[] = {
        {"the usual reply", Good + End, NtsKeRead::Complete},
        {"AEAD without the critical bit", NextNtp + record(KeAead, {0, 15}, false) + Cookie + End,
         NtsKeRead::Complete},
        {"a warning goes by", Good + record(KeWarning, {0, 7}) + End, NtsKeRead::Complete},
        {"unknown record, not critical, skipped", Good + record(0x1234, {9, 9, 9}, false) + End, NtsKeRead::Complete},
        {"server and port", Good + record(KeServer, {'n', 't', 'p', '.', 'x'}) + record(KePort, {0x30, 0x39}) + End,
         NtsKeRead::Complete},
        {"no end yet", Good, NtsKeRead::Incomplete},
        {"a record cut short", Good + Bytes{0x80, 0, 0}, NtsKeRead::Incomplete},
        {"a body cut short", NextNtp + Bytes{0x00, 5, 0, 4, 1}, NtsKeRead::Incomplete},
        {"empty", {}, NtsKeRead::Incomplete},
        {"an error", NextNtp + Aead15 + record(KeError, {0, 1}) + End, NtsKeRead::Refused},
        {"NTPv4 not granted", record(KeNextProtocol, {}) + Aead15 + Cookie + End, NtsKeRead::Refused},
        {"another protocol only", record(KeNextProtocol, {0, 1}) + Aead15 + Cookie + End, NtsKeRead::Refused},
        {"no AEAD", NextNtp + Cookie + End, NtsKeRead::Refused},
        {"another AEAD", NextNtp + record(KeAead, {0, 30}) + Cookie + End, NtsKeRead::Refused},
        {"no cookie", NextNtp + Aead15 + End, NtsKeRead::Refused},
        {"unknown critical record", Good + record(0x1234, {}) + End, NtsKeRead::Malformed},
        {"end without the critical bit", Good + record(KeEndOfMessage, {}, false), NtsKeRead::Malformed},
        {"end with a body", Good + record(KeEndOfMessage, {0, 0}), NtsKeRead::Malformed},
        {"bytes after the end", Good + End + Bytes{0}, NtsKeRead::Malformed},
        {"next protocol not critical", record(KeNextProtocol, {0, 0}, false) + Aead15 + Cookie + End,
         NtsKeRead::Malformed},
        {"next protocol twice", Good + NextNtp + End, NtsKeRead::Malformed},
        {"odd next protocol body", record(KeNextProtocol, {0}) + Aead15 + Cookie + End, NtsKeRead::Malformed},
        {"error not critical", Good + record(KeError, {0, 1}, false) + End, NtsKeRead::Malformed},
        {"error of three bytes", Good + record(KeError, {0, 1, 2}) + End, NtsKeRead::Malformed},
        {"warning not critical", Good + record(KeWarning, {0, 1}, false) + End, NtsKeRead::Malformed},
        {"AEAD twice", Good + Aead15 + End, NtsKeRead::Malformed},
        {"empty cookie", NextNtp + Aead15 + record(KeNewCookie, {}) + End, NtsKeRead::Malformed},
        {"empty server", Good + record(KeServer, {}) + End, NtsKeRead::Malformed},
        {"server with a space", Good + record(KeServer, {'a', ' ', 'b'}) + End, NtsKeRead::Malformed},
        {"server twice", Good + record(KeServer, {'a'}) + record(KeServer, {'b'}) + End, NtsKeRead::Malformed},
        {"port zero", Good + record(KePort, {0, 0}) + End, NtsKeRead::Malformed},
        {"port of one byte", Good + record(KePort, {1}) + End, NtsKeRead::Malformed},
        {"cookie over the size limit", NextNtp + Aead15 + record(KeNewCookie, Bytes(NtsMaxCookieSize + 1, 7)) + End,
         NtsKeRead::Malformed},
    };
    for (const Case& c : cases) {
        // A new reply for each case, so that cookies or grants from an earlier row cannot help a
        // later one.
        NtsKeReply reply;
        EXPECT_EQ(readNtsKeRecords(c.data.data(), c.data.size(), &reply), c.read) << c.name;
    }
}

// Checks the values read, where the table above checks only the outcome. The port's bytes 0x30
// 0x39 are 0x30 * 256 + 0x39 = 12288 + 57 = 12345.
TEST(NtsKe, WhatTheRecordsGive) {
    Bytes data = NextNtp + Aead15 + record(KeWarning, {0, 9}) + record(KeServer, {'1', '2', '7', '.', '0', '.', '0', '.', '2'}) +
                 record(KePort, {0x30, 0x39});
    // Two cookies more than are kept, each filled with its own index. Finding 7s in cookies[7]
    // below shows that the first ones stay, in the order they came.
    for (int i = 0; i < NtsMaxCookies + 2; ++i) data = data + record(KeNewCookie, Bytes(4, uint8_t(i)));
    data = data + End;
    NtsKeReply reply;
    ASSERT_EQ(readNtsKeRecords(data.data(), data.size(), &reply), NtsKeRead::Complete);
    EXPECT_TRUE(reply.ntpV4 && reply.sivCmac);
    EXPECT_EQ(reply.warning, 9);
    EXPECT_EQ(reply.server, "127.0.0.2");
    EXPECT_EQ(reply.port, 12345);
    ASSERT_EQ(reply.cookies.size(), size_t(NtsMaxCookies));  // the rest dropped
    EXPECT_EQ(reply.cookies[7], Bytes(4, 7));

    // The error's two-byte body {0, 2} must come back as code 2 even though the reply as a whole
    // is refused.
    Bytes refused = NextNtp + record(KeError, {0, 2}) + End;
    ASSERT_EQ(readNtsKeRecords(refused.data(), refused.size(), &reply), NtsKeRead::Refused);
    EXPECT_EQ(reply.error, 2);
    Bytes huge(NtsKeMaxReply + 1, 0);
    EXPECT_EQ(readNtsKeRecords(huge.data(), huge.size(), &reply), NtsKeRead::Malformed);
}

// Bytes 0 and 1 are the protocol, 2 and 3 the AEAD (15), and the last is the direction: 0 for
// client to server, 1 for server to client. That last byte alone makes the two exported keys
// differ, so both ends must agree on it.
TEST(NtsKe, ExporterContexts) {
    uint8_t c2s[5], s2c[5];
    ntsExporterContext(false, c2s);
    ntsExporterContext(true, s2c);
    EXPECT_EQ(Bytes(c2s, c2s + 5), (Bytes{0, 0, 0, 15, 0}));
    EXPECT_EQ(Bytes(s2c, s2c + 5), (Bytes{0, 0, 0, 15, 1}));
    EXPECT_STREQ(NtsExporterLabel, "EXPORTER-network-time-security");
}

namespace {
// The two keys differ from their first byte (0x00 against 0x80), so code that takes the key of the
// wrong direction fails to authenticate.
struct Keys {
    uint8_t c2s[AesSivKeySize], s2c[AesSivKeySize];
    Keys() {
        for (size_t i = 0; i < AesSivKeySize; ++i) c2s[i] = uint8_t(i), s2c[i] = uint8_t(0x80 + i);
    }
};

// Builds one NTP extension field. The body is filled with zeros to a multiple of four, and the
// length counts that padding and the four header bytes: a 32-byte identifier gives 36, an 8-byte
// cookie 12.
Bytes field(uint16_t type, Bytes body) {
    while (body.size() % 4) body.push_back(0);
    size_t length = body.size() + 4;
    Bytes out = {uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8), uint8_t(length)};
    return out + body;
}

// A server's reply: header, the fields given, then an authenticator over them
// sealing the plaintext fields under key (a sealed tag altered when forge).
Bytes reply(const Bytes& fieldsBefore, const Bytes& sealedFields, const uint8_t* key, bool forge = false,
            const Bytes& fieldsAfter = {}) {
    Bytes header(48, 0);
    // 0x24 is version 4, mode 4 (server), with no leap warning. The next byte is the stratum.
    header[0] = 0x24;
    header[1] = 2;
    Bytes packet = header + fieldsBefore;
    Bytes nonce(16, 0x5a), sealed(AesSivTagSize + sealedFields.size());
    // The associated data is the packet as it stands before the authenticator, then the nonce. The
    // reader must pass the same parts in the same order or the tag will not match.
    AesSivPart parts[] = {{packet.data(), packet.size()}, {nonce.data(), nonce.size()}};
    aesSivSeal(key, parts, 2, sealedFields.data(), sealedFields.size(), sealed.data());
    if (forge) sealed[3] ^= 1;
    // The authenticator's body is the nonce length, the sealed length, the nonce, then the sealed
    // bytes. Two 8-byte cookies are 24 bytes of fields, 40 once sealed, so the whole field is 4 +
    // 4 + 16 + 40 = 64 bytes.
    Bytes body = {0, 16, uint8_t(sealed.size() >> 8), uint8_t(sealed.size())};
    body = body + nonce + sealed;
    // The later fields are added after sealing, so the tag does not cover them.
    return packet + field(EfAuthenticator, body) + fieldsAfter;
}
}  // namespace

TEST(NtsFields, TheRequestCarriesIdCookiePlaceholdersAndAnAuthenticator) {
    Keys k;
    // 0x23 is version 4, mode 3 (client).
    uint8_t header[48] = {0x23}, uid[NtsUniqueIdSize], nonce[NtsNonceSize];
    memset(uid, 0x11, sizeof uid);
    memset(nonce, 0x22, sizeof nonce);
    NtsCookie cookie(50, 0x33);  // padded to 52 in its field
    uint8_t out[NtsMaxPacket];
    size_t size = ntsBuildRequest(header, uid, cookie, 2, k.c2s, nonce, out, sizeof out);
    // Header 48; identifier 4 + 32; one cookie and two placeholders of 4 + 52 each; authenticator
    // 4 + 4 + 16 + 16. That makes 292 bytes.
    ASSERT_EQ(size, 48u + 36 + 56 * 3 + 40);
    const uint8_t* p = out + 48;
    EXPECT_EQ(readBe16(p), EfUniqueId);
    EXPECT_EQ(readBe16(p + 2), 36);
    EXPECT_EQ(Bytes(p + 4, p + 36), Bytes(uid, uid + 32));
    p += 36;
    EXPECT_EQ(readBe16(p), EfCookie);
    EXPECT_EQ(readBe16(p + 2), 56);
    EXPECT_EQ(Bytes(p + 4, p + 54), cookie);
    EXPECT_EQ(Bytes(p + 54, p + 56), Bytes(2, 0));
    // Each placeholder is as long as the cookie field, which leaves room for the server to send
    // that many more cookies without its reply outgrowing the request.
    for (int i = 0; i < 2; ++i) {
        p += 56;
        EXPECT_EQ(readBe16(p), EfCookiePlaceholder);
        EXPECT_EQ(readBe16(p + 2), 56);
        EXPECT_EQ(Bytes(p + 4, p + 56), Bytes(52, 0));
    }
    p += 56;
    EXPECT_EQ(readBe16(p), EfAuthenticator);
    EXPECT_EQ(readBe16(p + 2), 40);
    // The nonce length, then the sealed length. The latter is 16, the tag alone, since the request
    // encrypts no fields.
    EXPECT_EQ(readBe16(p + 4), 16);
    EXPECT_EQ(readBe16(p + 6), 16);
    EXPECT_EQ(Bytes(p + 8, p + 24), Bytes(nonce, nonce + 16));
    // The tag is the empty plaintext's over all before the authenticator, with the nonce.
    AesSivPart parts[] = {{out, size_t(p - out)}, {nonce, NtsNonceSize}};
    // The plaintext is empty, but an array needs at least one element.
    uint8_t plain[1];
    EXPECT_TRUE(aesSivOpen(k.c2s, parts, 2, p + 24, 16, plain));
    EXPECT_EQ(ntsBuildRequest(header, uid, cookie, 2, k.c2s, nonce, out, size - 1), 0u);  // does not fit
}

// A reply counts as authentic when our identifier stands exactly once before the authenticator and
// the tag opens under the server-to-client key. Cookies are taken from the sealed fields only, so
// one placed after the authenticator adds nothing to the count.
TEST(NtsFields, RepliesTakenOnlyWhenAuthenticAndOurs) {
    Keys k;
    uint8_t uid[NtsUniqueIdSize];
    memset(uid, 0x11, sizeof uid);
    Bytes ours = field(EfUniqueId, Bytes(uid, uid + 32)), other = field(EfUniqueId, Bytes(32, 0x12));
    Bytes cookies = field(EfCookie, Bytes(8, 1)) + field(EfCookie, Bytes(8, 2));
    Bytes kiss(48, 0);
    // A kiss-o'-death: 0xe4 is leap 3, version 4, mode 4, the stratum stays 0, and the code sits
    // in the reference ID at offset 12. It carries no authenticator, so the echoed identifier is
    // all that ties it to our request.
    kiss[0] = 0xe4;
    memcpy(&kiss[12], "NTSN", 4);
    struct Case {
        const char* name;
        Bytes packet;
        NtsReplyRead read;
        size_t cookies;
    } cases[] = {
        {"authentic, two cookies", reply(ours, cookies, k.s2c), NtsReplyRead::Authentic, 2},
        {"authentic, nothing sealed", reply(ours, {}, k.s2c), NtsReplyRead::Authentic, 0},
        {"fields after the authenticator ignored", reply(ours, cookies, k.s2c, false, field(EfCookie, Bytes(8, 3))),
         NtsReplyRead::Authentic, 2},
        {"forged tag", reply(ours, cookies, k.s2c, true), NtsReplyRead::NotAuthentic, 0},
        {"sealed with the other key", reply(ours, cookies, k.c2s), NtsReplyRead::NotAuthentic, 0},
        {"another identifier", reply(other, cookies, k.s2c), NtsReplyRead::NotAuthentic, 0},
        {"no identifier", reply({}, cookies, k.s2c), NtsReplyRead::NotAuthentic, 0},
        {"two identifiers", reply(ours + ours, cookies, k.s2c), NtsReplyRead::NotAuthentic, 0},
        {"identifier only after the authenticator", reply({}, cookies, k.s2c, false, ours),
         NtsReplyRead::NotAuthentic, 0},
        {"no authenticator", Bytes(48, 0) + ours, NtsReplyRead::NotAuthentic, 0},
        {"a bare header", Bytes(48, 0), NtsReplyRead::NotAuthentic, 0},
        {"shorter than a header", Bytes(47, 0), NtsReplyRead::NotAuthentic, 0},
        {"junk after the authenticator ignored", reply(ours, cookies, k.s2c) + Bytes{0, 9, 0, 3}, NtsReplyRead::Authentic, 2},
        {"a field running past the end", Bytes(48, 0) + ours + Bytes{0, 9, 0, 40, 0, 0}, NtsReplyRead::NotAuthentic,
         0},
        {"NTSN echoing our identifier", kiss + ours, NtsReplyRead::Kiss, 0},
        {"NTSN with another identifier", kiss + other, NtsReplyRead::NotAuthentic, 0},
        {"NTSN without one", kiss, NtsReplyRead::NotAuthentic, 0},
    };
    for (const Case& c : cases) {
        std::vector<NtsCookie> got;
        EXPECT_EQ(readNtsReply(c.packet.data(), c.packet.size(), uid, k.s2c, &got), c.read) << c.name;
        // Also checked for the rejected replies, which must leave no cookies behind.
        EXPECT_EQ(got.size(), c.cookies) << c.name;
    }
    // Flipping any one byte before or inside the authenticator fails it.
    Bytes good = reply(ours, cookies, k.s2c);
    // This packet has no padding in its authenticator and nothing after it, so each byte is either
    // covered by the tag or part of the authenticator. A flipped length may fail in parsing rather
    // than at the tag, so the test asks only that the result is not Authentic.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x40;
        std::vector<NtsCookie> got;
        EXPECT_NE(readNtsReply(bad.data(), bad.size(), uid, k.s2c, &got), NtsReplyRead::Authentic) << "byte " << i;
    }
    // No more cookies than a full set are kept.
    std::vector<NtsCookie> held(NtsMaxCookies - 1, NtsCookie(8, 9));
    // The list starts one short of full and the reply brings two cookies. New ones are added to
    // those already held, and the second is dropped.
    EXPECT_EQ(readNtsReply(good.data(), good.size(), uid, k.s2c, &held), NtsReplyRead::Authentic);
    EXPECT_EQ(held.size(), size_t(NtsMaxCookies));
}

TEST(NtsEntry, HostAndPort) {
    struct Case {
        const char* entry;
        bool nts;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"nts://time.example.org", true, "time.example.org", 4460},
        {"NTS://Time.Example.org:4461", true, "Time.Example.org", 4461},
        {"nts://127.0.0.1:123", true, "127.0.0.1", 123},
        {"nts://[2001:db8::1]:4460", true, "2001:db8::1", 4460},
        {"nts://[::1]", true, "::1", 4460},
        {"nts://::1", true, "::1", 4460},
        {"nts://host/", true, "host", 4460},
        {"nts://", true, "", 4460},
        {"nts://host:", true, "", 4460},
        {"nts://host:0", true, "", 4460},
        {"nts://host:65536", true, "", 4460},
        {"nts://host:44x", true, "", 4460},
        {"nts://[::1", true, "", 4460},
        {"nts://[::1]x", true, "", 4460},
        {"nts://a b", true, "", 4460},
        {"time.example.org", false, "", 4460},
        {"ntp://time.example.org", false, "", 4460},
        {"nts:/x", false, "", 4460},
    };
    for (const Case& c : cases) {
        // Starting values that no row expects, so an output the parser failed to set would show
        // up.
        std::string host = "unchanged";
        uint16_t port = 1;
        EXPECT_EQ(parseNtsEntry(c.entry, &host, &port), c.nts) << c.entry;
        if (!c.nts) continue;
        EXPECT_EQ(host, c.host) << c.entry;
        // With an empty host the port means nothing, so the 4460 in those rows is not compared.
        if (*c.host) {
            EXPECT_EQ(port, c.port) << c.entry;
        }
    }
}
