// NTS-KE: the records (RFC 8915 §4) as plain functions, and the TLS 1.3
// exchange that carries them.
#include "sync/nts_ke.h"
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include "platform/files.h"
#include "platform/trust_store.h"
#include "storage/locations.h"
#include "sync/sntp.h"

namespace {
void putRecord(std::vector<uint8_t>& out, uint16_t type, const std::vector<uint16_t>& words) {
    type |= KeCritical;
    uint16_t length = uint16_t(words.size() * 2);
    out.insert(out.end(), {uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8), uint8_t(length)});
    for (uint16_t w : words) out.insert(out.end(), {uint8_t(w >> 8), uint8_t(w)});
}

// A name or address literal a server may send us to: printable ASCII, no
// spaces, as a host name or literal of either family is written.
bool plausibleHost(const uint8_t* p, size_t n) {
    if (n == 0 || n > 253) return false;
    for (size_t i = 0; i < n; ++i)
        if (p[i] <= ' ' || p[i] >= 0x7f || p[i] == '/' || p[i] == '\\') return false;
    return true;
}
}  // namespace

std::vector<uint8_t> ntsKeRequest() {
    std::vector<uint8_t> out;
    putRecord(out, KeNextProtocol, {NtsProtocolNtpV4});
    putRecord(out, KeAead, {NtsAeadSivCmac256});
    putRecord(out, KeEndOfMessage, {});
    return out;
}

NtsKeRead readNtsKeRecords(const uint8_t* data, size_t size, NtsKeReply* out) {
    *out = NtsKeReply{};
    if (size > NtsKeMaxReply) return NtsKeRead::Malformed;
    bool sawProtocol = false, sawAead = false, sawServer = false, sawPort = false;
    size_t at = 0;
    while (size - at >= 4) {
        uint16_t typeWord = readBe16(data + at), length = readBe16(data + at + 2);
        if (size - at - 4 < length) return NtsKeRead::Incomplete;
        const uint8_t* body = data + at + 4;
        at += 4 + size_t(length);
        bool critical = typeWord & KeCritical;
        uint16_t type = typeWord & ~KeCritical;
        switch (type) {
            case KeEndOfMessage:
                if (!critical || length != 0) return NtsKeRead::Malformed;
                if (at != size) return NtsKeRead::Malformed;  // nothing may follow the end
                if (out->error >= 0) return NtsKeRead::Refused;
                if (!out->ntpV4 || !out->sivCmac || out->cookies.empty()) return NtsKeRead::Refused;
                return NtsKeRead::Complete;
            case KeNextProtocol:
                // The server names the one protocol it grants; none means it refuses ours.
                if (!critical || sawProtocol || length % 2) return NtsKeRead::Malformed;
                sawProtocol = true;
                for (uint16_t i = 0; i < length; i += 2)
                    if (readBe16(body + i) == NtsProtocolNtpV4) out->ntpV4 = true;
                break;
            case KeError:
                if (!critical || length != 2) return NtsKeRead::Malformed;
                out->error = readBe16(body);
                break;
            case KeWarning:
                if (!critical || length != 2) return NtsKeRead::Malformed;
                out->warning = readBe16(body);
                break;
            case KeAead:
                if (sawAead || length % 2) return NtsKeRead::Malformed;
                sawAead = true;
                for (uint16_t i = 0; i < length; i += 2)
                    if (readBe16(body + i) == NtsAeadSivCmac256) out->sivCmac = true;
                break;
            case KeNewCookie:
                if (length == 0 || length > NtsMaxCookieSize) return NtsKeRead::Malformed;
                if (out->cookies.size() < size_t(NtsMaxCookies)) out->cookies.emplace_back(body, body + length);
                break;
            case KeServer:
                if (sawServer || !plausibleHost(body, length)) return NtsKeRead::Malformed;
                sawServer = true;
                out->server.assign(reinterpret_cast<const char*>(body), length);
                break;
            case KePort:
                if (sawPort || length != 2 || readBe16(body) == 0) return NtsKeRead::Malformed;
                sawPort = true;
                out->port = readBe16(body);
                break;
            default:
                // Unknown records are skipped unless marked as critical.
                if (critical) return NtsKeRead::Malformed;
                break;
        }
    }
    return NtsKeRead::Incomplete;
}

void ntsExporterContext(bool serverToClient, uint8_t out[5]) {
    out[0] = uint8_t(NtsProtocolNtpV4 >> 8);
    out[1] = uint8_t(NtsProtocolNtpV4);
    out[2] = uint8_t(NtsAeadSivCmac256 >> 8);
    out[3] = uint8_t(NtsAeadSivCmac256);
    out[4] = serverToClient ? 1 : 0;
}

namespace {
struct SslFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(BIO* b) const { BIO_free(b); }
};

// The user's own trust anchors: the text of NtsTrust.pem beside the settings.
std::vector<char> userTrustText() {
    std::vector<char> text;
    char path[600];
    findDataFile("NtsTrust.pem", path);
    if (!fileExists(path)) return text;
    FileHandle f = fileOpenWaiting(path, FileOpen::ReadExistingShared);
    if (f == InvalidFile) return text;
    char chunk[4096];
    for (int n; (n = fileRead(f, chunk, sizeof chunk)) > 0 && text.size() < (1u << 20);)
        text.insert(text.end(), chunk, chunk + n);
    fileClose(f);
    return text;
}

// Its PEM certificates added to store.
void addUserTrustAnchors(X509_STORE* store, const std::vector<char>& text) {
    std::unique_ptr<BIO, SslFree> bio(BIO_new_mem_buf(text.data(), int(text.size())));
    if (!bio) return;
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, x);
        X509_free(x);
    }
    ERR_clear_error();  // the end of the file reads as an error
}

// The TLS 1.3 client context with every trust anchor, made once (loading the
// system's anchors takes long) and again when NtsTrust.pem has changed.
std::shared_ptr<SSL_CTX> clientContext() {
    static std::mutex lock;
    static std::shared_ptr<SSL_CTX> made;
    static std::vector<char> madeWith;
    std::vector<char> text = userTrustText();
    std::lock_guard<std::mutex> g(lock);
    if (made && text == madeWith) return made;
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1) return nullptr;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    addSystemTrustAnchors(store);
    addUserTrustAnchors(store, text);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    made = ctx;
    madeWith = std::move(text);
    return made;
}

constexpr unsigned char Alpn[] = "\x07ntske/1";
constexpr size_t AlpnSize = sizeof Alpn - 1;

// A handshake that failed: on the certificate, on its name, or otherwise.
NtsKeStatus handshakeFailure(SSL* ssl, int result) {
    long verify = SSL_get_verify_result(ssl);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return NtsKeStatus::NameMismatch;
    if (verify != X509_V_OK) return NtsKeStatus::Untrusted;
    // A connection that ended says so; anything else (an alert: no TLS 1.3, no
    // "ntske/1"; no TLS at all) refuses.
    int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN ||
        ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return NtsKeStatus::Ended;
    return NtsKeStatus::Refused;
}
}  // namespace

NtsKeStatus ntsKeyExchange(Socket s, const char* host, NtsKeReply* reply, NtsKeys* keys) {
#ifdef SIGPIPE
    signal(SIGPIPE, SIG_IGN);  // a server that hangs up fails the write, not the process
#endif
    ERR_clear_error();
    std::shared_ptr<SSL_CTX> ctx = clientContext();
    if (!ctx) return NtsKeStatus::Refused;
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), int(s)) != 1) return NtsKeStatus::Refused;
    // The handshake's last flight and the request are small writes: none waits for an acknowledgement.
    netNoDelay(s);
    // An address literal is checked against the certificate's addresses, a name against its names.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1) {
        ERR_clear_error();
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl.get(), host) != 1 || SSL_set_tlsext_host_name(ssl.get(), host) != 1)
            return NtsKeStatus::Refused;
    }
    if (SSL_set_alpn_protos(ssl.get(), Alpn, unsigned(AlpnSize)) != 0) return NtsKeStatus::Refused;

    int result = SSL_connect(ssl.get());
    if (result != 1) return handshakeFailure(ssl.get(), result);
    const unsigned char* chosen = nullptr;
    unsigned chosenSize = 0;
    SSL_get0_alpn_selected(ssl.get(), &chosen, &chosenSize);
    if (chosenSize != AlpnSize - 1 || memcmp(chosen, Alpn + 1, chosenSize) != 0) return NtsKeStatus::Refused;

    std::vector<uint8_t> request = ntsKeRequest();
    if (SSL_write(ssl.get(), request.data(), int(request.size())) != int(request.size())) return NtsKeStatus::Ended;
    std::vector<uint8_t> got;
    uint8_t chunk[4096];
    NtsKeRead read = NtsKeRead::Incomplete;
    while (read == NtsKeRead::Incomplete) {
        int n = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (n <= 0) return NtsKeStatus::Ended;
        got.insert(got.end(), chunk, chunk + n);
        read = readNtsKeRecords(got.data(), got.size(), reply);
    }
    if (read == NtsKeRead::Refused) return NtsKeStatus::Refused;
    if (read == NtsKeRead::Malformed) return NtsKeStatus::Ended;

    uint8_t context[5];
    ntsExporterContext(false, context);
    bool exported = SSL_export_keying_material(ssl.get(), keys->c2s, AesSivKeySize, NtsExporterLabel,
                                               sizeof NtsExporterLabel - 1, context, sizeof context, 1) == 1;
    ntsExporterContext(true, context);
    exported = exported && SSL_export_keying_material(ssl.get(), keys->s2c, AesSivKeySize, NtsExporterLabel,
                                                      sizeof NtsExporterLabel - 1, context, sizeof context, 1) == 1;
    SSL_shutdown(ssl.get());
    return exported ? NtsKeStatus::Ok : NtsKeStatus::Ended;
}
