// AES-SIV (RFC 5297 §2.4 S2V, §2.6/2.7 encryption and decryption) over
// OpenSSL's CMAC and AES-128-CTR.
#include "sync/aes_siv.h"
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <cstring>
#include <memory>

namespace {
constexpr size_t Block = 16;

struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// CMAC-AES-128 under one key, reused for every input of S2V.
class Cmac {
public:
    explicit Cmac(const uint8_t key[Block]) {
        mac_.reset(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
        if (!mac_) return;
        ctx_.reset(EVP_MAC_CTX_new(mac_.get()));
        if (!ctx_) return;
        char cipher[] = "AES-128-CBC";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                               OSSL_PARAM_construct_end()};
        ok_ = EVP_MAC_init(ctx_.get(), key, Block, params) == 1;
    }
    bool ok() const { return ok_; }
    // out = CMAC(a || b): the final block of S2V is its last input with D
    // folded into its end, passed here in two pieces.
    bool run(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, uint8_t out[Block]) {
        size_t outSize = 0;
        return ok_ && EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) == 1 &&
               EVP_MAC_update(ctx_.get(), a, aSize) == 1 && EVP_MAC_update(ctx_.get(), b, bSize) == 1 &&
               EVP_MAC_final(ctx_.get(), out, &outSize, Block) == 1 && outSize == Block;
    }

private:
    std::unique_ptr<EVP_MAC, MacFree> mac_;
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx_;
    bool ok_ = false;
};

// Doubling in GF(2^128), as CMAC's subkeys: shift left, fold in 0x87.
void dbl(uint8_t d[Block]) {
    uint8_t carry = d[0] >> 7;
    for (size_t i = 0; i + 1 < Block; ++i) d[i] = uint8_t(d[i] << 1 | d[i + 1] >> 7);
    d[Block - 1] = uint8_t(d[Block - 1] << 1 ^ (carry ? 0x87 : 0));
}

void xorInto(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] ^= s[i];
}

// S2V over the headers and the plaintext (always the last input, even empty).
bool s2v(const uint8_t k1[Block], const AesSivPart* headers, int count, const uint8_t* plain, size_t size,
         uint8_t v[Block]) {
    Cmac cmac(k1);
    uint8_t d[Block] = {}, t[Block];
    if (!cmac.run(d, Block, nullptr, 0, d)) return false;
    for (int i = 0; i < count; ++i) {
        if (!cmac.run(headers[i].data, headers[i].size, nullptr, 0, t)) return false;
        dbl(d);
        xorInto(d, t, Block);
    }
    if (size >= Block) {
        // The last 16 bytes of the plaintext xor D: CMAC over the rest, then them.
        uint8_t tail[Block];
        memcpy(tail, plain + size - Block, Block);
        xorInto(tail, d, Block);
        return cmac.run(plain, size - Block, tail, Block, v);
    }
    dbl(d);
    uint8_t padded[Block] = {};
    if (size) memcpy(padded, plain, size);
    padded[size] = 0x80;
    xorInto(d, padded, Block);
    return cmac.run(d, Block, nullptr, 0, v);
}

// AES-128-CTR from the tag with its bits 31 and 63 cleared (RFC 5297 §2.5).
bool ctr(const uint8_t k2[Block], const uint8_t v[Block], const uint8_t* in, size_t size, uint8_t* out) {
    if (size == 0) return true;
    uint8_t q[Block];
    memcpy(q, v, Block);
    q[8] &= 0x7f;
    q[12] &= 0x7f;
    std::unique_ptr<EVP_CIPHER_CTX, MacFree> ctx(EVP_CIPHER_CTX_new());
    int n = 0, last = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, k2, q) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &n, in, int(size)) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), out + n, &last) == 1 && size_t(n + last) == size;
}
}  // namespace

bool aesSivSeal(const uint8_t key[AesSivKeySize], const AesSivPart* headers, int headerCount, const uint8_t* plain,
                size_t size, uint8_t* out) {
    uint8_t v[Block];
    if (!s2v(key, headers, headerCount, plain, size, v)) return false;
    memcpy(out, v, Block);
    return ctr(key + Block, v, plain, size, out + Block);
}

bool aesSivOpen(const uint8_t key[AesSivKeySize], const AesSivPart* headers, int headerCount, const uint8_t* sealed,
                size_t size, uint8_t* plain) {
    if (size < Block) return false;
    size_t plainSize = size - Block;
    uint8_t v[Block];
    if (!ctr(key + Block, sealed, sealed + Block, plainSize, plain) ||
        !s2v(key, headers, headerCount, plain, plainSize, v) || CRYPTO_memcmp(v, sealed, Block) != 0) {
        if (plainSize) OPENSSL_cleanse(plain, plainSize);
        return false;
    }
    return true;
}
