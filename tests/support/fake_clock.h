// A clock for tests: time stands still until the test advances it, the tick
// count moves with it, local time is UTC plus a chosen bias, and every
// setSystemTime is recorded (and, unless refused, takes effect).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>
#include "platform/clock.h"

class FakeClock {
public:
    // Installs itself as the clock driver; the destructor puts the platform's back.
    explicit FakeClock(uint64_t utcNow, int32_t localOffsetMinutes = 0);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advanceMs(uint64_t ms);           // moves the clock, the tick count and the monotonic count
    void setNow(uint64_t utc);             // moves the clock only (the counts stay), as another program would
    void setTick(uint32_t tick);
    void setLocalOffsetMinutes(int32_t minutes);
    void refuseSets(bool refuse);          // SetSystemTime fails, as without the privilege
    // sleep() advances the fake time when true (default); when false it really sleeps.
    void sleepAdvances(bool advances);

    uint64_t now() const;
    uint32_t tick() const;
    uint64_t monotonic() const;
    std::vector<SystemTime> sets() const;  // every setSystemTime call, refused ones too

private:
    mutable std::mutex mutex_;
    uint64_t now_;
    uint32_t tick_ = 1000000;
    uint64_t monotonic_ = 5000 * TicksPerSecond;
    int32_t offsetMinutes_;
    bool refuse_ = false;
    bool sleepAdvances_ = true;
    std::vector<SystemTime> sets_;
    friend struct FakeClockDriver;
};

// FILETIME of a UTC calendar time, for readable tests.
uint64_t utcFileTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
