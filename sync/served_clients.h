// Clients of the internal time servers, named off the serving path: a server
// thread hands each client over here right after its reply, and a thread of
// our own names them (reverse look-up, remembered for a while), writes their
// log lines in order and leaves the newest name for the status thread to show.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include "platform/net.h"

enum class ServedBy : uint8_t { TimeProtocol, Sntp };

// Called by a server thread after its reply: no look-up, no file, no window,
// and no wake of anyone unless the naming thread has nothing to do yet. An
// IPv4 client that came to a dual-stack socket (IPv4-mapped) counts as the
// IPv4 address it is.
void noteServedClient(const NetAddress& address, ServedBy protocol, uint64_t servedAt);

// The naming thread's lifetime follows the server threads: each one is
// registered before it starts and gone once it has returned; the naming
// thread ends once no server thread is left and every client is written.
void serverThreadStarting();
void serverThreadEnded();
// Writes what is still waiting (names that are not known yet as addresses)
// and returns once done, or after maxMs. For the program's end and for the
// switch turned off. Never touches a window.
void flushServedClients(uint32_t maxMs = 2000);

// The status line for the newest client named since the last call, into out
// (600 bytes); false when there is none. The status thread calls it when no
// run shows its own texts.
bool takeServedClientText(char* out);
// Forgets the names, the hourly log rule's addresses and the status text, as
// in a new process; for tests, while no server runs.
void forgetServedClients();

// An SNTP client's log line is written at most once an hour per address.
// Remembers up to a bounded number of addresses, forgetting the oldest.
class HourlyLogRule {
public:
    explicit HourlyLogRule(size_t capacity = 4096) : capacity_(capacity) {}
    // True when address was not logged within the hour before fileTime; a
    // true answer counts as logging it then.
    bool due(const NetAddress& address, uint64_t fileTime);

private:
    size_t capacity_;
    std::unordered_map<NetAddress, uint64_t, NetAddressHash> lastLogged_;
};
