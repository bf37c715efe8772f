// Fuzz target for the extension fields of NTS replies: any datagram, read
// against our identifier and key; only a reply sealed with the key may be
// taken, and it never brings more cookies than a full set.
#include "fuzz_support.h"
#include "sync/aes_siv.h"
#include "sync/nts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses how many cookies are held already.
    size_t held = data[0] % (NtsMaxCookies + 1);
    std::vector<uint8_t> reply(data + 1, data + size);
    uint8_t uid[NtsUniqueIdSize], key[AesSivKeySize];
    memset(uid, 0x11, sizeof uid);
    for (size_t i = 0; i < sizeof key; ++i) key[i] = uint8_t(0x80 + i);
    std::vector<NtsCookie> cookies(held, NtsCookie(4, 0));
    NtsReplyRead read = readNtsReply(reply.data(), reply.size(), uid, key, &cookies);
    FUZZ_CHECK(cookies.size() <= size_t(NtsMaxCookies));
    if (read != NtsReplyRead::Authentic) FUZZ_CHECK(cookies.size() == held);
    if (read == NtsReplyRead::Kiss) FUZZ_CHECK(reply.size() >= 48 && reply[1] == 0 && !memcmp(&reply[12], "NTSN", 4));
    return 0;
}
