// AEAD_AES_SIV_CMAC_256 (RFC 5297): the AEAD that NTS protects time packets
// with. Its own S2V over OpenSSL's CMAC and AES-CTR, since OpenSSL's SIV mode
// gives no tag for an empty plaintext, which is what an NTS request carries.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t AesSivKeySize = 32;  // K1 (CMAC) then K2 (CTR), 128 bits each
inline constexpr size_t AesSivTagSize = 16;  // the synthetic IV that leads the ciphertext

// One input of S2V: associated data, a nonce, or the plaintext.
struct AesSivPart {
    const uint8_t* data;
    size_t size;
};

// Seals plain under key with the headers (associated data, then the nonce
// when there is one) taken in order: out gets the 16-byte tag and then the
// ciphertext (AesSivTagSize + size bytes). False only when OpenSSL fails.
bool aesSivSeal(const uint8_t key[AesSivKeySize], const AesSivPart* headers, int headerCount, const uint8_t* plain,
                size_t size, uint8_t* out);
// Opens sealed (tag and ciphertext, size bytes, at least the tag): plain gets
// size - 16 bytes. False when the tag does not check (plain is then zeroed) or
// sealed is shorter than a tag.
bool aesSivOpen(const uint8_t key[AesSivKeySize], const AesSivPart* headers, int headerCount, const uint8_t* sealed,
                size_t size, uint8_t* plain);
