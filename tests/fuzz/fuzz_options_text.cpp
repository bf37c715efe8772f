// Fuzz target for the texts the Options sheet reads: the number edits as the
// user types them and the dotted quads of the manual servers (which come from
// the settings file as well); the input, up to its first NUL, is the text.
#include <string>
#include "fuzz_support.h"
#include "storage/options_rules.h"

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const char* t = text.c_str();

    for (bool allowSign : {false, true}) {
        EditNumber n = readEditNumber(t, allowSign);
        // Saturated beyond 32 bits, either way; no sign unless asked for.
        FUZZ_CHECK(n.value <= (int64_t(1) << 33) && n.value >= -(int64_t(1) << 33));
        if (!n.valid) FUZZ_CHECK(n.value == 0);
        if (!allowSign) FUZZ_CHECK(n.value >= 0);
        if (n.valid) FUZZ_CHECK(text.find_first_of("0123456789") != std::string::npos);
    }
    uint32_t count = autoCountFromText(t), timeout = syncTimeoutFromText(t), amount = offsetAmountFromText(t);
    FUZZ_CHECK(count >= 1 && count <= 99);
    FUZZ_CHECK(timeout >= 5 && timeout <= 99);
    FUZZ_CHECK(amount <= 99);

    // A dotted quad shows as four numbers, and those numbers give the text back.
    uint8_t fields[4] = {1, 2, 3, 4};
    if (parseDottedQuad(t, fields)) {
        char again[16];
        formatDottedQuad(fields, again);
        uint8_t reread[4];
        FUZZ_CHECK(parseDottedQuad(again, reread));
        FUZZ_CHECK(memcmp(fields, reread, 4) == 0);
        // Leading zeros are the only difference the text may have.
        size_t digits = 0;
        for (char c : text) digits += isDigit(c);
        FUZZ_CHECK(strlen(again) <= text.size() && digits <= 12);
    }
    // Any four numbers make a text that reads back as them.
    if (size >= 4) {
        char quad[16];
        memset(quad, 'x', sizeof quad);
        formatDottedQuad(data, quad);
        FUZZ_CHECK(memchr(quad, 0, sizeof quad) != nullptr);
        uint8_t back[4];
        FUZZ_CHECK(parseDottedQuad(quad, back) && memcmp(back, data, 4) == 0);
    }
    return 0;
}
