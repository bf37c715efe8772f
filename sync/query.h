// The time query: one RFC-868 (TCP 37) or SNTP (UDP 123) exchange with one
// server on a worker thread (a burst of SNTP exchanges with a server on the
// local network), results left in syncContext.
#pragma once
#include <cstdint>
#include "platform/net.h"

// Thread body; its starter arms the run (runState 1). Does nothing at all
// when the run is not armed. Called with a null argument it never touches
// queryThreadHandle on that early return; startQueryThread's threads release
// the handle it published for them.
void QueryThread(void*);
// Starts QueryThread with its handle published in queryThreadHandle. Refuses
// (false) while a query thread runs or the run is not armed. The caller holds
// whatever lock guards its run; this does not block.
bool startQueryThread();
// True once every thread that startQueryThread started has returned, its last
// signal included (queryThreadHandle turns 0 just before that signal); for
// orderly ends such as a test's teardown.
bool queryThreadsFinished();

// The sockets library, one process-wide start: 0 when usable, else the
// error of WSAStartup. stopWinsock releases it unless the time server is
// enabled; a query still running then fails.
int startWinsock();
void stopWinsock();

// For the abort: closes the running query's socket (exactly once, whoever
// comes first) and marks the query so that a socket it has not yet
// published is closed by the query itself.
void closeQuerySocket();

// Ports of the two protocols; tests point them at their own servers.
extern uint16_t timeProtocolPort;  // 37
extern uint16_t sntpPort;          // 123
// Which servers get a burst of SNTP requests (isLocalAddress); tests make a
// loopback server count as public with it.
extern bool (*localAddressRule)(const NetAddress& address);
