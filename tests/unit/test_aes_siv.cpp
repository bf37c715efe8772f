// AEAD_AES_SIV_CMAC_256 against RFC 5297's vectors (A.1 deterministic, A.2
// with two headers and a nonce) and vectors of the empty plaintext, which is
// what every NTS request seals; and the tag refusing any changed byte.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "sync/aes_siv.h"

namespace {
std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        if (text[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct Vector {
    const char* name;
    const char* key;
    std::vector<const char*> headers;
    const char* plain;
    const char* sealed;  // tag, then ciphertext
};

const Vector Vectors[] = {
    {"rfc5297-a1", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     {"101112131415161718191a1b1c1d1e1f2021222324252627"}, "112233445566778899aabbccddee",
     "85632d07c6e8f37f950acd320a2ecc93 40c02b9690c4dc04daef7f6afe5c"},
    {"rfc5297-a2", "7f7e7d7c7b7a79787776757473727170 404142434445464748494a4b4c4d4e4f",
     {"00112233445566778899aabbccddeeffdeaddadadeaddadaffeeddccbbaa99887766554433221100",
      "102030405060708090a0", "09f911029d74e35bd84156c5635688c0"},
     "7468697320697320736f6d6520706c61696e7465787420746f20656e6372797074207573696e67205349562d414553",
     "7bdb6e3b432667eb06f4d14bff2fbd0f cb900f2fddbe404326601965c889bf17dba77ceb094fa663b7a3f748ba8af829"
     "ea64ad544a272e9c485b62a3fd5c0d"},
    // The empty plaintext (a tag alone), with empty and with real associated data.
    {"empty-plain", "0123456789abcdeff0123456789abcde ef0123456789abcddef0123456789abc",
     {"", "101112131415161718191a1b1c1d1e1f"}, "", "223eb594e0e0254b00258e219a1ca421"},
    {"empty-plain-with-ad", "0123456789abcdeff0123456789abcde ef0123456789abcddef0123456789abc",
     {"4c9d4fcaed8ae2baad3f3ea6e93c8c8b", "101112131415161718191a1b1c1d1e1f"}, "",
     "d7201989c6dbc6d661fc62bc865eeeef"},
    // Plaintext of one block exactly, and of less than one (both endings of S2V).
    {"one-block", "0123456789abcdeff0123456789abcde ef0123456789abcddef0123456789abc",
     {"", "101112131415161718191a1b1c1d1e1f"}, "4c9d4fcaed8ae2baad3f3ea6e93c8c8b",
     "b6c160e9c2fd2ae8dec5368b2a33ede114ffb397345ccbe44aa4deacd9369046"},
    {"short-parts", "0123456789abcdeff0123456789abcde ef0123456789abcddef0123456789abc",
     {"4c9d4fcaed8ae2baad3f3ea6e93c8c", "101112131415161718191a1b1c1d1e"}, "ba997931237e3c53587ed49302abe4",
     "038c4151ba7a8f776e563199420bc703e76c67c9dab70d5b4406265ad0d23b"},
};
}  // namespace

TEST(AesSiv, SealsAndOpensTheVectors) {
    for (const Vector& v : Vectors) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> key = unhex(v.key), plain = unhex(v.plain), sealed = unhex(v.sealed);
        ASSERT_EQ(key.size(), AesSivKeySize);
        std::vector<std::vector<uint8_t>> headerBytes;
        for (const char* h : v.headers) headerBytes.push_back(unhex(h));
        std::vector<AesSivPart> headers;
        for (auto& h : headerBytes) headers.push_back({h.data(), h.size()});

        std::vector<uint8_t> out(AesSivTagSize + plain.size());
        ASSERT_TRUE(aesSivSeal(key.data(), headers.data(), int(headers.size()), plain.data(), plain.size(), out.data()));
        EXPECT_EQ(out, sealed);

        std::vector<uint8_t> opened(plain.size() + 1, 0xee);
        ASSERT_TRUE(aesSivOpen(key.data(), headers.data(), int(headers.size()), sealed.data(), sealed.size(),
                               opened.data()));
        opened.pop_back();
        EXPECT_EQ(opened, plain);

        // Any flipped bit of the tag, the ciphertext or a header fails the check.
        for (size_t i = 0; i < sealed.size(); ++i) {
            std::vector<uint8_t> bad = sealed;
            bad[i] ^= 0x01;
            EXPECT_FALSE(aesSivOpen(key.data(), headers.data(), int(headers.size()), bad.data(), bad.size(),
                                    opened.data()))
                << "byte " << i;
        }
        for (auto& h : headerBytes) {
            if (h.empty()) continue;
            h.back() ^= 0x80;
            headers.clear();
            for (auto& g : headerBytes) headers.push_back({g.data(), g.size()});
            EXPECT_FALSE(aesSivOpen(key.data(), headers.data(), int(headers.size()), sealed.data(), sealed.size(),
                                    opened.data()));
            h.back() ^= 0x80;
        }
    }
}

TEST(AesSiv, RefusesWhatIsShorterThanATag) {
    uint8_t key[AesSivKeySize] = {}, sealed[AesSivTagSize] = {}, plain[1];
    EXPECT_FALSE(aesSivOpen(key, nullptr, 0, sealed, AesSivTagSize - 1, plain));
    EXPECT_FALSE(aesSivOpen(key, nullptr, 0, sealed, 0, plain));
}
