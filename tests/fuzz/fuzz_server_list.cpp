// Fuzz target for the server list: the input is a whole ServFile.txt, read in
// fill mode into a combo box and in fetch mode entry by entry; both must agree.
#include "fuzz_support.h"
#include "platform/net.h"
#include "platform/posix/recording_combo.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "sync/sync_context.h"

namespace {
constexpr Window ListWindow = 0x5E5E;
// Fetching re-reads the file each time; these many entries from the front
// (and the last one) are enough to compare the two modes.
constexpr int EntriesFetched = 12;

// An entry as the combo box holds it: the line up to any NUL it carries, so
// only the upper bound of the line's length shows here.
void checkEntry(const std::string& entry) {
    FUZZ_CHECK(entry.size() <= TextSize - 1);
    FUZZ_CHECK(entry.find_first_of("#\r\n") == std::string::npos);
    // The host the query resolves: the entry, or an IPv6 literal out of its
    // brackets; never a bracket left, never longer than the entry.
    char host[TextSize];
    memset(host, 'x', sizeof host);
    if (listEntryHost(entry.c_str(), host, sizeof host)) {
        size_t length = strlen(host);
        FUZZ_CHECK(length == entry.size() || length + 2 == entry.size());
        FUZZ_CHECK(strpbrk(host, "[]") == nullptr);
        FUZZ_CHECK(length == entry.size() ? entry == host : entry == "[" + std::string(host) + "]");
    } else {
        FUZZ_CHECK(entry.find_first_of("[]") != std::string::npos);
    }
}

void checkFetch(int entry, const std::string& expected) {
    char out[TextSize];
    memset(out, 'x', sizeof out);
    FUZZ_CHECK(readServerList(entry, out));
    FUZZ_CHECK(memchr(out, 0, sizeof out) != nullptr);
    FUZZ_CHECK(expected == out);
}

void checkNoEntry(int entry) {
    char out[TextSize];
    memset(out, 'x', sizeof out);
    FUZZ_CHECK(!readServerList(entry, out));
    for (char c : out) FUZZ_CHECK(c == 'x');  // left as it was
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz::scratchFolder();
    fuzz::writeWholeFile(folder + "ServFile.txt", data, size);
    recording::clearCombos();

    int n = fillServerList(ListWindow, ServerComboId);
    std::vector<std::string> items = recording::combo(ListWindow, ServerComboId).items;
    FUZZ_CHECK(n >= 0 && size_t(n) == items.size());
    for (const std::string& item : items) checkEntry(item);

    for (int k = 1; k <= n && k <= EntriesFetched; ++k) checkFetch(k, items[size_t(k - 1)]);
    if (n > EntriesFetched) checkFetch(n, items.back());
    checkNoEntry(n + 1);
    checkNoEntry(0);
    checkNoEntry(-1);

    // The Options sheet's refresh: the same entries, and Manual A when there are none.
    memset(&settings, 0, sizeof settings);
    settings.serverIndex = size ? data[0] % 8 : 0;
    serverListUnusable = 0;
    FUZZ_CHECK(refreshServerCombo(ListWindow) == n);
    recording::Combo combo = recording::combo(ListWindow, ServerComboId);
    FUZZ_CHECK(combo.items == items);
    FUZZ_CHECK(serverListUnusable.load() == (n == 0 ? 1u : 0u));
    FUZZ_CHECK(settings.serverSource == (n == 0 ? 1u : 0u));
    FUZZ_CHECK(combo.selection == (settings.serverIndex < n ? settings.serverIndex : -1));
    return 0;
}
