// The time query: one RFC-868 (TCP 37) or SNTP (UDP 123) exchange with one
// server on a worker thread, results left in syncContext.
#pragma once
#include <cstdint>

// Thread body; its starter arms the run (runState 1) and publishes the handle.
void QueryThread(void*);
// Starts QueryThread with its handle published in queryThreadHandle.
bool startQueryThread();
int startWinsock();
void stopWinsock();

// Ports of the two protocols; tests point them at their own servers.
extern uint16_t timeProtocolPort;  // 37
extern uint16_t sntpPort;          // 123
