// A manual-reset event: set wakes every waiter and stays set until reset.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WakeEvent {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }
    // True when signalled, false when the time ran out.
    bool wait(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};
