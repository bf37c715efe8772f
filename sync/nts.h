// NTS-protected time exchanges (RFC 8915 §5): the extension fields of requests
// and replies as plain functions, the keys and cookies of each NTS server kept
// for the process, and NtsQuery, through which the query protects one run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "sync/aes_siv.h"
#include "sync/nts_ke.h"

// Extension field types.
inline constexpr uint16_t EfUniqueId = 0x0104, EfCookie = 0x0204, EfCookiePlaceholder = 0x0304,
                          EfAuthenticator = 0x0404;
inline constexpr size_t NtsUniqueIdSize = 32, NtsNonceSize = 16;
// Room for any request we send or reply we read.
inline constexpr size_t NtsMaxPacket = 2048;

using NtsCookie = std::vector<uint8_t>;

// A request: the 48-byte header, the unique identifier, the cookie, that
// many placeholders of the cookie's size, and the authenticator sealing all
// of it (an empty plaintext) under the client-to-server key with nonce.
// Returns its size, 0 when it does not fit into cap.
size_t ntsBuildRequest(const uint8_t header[48], const uint8_t uid[NtsUniqueIdSize], const NtsCookie& cookie,
                       int placeholders, const uint8_t c2s[AesSivKeySize], const uint8_t nonce[NtsNonceSize],
                       uint8_t* out, size_t cap);

enum class NtsReplyRead {
    Authentic,    // our identifier, and the authenticator checks: cookies taken
    Kiss,         // an NTSN kiss (unauthenticated) echoing our identifier
    NotAuthentic, // anything else: dropped as if it never came
};
// Reads a reply of size bytes: its fields before the authenticator must hold
// our unique identifier once, the authenticator must check with s2c over all
// that precedes it; the new cookies inside it are added to cookies (at most
// NtsMaxCookies held). Fields after the authenticator are not authenticated
// and are ignored.
NtsReplyRead readNtsReply(const uint8_t* reply, size_t size, const uint8_t uid[NtsUniqueIdSize],
                          const uint8_t s2c[AesSivKeySize], std::vector<NtsCookie>* cookies);

// "nts://host" or "nts://host:port" (an IPv6 literal in brackets): true for
// every entry that asks for NTS (the prefix, in any case), with the host
// (brackets taken off) and the key exchange port (4460 when none is given);
// host is empty when the rest is no host and port, so such an entry fails
// rather than being asked without NTS.
bool parseNtsEntry(const char* entry, std::string* host, uint16_t* port);

// How an NTS run ended, in SyncContext::ntsResult.
enum NtsResult : int32_t {
    NtsNone = 0,            // not an NTS run
    NtsAuthenticated = 1,   // the time came from an authenticated reply
    NtsUntrusted = 2,       // the certificate is not trusted
    NtsNameMismatch = 3,    // the certificate is for another name
    NtsRefused = 4,         // the key exchange was refused
    NtsEnded = 5,           // the key exchange ended early
    NtsNoAuthentic = 6,     // no reply passed authentication
};

// The status and log text of a failed NTS run ("" for a result that is no
// NTS failure), followed by the server's name; and the mark of an
// authenticated result.
const char* ntsFailureText(int32_t result);
const char* ntsAuthenticatedMark();

// One run's NTS side. open() takes the server's keys and cookies out of the
// process-wide store (one run uses them at a time); the destructor puts what
// is left back. Each cookie is spent once.
class NtsQuery {
public:
    NtsQuery() = default;
    NtsQuery(const NtsQuery&) = delete;
    NtsQuery& operator=(const NtsQuery&) = delete;
    ~NtsQuery();
    bool open(const char* entry);  // false: not an NTS entry
    bool needsKeyExchange() const { return !haveKeys_ || cookies_.empty(); }
    const char* keHost() const { return host_.c_str(); }
    uint16_t kePort() const { return kePort_; }
    // The key exchange over s, connected to keHost:kePort; false on failure (result() says why).
    bool keyExchange(Socket s);
    const char* ntpHost() const { return ntpHost_.empty() ? host_.c_str() : ntpHost_.c_str(); }
    uint16_t ntpPort() const { return ntpPort_; }
    // A protected request for the header in out[0..48): the whole packet's
    // size, 0 when no cookie is left. Spends a cookie, asks for enough back.
    size_t buildRequest(uint8_t* out, size_t cap);
    // The reply to the last request: authentic, an NTSN kiss, or to be dropped.
    NtsReplyRead takeReply(const uint8_t* reply, size_t size);
    // After an NTSN kiss: keys and cookies dropped, a new key exchange next.
    void forgetKeys();
    bool kissed() const { return kissed_; }
    int dropped() const { return dropped_; }  // replies that failed authentication
    int32_t result() const { return result_; }
    void setResult(int32_t r) { result_ = r; }

private:
    std::string key_, host_, ntpHost_;
    uint16_t kePort_ = NtsKePort, ntpPort_ = NtsNtpPort;
    bool haveKeys_ = false, opened_ = false, kissed_ = false;
    NtsKeys keys_{};
    std::vector<NtsCookie> cookies_;
    uint8_t uid_[NtsUniqueIdSize] = {};
    int32_t result_ = NtsNone;
    int dropped_ = 0;
};

// For tests: the number of key exchanges this process made, and the cookies
// held for an entry's server dropped down to keep.
int ntsKeyExchangeCount();
uint32_t ntsLastKeyExchangeMs();  // how long the last one took (for the benchmark)
void ntsTrimCookies(const char* entry, size_t keep);
size_t ntsCookiesHeld(const char* entry);
