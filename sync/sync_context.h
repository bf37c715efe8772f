// SyncContext: the state of the current sync run and its query, shared by the
// main thread, the status thread, the query thread and the time server. Every
// field is a whole word; a query publishes its results by setting phase 6
// after all of them are written.
#pragma once
#include <atomic>
#include <cstdint>
#include "base/process_flags.h"  // the run code reads the flags beside its own state
#include "platform/net.h"
#include "platform/threads.h"
#include "sync/wake_event.h"

// runState values.
inline constexpr int32_t RunIdle = 0, RunArmed = 1, RunQuerying = 2, RunLogonEnding = 99;
// The shutdown request, held in phase.
inline constexpr int32_t PhaseShutdown = 666;

struct SyncContext {
    std::atomic<int32_t> runState{0};
    std::atomic<int32_t> phase{0};
    std::atomic<int32_t> shownPhase{0};
    std::atomic<uint32_t> failed{0};
    std::atomic<uint32_t> correctAfterQuery{0};
    std::atomic<int32_t> runKind{0};  // what started the run, as the history names it (ReadingKind)
    // abortRequested, forceTimeProtocol and lastSyncLocal live in Settings,
    // so they are stored with it.
    WakeEvent wakeEvent;
    std::atomic<ThreadHandle> queryThreadHandle{0};
    std::atomic<Socket> querySocket{InvalidSocket};
    std::atomic<Socket> timeServerSocket{InvalidSocket};  // the time server's listening socket
    std::atomic<Socket> sntpServerSocket{InvalidSocket};  // and its SNTP socket
    char serverName[600] = {};
    char serverAddress[64] = {};  // while a query runs: through setServerAddress / serverAddressText
    std::atomic<uint32_t> serverSeconds{0};
    std::atomic<int64_t> clockOffset{0};
    std::atomic<uint32_t> roundTripMs{0};
    std::atomic<uint32_t> replyTick{0};
    std::atomic<int32_t> timeoutCountdown{0};
    std::atomic<int32_t> autoProtocolToggle{1};
    std::atomic<int32_t> ntsResult{0};  // NtsResult of the last query (sync/nts.h)
    std::atomic<int32_t> rotationStart{0};
    std::atomic<uint32_t> avgCount{0};
    std::atomic<uint64_t> avgSum{0};
    std::atomic<uint32_t> avgLastTick{0};
    std::atomic<uint32_t> statusWait{500};
    std::atomic<uint32_t> statusWaitSaved{500};
    std::atomic<int32_t> statusHold{0};
    std::atomic<int32_t> refreshCount{0};
    std::atomic<uint32_t> serviceAutoTick{0};
    std::atomic<uint32_t> lastSyncTick{0};
    std::atomic<uint32_t> lastSyncShown{0};
    // What the two clock displays show, as the status thread (their only
    // writer) last set them.
    char localClockShown[600] = {};
    char serverClockShown[600] = {};
};

extern SyncContext syncContext;

// The address the query tries or used: the walk over a name's addresses
// changes it while the status thread may be showing it.
void setServerAddress(const char* text);
void serverAddressText(char* out, size_t size);
