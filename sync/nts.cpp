// NTS-protected exchanges: the extension fields (RFC 8915 §5.3-5.7), the
// process-wide keys and cookies, and one run's side of it.
#include "sync/nts.h"
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include "platform/clock.h"
#include "storage/string_table.h"
#include "sync/sntp.h"

namespace {
constexpr size_t HeaderSize = 48;

// Rounds up to the next multiple of 4: 13 becomes 16, and 16 stays 16.
size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

// One extension field: type, length (header and padding included), body
// zero-padded to a multiple of 4. False when it does not fit.
bool putField(uint8_t* out, size_t cap, size_t* at, uint16_t type, const uint8_t* body, size_t size) {
    // The length on the wire counts the 4-byte header and the padding: a 32-byte identifier gives
    // 36, a 5-byte body gives 12.
    size_t length = 4 + padded(size);
    // The subtraction cannot wrap as long as *at stays within cap, which holds because *at
    // advances only after this test. On failure neither out nor *at has changed.
    if (length > 0xffff || cap - *at < length) return false;
    uint8_t* p = out + *at;
    writeBe16(p, type);
    writeBe16(p + 2, uint16_t(length));
    // Zeroing first covers the padding and also the whole body of a placeholder, which comes in
    // with a null body.
    memset(p + 4, 0, length - 4);
    if (size && body) memcpy(p + 4, body, size);
    *at += length;
    return true;
}

// Walks the fields in data[0..size): calls visit(type, body, bodySize, offset)
// for each until it returns false; false when a field is malformed.
template <class F>
bool eachField(const uint8_t* data, size_t size, F visit) {
    size_t at = 0;
    while (at < size) {
        if (size - at < 4) return false;
        size_t length = readBe16(data + at + 2);
        // A length below 4 would stop the walk from advancing, and zero would loop forever.
        // Comparing with size - at keeps the body inside the data.
        if (length < 4 || length % 4 || length > size - at) return false;
        // A visitor that stops the walk still yields true, so the fields behind that point are not
        // checked for form.
        if (!visit(readBe16(data + at), data + at + 4, length - 4, at)) return true;
        at += length;
    }
    return true;
}
}  // namespace

size_t ntsBuildRequest(const uint8_t header[48], const uint8_t uid[NtsUniqueIdSize], const NtsCookie& cookie,
                       int placeholders, const uint8_t c2s[AesSivKeySize], const uint8_t nonce[NtsNonceSize],
                       uint8_t* out, size_t cap) {
    if (cap < HeaderSize) return 0;
    memcpy(out, header, HeaderSize);
    size_t at = HeaderSize;
    if (!putField(out, cap, &at, EfUniqueId, uid, NtsUniqueIdSize)) return 0;
    if (!putField(out, cap, &at, EfCookie, cookie.data(), cookie.size())) return 0;
    // Each placeholder is as large as the cookie, so a reply with that many new cookies need not
    // outgrow the request.
    for (int i = 0; i < placeholders; ++i)
        if (!putField(out, cap, &at, EfCookiePlaceholder, nullptr, cookie.size())) return 0;
    // The authenticator: nonce and ciphertext lengths, the nonce, then the
    // tag of the empty plaintext over everything before this field.
    size_t auth = at, length = 4 + 4 + NtsNonceSize + AesSivTagSize;
    if (cap - at < length) return 0;
    writeBe16(out + at, uint16_t(EfAuthenticator));
    writeBe16(out + at + 2, uint16_t(length));
    writeBe16(out + at + 4, uint16_t(NtsNonceSize));
    writeBe16(out + at + 6, uint16_t(AesSivTagSize));
    memcpy(out + at + 8, nonce, NtsNonceSize);
    // The tag depends on the order of these parts: the packet up to the authenticator, then the
    // nonce. readNtsReply must list them the same way or no tag would match.
    AesSivPart headers[] = {{out, auth}, {nonce, NtsNonceSize}};
    if (!aesSivSeal(c2s, headers, 2, nullptr, 0, out + at + 8 + NtsNonceSize)) return 0;
    return at + length;
}

// The walk only sets flags and gathers cookies in got. The verdict falls after it, so a reply that
// fails authentication adds nothing to cookies.
NtsReplyRead readNtsReply(const uint8_t* reply, size_t size, const uint8_t uid[NtsUniqueIdSize],
                          const uint8_t s2c[AesSivKeySize], std::vector<NtsCookie>* cookies) {
    if (size < HeaderSize) return NtsReplyRead::NotAuthentic;
    int uids = 0;
    bool ours = false, sawAuthenticator = false, authentic = false;
    std::vector<NtsCookie> got;
    bool wellFormed = eachField(reply + HeaderSize, size - HeaderSize,
                                [&](uint16_t type, const uint8_t* body, size_t n, size_t offset) {
        if (type == EfUniqueId) {
            ++uids;
            // The size is tested first because the comparison reads NtsUniqueIdSize bytes of body.
            // A second identifier may overwrite ours, but then uids is 2 and the reply is refused.
            ours = n == NtsUniqueIdSize && CRYPTO_memcmp(body, uid, NtsUniqueIdSize) == 0;
            return true;
        }
        if (type != EfAuthenticator) return true;
        // Only what precedes the authenticator is covered by it; the rest is ignored.
        sawAuthenticator = true;
        // Stopping here leaves authentic false, and since sawAuthenticator is set, the reply
        // cannot pass as a kiss either.
        if (n < 4 || uids != 1 || !ours) return false;
        size_t nonceSize = readBe16(body), sealedSize = readBe16(body + 2);
        // Both sizes come from the packet, so they are checked with their padding before any
        // pointer is formed: nonce 16 and sealed 120 need 4 + 16 + 120 = 140 bytes of body. The
        // minimum for sealedSize also keeps plainSize from wrapping below zero.
        if (nonceSize == 0 || sealedSize < AesSivTagSize || 4 + padded(nonceSize) + padded(sealedSize) > n)
            return false;
        const uint8_t* nonce = body + 4;
        const uint8_t* sealed = nonce + padded(nonceSize);
        // offset counts from the end of the header. After a single 36-byte identifier field the
        // authenticator is at offset 36, and the tag covers 48 + 36 = 84 bytes.
        AesSivPart headers[] = {{reply, HeaderSize + offset}, {nonce, nonceSize}};
        uint8_t plain[NtsMaxPacket];
        size_t plainSize = sealedSize - AesSivTagSize;
        if (plainSize > sizeof plain || !aesSivOpen(s2c, headers, 2, sealed, sealedSize, plain)) return false;
        // The decrypted text is itself a run of extension fields. If they are malformed the reply
        // is not authentic, even though the tag matched; a cookie of an unusable size is merely
        // skipped.
        authentic = eachField(plain, plainSize, [&](uint16_t inner, const uint8_t* cookie, size_t cookieSize, size_t) {
            if (inner == EfCookie && cookieSize > 0 && cookieSize <= NtsMaxCookieSize)
                got.emplace_back(cookie, cookie + cookieSize);
            return true;
        });
        return false;
    });
    if (authentic && wellFormed) {
        for (NtsCookie& c : got)
            if (cookies->size() < size_t(NtsMaxCookies)) cookies->push_back(std::move(c));
        return NtsReplyRead::Authentic;
    }
    // The kiss cannot be authenticated; it counts only when it echoes our identifier.
    if (!sawAuthenticator && wellFormed && uids == 1 && ours && reply[1] == 0 && memcmp(reply + 12, "NTSN", 4) == 0)
        return NtsReplyRead::Kiss;
    return NtsReplyRead::NotAuthentic;
}

bool parseNtsEntry(const char* entry, std::string* host, uint16_t* port) {
    static constexpr char Prefix[] = "nts://";
    // The loop leaves out the prefix's terminator. An entry shorter than the prefix mismatches at
    // its own terminator, so nothing behind it is read.
    for (size_t i = 0; i + 1 < sizeof Prefix; ++i)
        if (tolower(static_cast<unsigned char>(entry[i])) != Prefix[i]) return false;
    std::string rest = entry + sizeof Prefix - 1;
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '/')) rest.pop_back();
    // From here each early return of true leaves host empty, which tells the caller that NTS was
    // asked for but the rest is unusable.
    host->clear();
    *port = NtsKePort;
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return true;
        std::string after = rest.substr(close + 1);
        if (!after.empty() && after[0] != ':') return true;
        if (!after.empty()) portText = after.substr(1);
        // Empty brackets give an empty host, which the last check turns down.
        rest = rest.substr(1, close - 1);
        if (!after.empty() && portText.empty()) return true;
    } else {
        size_t colon = rest.find(':');
        // Two colons or more: an IPv6 literal without brackets, and no port.
        if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
            portText = rest.substr(colon + 1);
            rest = rest.substr(0, colon);
            if (portText.empty()) return true;
        }
    }
    if (!portText.empty()) {
        // At most five digits keeps the value within 99999, so strtol cannot overflow before the
        // range test.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return true;
        long value = strtol(portText.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return true;
        *port = uint16_t(value);
    }
    if (rest.empty() || rest.find_first_of(" \t/[]") != std::string::npos) return true;
    *host = rest;
    return true;
}

namespace {
constexpr int SlotNtsMark = 275, SlotNtsUntrusted = 276, SlotNtsName = 277, SlotNtsRefused = 278, SlotNtsEnded = 279,
              SlotNtsNoAuthentic = 280;
}  // namespace

const char* ntsFailureText(int32_t result) {
    switch (result) {
        case NtsUntrusted: return slot(SlotNtsUntrusted);
        case NtsNameMismatch: return slot(SlotNtsName);
        case NtsRefused: return slot(SlotNtsRefused);
        case NtsEnded: return slot(SlotNtsEnded);
        case NtsNoAuthentic: return slot(SlotNtsNoAuthentic);
        default: return "";
    }
}

const char* ntsAuthenticatedMark() { return slot(SlotNtsMark); }

namespace {
// What one run leaves for the next with the same server. Keys and cookies travel together, because
// a cookie is of use only with the keys it was issued for.
struct Held {
    NtsKeys keys;
    std::vector<NtsCookie> cookies;
    std::string ntpHost;
    uint16_t ntpPort;
};
// Guards the map in store(); hold it for as long as an iterator into the map is in use.
std::mutex storeLock;
std::map<std::string, Held>& store() {
    static std::map<std::string, Held> held;
    return held;
}
std::atomic<int> keyExchanges{0};
std::atomic<uint32_t> lastKeyExchangeMs{0};

// Must build the same text as NtsQuery::open does for key_, or the lookups miss. An entry without
// the NTS prefix gives an empty key, which matches nothing, since stored keys contain a '|'.
std::string storeKey(const char* entry) {
    std::string host;
    uint16_t port;
    if (!parseNtsEntry(entry, &host, &port)) return {};
    return host + "|" + std::to_string(port);
}
}  // namespace

NtsQuery::~NtsQuery() {
    // Without a cookie the keys are useless, so nothing is stored and the next run makes a key
    // exchange. If another run stored the same server meanwhile, the later one to finish replaces
    // its entry.
    if (opened_ && haveKeys_ && !cookies_.empty()) {
        std::lock_guard<std::mutex> g(storeLock);
        store()[key_] = Held{keys_, std::move(cookies_), ntpHost_, ntpPort_};
    }
    // OPENSSL_cleanse is used because a plain memset of memory about to die may be optimised away.
    OPENSSL_cleanse(&keys_, sizeof keys_);
}

bool NtsQuery::open(const char* entry) {
    if (!parseNtsEntry(entry, &host_, &kePort_)) return false;
    opened_ = true;
    key_ = host_ + "|" + std::to_string(kePort_);
    std::lock_guard<std::mutex> g(storeLock);
    auto it = store().find(key_);
    if (it != store().end()) {
        keys_ = it->second.keys;
        // Taking the entry out means a second run at the same time finds none and makes its own
        // key exchange, so no cookie is sent twice.
        cookies_ = std::move(it->second.cookies);
        ntpHost_ = it->second.ntpHost;
        ntpPort_ = it->second.ntpPort;
        haveKeys_ = true;
        // The map's copy of the keys is wiped before erase frees its memory.
        OPENSSL_cleanse(&it->second.keys, sizeof it->second.keys);
        store().erase(it);
    }
    return true;
}

bool NtsQuery::keyExchange(Socket s) {
    // Dropping the old state first means that a failed exchange leaves haveKeys_ false, whatever
    // was written to keys_ by then.
    forgetKeys();
    NtsKeReply reply;
    uint32_t start = tickCount();
    NtsKeStatus status = ntsKeyExchange(s, host_.c_str(), &reply, &keys_);
    // Unsigned subtraction stays right when the tick count wraps. Failed exchanges are timed and
    // counted too.
    lastKeyExchangeMs.store(tickCount() - start);
    keyExchanges.fetch_add(1);
    switch (status) {
        case NtsKeStatus::Ok: break;
        case NtsKeStatus::Untrusted: result_ = NtsUntrusted; return false;
        case NtsKeStatus::NameMismatch: result_ = NtsNameMismatch; return false;
        case NtsKeStatus::Refused: result_ = NtsRefused; return false;
        case NtsKeStatus::Ended: result_ = NtsEnded; return false;
    }
    cookies_ = std::move(reply.cookies);
    ntpHost_ = reply.server;
    // Port 0 means the server named none. An empty ntpHost_ likewise makes ntpHost() fall back to
    // the key exchange host.
    ntpPort_ = reply.port ? reply.port : NtsNtpPort;
    haveKeys_ = true;
    return true;
}

// Clears kissed_ as well, so read kissed() before calling this; dropped_ and result_ are kept.
void NtsQuery::forgetKeys() {
    haveKeys_ = false;
    kissed_ = false;
    cookies_.clear();
    ntpHost_.clear();
    ntpPort_ = NtsNtpPort;
    OPENSSL_cleanse(&keys_, sizeof keys_);
}

size_t NtsQuery::buildRequest(uint8_t* out, size_t cap) {
    if (!haveKeys_ || cookies_.empty()) return 0;
    NtsCookie cookie = std::move(cookies_.front());
    // The cookie is gone even if building fails or no reply comes. A reply brings one cookie for
    // the one spent and one for each placeholder: with 3 left here, NtsMaxCookies - 4 placeholders
    // restore the full set.
    cookies_.erase(cookies_.begin());
    // Enough placeholders to be back at a full set once the reply is in.
    int placeholders = std::max(0, NtsMaxCookies - 1 - int(cookies_.size()));
    uint8_t nonce[NtsNonceSize];
    // uid_ is a member because takeReply compares the reply with it; a new request therefore makes
    // late replies to the previous one fail.
    if (RAND_bytes(uid_, sizeof uid_) != 1 || RAND_bytes(nonce, sizeof nonce) != 1) return 0;
    // The mask clears the three version bits and keeps the leap and mode bits: 0x1b becomes 0x23.
    // This must precede the sealing, which covers the header.
    out[0] = uint8_t((out[0] & 0xc7) | 4 << 3);  // NTPv4
    // ntsBuildRequest copies the header into out with memcpy, which must not overlap, hence the
    // separate copy.
    uint8_t header[HeaderSize];
    memcpy(header, out, HeaderSize);
    return ntsBuildRequest(header, uid_, cookie, placeholders, keys_.c2s, nonce, out, cap);
}

NtsReplyRead NtsQuery::takeReply(const uint8_t* reply, size_t size) {
    if (!haveKeys_) return NtsReplyRead::NotAuthentic;
    // A reply that is not authentic leaves keys and cookies as they were, so the caller can go on
    // waiting for the real one.
    NtsReplyRead read = readNtsReply(reply, size, uid_, keys_.s2c, &cookies_);
    if (read == NtsReplyRead::Kiss) kissed_ = true;
    if (read == NtsReplyRead::NotAuthentic) ++dropped_;
    return read;
}

int ntsKeyExchangeCount() { return keyExchanges.load(); }
uint32_t ntsLastKeyExchangeMs() { return lastKeyExchangeMs.load(); }

void ntsTrimCookies(const char* entry, size_t keep) {
    std::lock_guard<std::mutex> g(storeLock);
    auto it = store().find(storeKey(entry));
    if (it == store().end()) return;
    // Only ever shrinks: resize on a shorter list would append empty cookies.
    if (it->second.cookies.size() > keep) it->second.cookies.resize(keep);
    if (it->second.cookies.empty()) store().erase(it);
}

size_t ntsCookiesHeld(const char* entry) {
    std::lock_guard<std::mutex> g(storeLock);
    auto it = store().find(storeKey(entry));
    // Cookies that a running NtsQuery has taken out are not counted until its destructor returns
    // them.
    return it == store().end() ? 0 : it->second.cookies.size();
}
