// The walk over a server name's addresses, in the manner of RFC 8305: the
// first address is asked; when it has not answered within a short wait, the
// next one (of the other family first) is asked too while the first stays
// open, and so on; the first reply that passes every check wins. The protocol
// (RFC-868, SNTP, later NTS) says what asking and a reply are; the walk only
// orders, staggers and waits.
#pragma once
#include <cstdint>
#include "platform/net.h"

// The most addresses of one name the walk asks.
inline constexpr int WalkAddressesMax = 8;
// How long an address has to answer before the next one is asked too.
inline constexpr uint32_t WalkStaggerMs = 250;

// What a protocol does with one address of the walk (index: its place in the
// walk's order).
class AddressTry {
public:
    enum class Step { Waiting, Won, Out };
    virtual ~AddressTry() = default;
    // A socket of the address's family with the exchange begun without
    // blocking (a connect under way, a request sent); InvalidSocket when the
    // address failed at once (no such family here, no route, refused).
    virtual Socket begin(int index, const NetAddress& address) = 0;
    // Whether the walk waits for index's socket to be writable (its connect)
    // rather than readable.
    virtual bool waitsToWrite(int index) const = 0;
    // index's socket is ready, since readyAt (the clock when the wait saw it,
    // before any read: the moment a reply's arrival is stamped with): Won (a
    // reply that passed every check), Out (this address failed: refused,
    // closed, a reply that failed a check), or Waiting (nothing decided yet).
    virtual Step ready(int index, uint64_t readyAt) = 0;
};

// The order of the walk: the families alternate, the first address's family
// first, each family in the order given. Returns count (at most
// WalkAddressesMax).
int walkOrder(const NetAddress* addresses, int count, NetAddress* ordered);

// Walks addresses (already in walk order) with tries. Ends when one wins (its
// index, and its socket, still open, in *winner; every other socket closed),
// when every address is out, when stopped() says so (an abort), or after
// limitMs in all; then -1 and every socket closed.
int walkAddresses(const NetAddress* addresses, int count, AddressTry& tries, bool (*stopped)(), uint32_t limitMs,
                  Socket* winner, uint32_t staggerMs = WalkStaggerMs);
