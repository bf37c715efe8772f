// Clients of the internal time servers, named off the serving path: a server
// thread hands each client over here right after its reply, and a thread of
// our own names them (reverse look-up, remembered for a while), writes their
// log lines in order and leaves the newest name for the status thread to show.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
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

// A client's log line is written at most once an hour per address (each
// protocol on its own), and at most namedPerHour lines an hour whatever the
// number of addresses: a flood from spoofed addresses cannot push the checks
// and errors out of the log.
// The addresses of the current hour and of the hour before are kept; each
// hour begins with the first request past the last one's end, so no request
// costs a pass over the table. The clients due in an hour that was full get
// no line of their own but are counted, for one line that says how many.
class HourlyLogRule {
public:
    explicit HourlyLogRule(size_t namedPerHour = 2048, size_t unnamedCounted = 16384)
        : capacity_(namedPerHour), unnamedCapacity_(unnamedCounted) {}
    // True when address was not logged within the hour before fileTime and
    // the hour has room; a true answer counts as logging it then.
    bool due(const NetAddress& address, uint64_t fileTime);
    // The clients not named since the last call: those of hours that have
    // ended, and with current also those of this hour so far. more: there
    // were more than the count says (too many to tell apart).
    uint32_t takeUnnamed(bool current, bool* more);

private:
    size_t capacity_, unnamedCapacity_;
    uint64_t hourStart_ = 0;
    bool started_ = false;
    std::unordered_map<NetAddress, uint64_t, NetAddressHash> thisHour_, lastHour_;
    std::unordered_set<NetAddress, NetAddressHash> unnamed_;
    bool unnamedMore_ = false;
    uint32_t ended_ = 0;
    bool endedMore_ = false;
};
