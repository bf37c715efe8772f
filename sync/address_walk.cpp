// The address walk: staggered tries of a name's addresses, both families
// interleaved, every try open until one wins or the time is up.
#include "sync/address_walk.h"
#include <algorithm>
#include "platform/clock.h"

namespace {
// The longest single wait: an abort is seen within it.
constexpr uint32_t SliceMs = 50;
}  // namespace

int walkOrder(const NetAddress* addresses, int count, NetAddress* ordered) {
    count = std::min(count, WalkAddressesMax);
    if (count <= 0) return 0;
    const NetFamily first = addresses[0].family;
    int same = 0, other = 0, n = 0;
    auto nextOf = [&](bool firstFamily, int& at) {
        while (at < count && (addresses[at].family == first) != firstFamily) ++at;
        return at < count;
    };
    for (bool turn = true; n < count; turn = !turn) {
        int& at = turn ? same : other;
        if (nextOf(turn, at)) {
            ordered[n++] = addresses[at++];
        } else if (nextOf(!turn, turn ? other : same)) {
            int& rest = turn ? other : same;
            ordered[n++] = addresses[rest++];
        }
    }
    return n;
}

int walkAddresses(const NetAddress* addresses, int count, AddressTry& tries, bool (*stopped)(), uint32_t limitMs,
                  Socket* winner, uint32_t staggerMs) {
    count = std::min(count, WalkAddressesMax);
    Socket sockets[WalkAddressesMax];
    int index[WalkAddressesMax];
    bool toWrite[WalkAddressesMax];
    int open = 0, next = 0;
    uint32_t elapsed = 0, sinceStart = 0;
    // The next address that can be asked at all; one that fails at once
    // passes straight on to the one after it.
    auto startNext = [&] {
        while (next < count) {
            int i = next++;
            Socket s = tries.begin(i, addresses[i]);
            if (s == InvalidSocket) continue;
            sockets[open] = s;
            index[open++] = i;
            sinceStart = 0;
            return;
        }
    };
    auto drop = [&](int k) {
        netClose(sockets[k]);
        for (int j = k + 1; j < open; ++j) {
            sockets[j - 1] = sockets[j];
            index[j - 1] = index[j];
        }
        --open;
    };
    startNext();
    for (;;) {
        if (stopped() || elapsed >= limitMs || (open == 0 && next >= count)) {
            while (open > 0) drop(open - 1);
            return -1;
        }
        if (open == 0) {
            startNext();
            continue;
        }
        uint32_t wait = std::min(SliceMs, limitMs - elapsed);
        if (next < count) wait = std::min(wait, staggerMs > sinceStart ? staggerMs - sinceStart : 0u);
        for (int k = 0; k < open; ++k) toWrite[k] = tries.waitsToWrite(index[k]);
        uint32_t waited = 0;
        int k = netWaitAny(sockets, toWrite, open, wait, &waited);
        // Read before anything else: a reply's T4 is when it was seen, not
        // after the read that follows (a wineserver round trip under Wine).
        uint64_t readyAt = k >= 0 ? clockNow() : 0;
        elapsed += waited;
        sinceStart += waited;
        if (k >= 0) {
            AddressTry::Step step = tries.ready(index[k], readyAt);
            if (step == AddressTry::Step::Won) {
                Socket won = sockets[k];
                int wonIndex = index[k];
                for (int j = open - 1; j >= 0; --j)
                    if (j != k) netClose(sockets[j]);
                *winner = won;
                return wonIndex;
            }
            if (step == AddressTry::Step::Out) {
                drop(k);
                startNext();  // a failure asks the next address at once
                continue;
            }
        }
        if (next < count && sinceStart >= staggerMs) startNext();
    }
}
