// Fuzz target for the records of an NTS-KE server's reply: any bytes, read
// whole and in every prefix, never past their end, and what a complete reply
// gives stays within its limits.
#include "fuzz_support.h"
#include "sync/nts_ke.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so any read past the end is seen.
    std::vector<uint8_t> bytes(data, data + size);
    NtsKeReply reply;
    NtsKeRead whole = readNtsKeRecords(bytes.data(), bytes.size(), &reply);
    if (whole == NtsKeRead::Complete) {
        FUZZ_CHECK(reply.ntpV4 && reply.sivCmac && reply.error < 0);
        FUZZ_CHECK(!reply.cookies.empty() && reply.cookies.size() <= size_t(NtsMaxCookies));
        for (const auto& c : reply.cookies) FUZZ_CHECK(!c.empty() && c.size() <= NtsMaxCookieSize);
        FUZZ_CHECK(reply.server.size() <= 253);
        // The reply ends at its End of Message: no prefix of it is complete.
        for (size_t n = 0; n < size; ++n) {
            std::vector<uint8_t> prefix(data, data + n);
            FUZZ_CHECK(readNtsKeRecords(prefix.data(), n, &reply) != NtsKeRead::Complete);
        }
    }
    return 0;
}
