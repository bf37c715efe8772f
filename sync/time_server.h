// The internal time server: answers RFC-868 queries on TCP port 37 for other
// machines while it is enabled.
#pragma once
#include <atomic>
#include <cstdint>

// Starts TimeServerThread, detached. The caller sets timeServerEnabled first:
// the thread ends at once when it finds the setting off.
void startTimeServer();
// When timeServerEnabled is set, closes timeServerSocket, so that a waiting
// accept fails and the thread can leave once the caller clears the setting.
void stopTimeServer();
// Thread body (argument unused): accepts one client at a time, sends it the
// time, names it in the status line and, when logging allows, in the log.
void TimeServerThread(void*);

// The 4-byte RFC-868 reply for a FILETIME: whole seconds since 1900, modulo
// 2^32, big-endian. False for a time before 1900, which has no such count.
bool timeServerReply(uint64_t fileTime, uint8_t out[4]);

// The port served (37); tests and the load tool use their own.
extern uint16_t timeServerPort;
// Passes that found the port taken (each followed by a 1 s pause), and server
// threads alive now; tests watch both.
extern std::atomic<uint32_t> timeServerBusyPasses;
extern std::atomic<int32_t> timeServerThreads;
