// NTS key exchange (NTS-KE, TCP 4460): TLS 1.3 with ALPN "ntske/1", the
// records that negotiate NTPv4 and AEAD_AES_SIV_CMAC_256 and bring the
// cookies, and the two keys taken from the TLS exporter. The records are
// plain functions over bytes; ntsKeyExchange runs them over a connected socket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "platform/net.h"
#include "sync/aes_siv.h"

inline constexpr uint16_t NtsKePort = 4460;
inline constexpr uint16_t NtsNtpPort = 123;

// Record types; the high bit of the type word is the critical bit.
enum NtsKeRecord : uint16_t {
    KeEndOfMessage = 0,
    KeNextProtocol = 1,
    KeError = 2,
    KeWarning = 3,
    KeAead = 4,
    KeNewCookie = 5,
    KeServer = 6,
    KePort = 7,
};
inline constexpr uint16_t KeCritical = 0x8000;
inline constexpr uint16_t NtsProtocolNtpV4 = 0;
inline constexpr uint16_t NtsAeadSivCmac256 = 15;

// The most cookies a client keeps, and the largest one it takes.
inline constexpr int NtsMaxCookies = 8;
inline constexpr size_t NtsMaxCookieSize = 1024;
// The most a server's reply may take, in bytes.
inline constexpr size_t NtsKeMaxReply = 65536;

// The client's request: NTPv4 and AEAD 15, both critical, then the end.
std::vector<uint8_t> ntsKeRequest();

// What a server's records said.
struct NtsKeReply {
    bool ntpV4 = false;    // Next Protocol: NTPv4
    bool sivCmac = false;  // AEAD: 15
    int error = -1;        // the Error record's code, when one came
    int warning = -1;      // the last Warning record's code
    std::vector<std::vector<uint8_t>> cookies;  // at most NtsMaxCookies, the rest dropped
    std::string server;    // the Server record (empty: the NTS-KE server itself)
    uint16_t port = 0;     // the Port record (0: none, 123)
};
enum class NtsKeRead {
    Complete,    // ended by End of Message, with NTPv4, AEAD 15 and a cookie
    Incomplete,  // well formed so far, the end not yet seen
    Refused,     // an Error record, or NTPv4, AEAD 15 or a cookie not granted
    Malformed,   // a record of the wrong size or without its critical bit, an
                 // unknown critical record, a repeat, a bad server name, too long
};
// Reads the records in data[0..size) (all bytes the server sent so far).
NtsKeRead readNtsKeRecords(const uint8_t* data, size_t size, NtsKeReply* out);

// The exporter's context for one direction (RFC 8915 §5.1): the protocol
// (NTPv4), the AEAD (15) and 0 for client-to-server, 1 for server-to-client.
inline constexpr char NtsExporterLabel[] = "EXPORTER-network-time-security";
void ntsExporterContext(bool serverToClient, uint8_t out[5]);

// How a key exchange ended.
enum class NtsKeStatus {
    Ok,
    Untrusted,     // the certificate chain does not end in a trust anchor
    NameMismatch,  // the certificate is not for the host name
    Refused,       // TLS refused (no TLS 1.3, no "ntske/1"), or the records refused
    Ended,         // the connection ended before the records did, or they were malformed
};
struct NtsKeys {
    uint8_t c2s[AesSivKeySize], s2c[AesSivKeySize];
};
// TLS 1.3 over the connected socket s with host (its name, or its address
// literal) checked against the certificate; trust anchors: the system's
// and the PEM certificates of NtsTrust.pem in the data folder. The socket
// stays the caller's. Keys and cookies only in memory.
NtsKeStatus ntsKeyExchange(Socket s, const char* host, NtsKeReply* reply, NtsKeys* keys);
