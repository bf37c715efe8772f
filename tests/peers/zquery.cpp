// zquery: runs the program's own time query against one server and prints
// what it measured, for the peer tests and the accuracy benchmark.
//   zquery --protocol sntp|time --server 127.0.0.1|::1|NAME|nts://NAME [--port N] [--count K] [--treat-as public]
//          [--keys fresh]
// "--keys fresh": an NTS server's cookies are dropped before each query, so each makes a key exchange.
// A dotted quad goes as Manual A (no look-up); anything else as a list entry.
// "--treat-as public" makes the server count as a public one (one SNTP
// exchange, no burst), as the benchmark's one-exchange path.
// One line per query; exit 0 when every query succeeded, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/clock.h"
#include "platform/net.h"
#include "process/zcheck.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "sync/controller.h"
#include "sync/nts.h"
#include "sync/query.h"
#include "sync/sntp.h"
#include "sync/sync_context.h"

namespace {
int usage() {
    fprintf(stderr, "usage: zquery --protocol sntp|time --server ADDRESS [--port N] [--count K]"
                    " [--treat-as public] [--keys fresh]\n");
    return 2;
}

bool publicServer(const NetAddress&) { return false; }
bool freshKeys = false;
}  // namespace

int main(int argc, char** argv) {
    const char* protocol = nullptr;
    const char* server = nullptr;
    long port = 0, count = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--protocol")) protocol = argv[i + 1];
        else if (!strcmp(argv[i], "--server")) server = argv[i + 1];
        else if (!strcmp(argv[i], "--port")) port = strtol(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--count")) count = strtol(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--treat-as") && !strcmp(argv[i + 1], "public")) localAddressRule = publicServer;
        else if (!strcmp(argv[i], "--keys") && !strcmp(argv[i + 1], "fresh")) freshKeys = true;
        else return usage();
    }
    if (argc % 2 == 0 || !protocol || !server || strlen(server) >= sizeof settings.manualA || port < 0 ||
        port > 65535 || count < 1 || count > 100000)
        return usage();
    bool sntp = !strcmp(protocol, "sntp");
    if (!sntp && strcmp(protocol, "time")) return usage();
    if (port) timeProtocolPort = sntpPort = uint16_t(port);

    // Manual A: the IPv4 address as given, no look-up; IPv6 and names as a
    // list entry is resolved.
    bool manual = netInetAddr(server) != AddressNone;
    settings.serverSource = manual ? 1 : 0;
    memset(settings.manualA, 0, sizeof settings.manualA);
    if (manual) strcpy(settings.manualA, server);
    else snprintf(syncContext.serverName, sizeof syncContext.serverName, "%s", server);
    settings.rangeEnabled = 0;
    settings.protocol = sntp ? 1 : 0;
    settings.syncTimeout = 5;
    settings.timeServerEnabled = 0;

    bool allOk = true;
    for (long i = 0; i < count; ++i) {
        // An NTS server's cookies dropped: every query makes a key exchange.
        if (freshKeys) ntsTrimCookies(server, 0);
        int exchanges = ntsKeyExchangeCount();
        if (!checkQuery(settings.syncTimeout)) {
            printf("result=failed nts=%d\n", int(syncContext.ntsResult.load()));
            allOk = false;
            continue;
        }
        SyncContext& c = syncContext;
        uint32_t seconds = c.serverSeconds.load();
        double offset;
        if (sntp) {
            offset = double(c.clockOffset.load()) / 429.0 / double(TicksPerSecond);
        } else {
            // The local clock at the moment the reply arrived.
            uint64_t atReply = clockNow() - uint64_t(tickCount() - c.replyTick.load()) * 10000;
            offset = (double(serverSecondsToFileTime(seconds, atReply)) - double(atReply)) / double(TicksPerSecond);
        }
        printf("result=ok server_seconds=%u offset_s=%+.7f round_trip_ms=%u", seconds, offset, c.roundTripMs.load());
        if (c.ntsResult.load() == NtsAuthenticated) printf(" nts=authenticated");
        if (ntsKeyExchangeCount() != exchanges) printf(" ke_ms=%u", ntsLastKeyExchangeMs());
        printf("\n");
    }
    fflush(stdout);
    return allOk ? 0 : 1;
}
