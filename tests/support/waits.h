// Bounded real-time waits of the threaded tests: each polls every 5 ms and
// gives up after 10 s, so a fault fails the test instead of hanging it.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>
#include "sync/query.h"
#include "sync/sync_context.h"

template <class Condition>
bool waitFor(Condition condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The query thread has ended (its handle is cleared).
inline bool waitForQueryEnd() {
    return waitFor([] { return syncContext.queryThreadHandle.load() == 0; });
}

// The query has reached a phase (the shutdown request does not count).
inline bool waitForPhase(int32_t phase) {
    return waitFor([phase] {
        int32_t now = syncContext.phase.load();
        return now >= phase && now != PhaseShutdown;
    });
}

// Every query thread has returned, its last signal included.
inline bool waitForQueryThreads() {
    return waitFor([] { return queryThreadsFinished(); });
}
