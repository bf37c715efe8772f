// The fake clock driver behind FakeClock.
#include "tests/support/fake_clock.h"
#include <atomic>
#include <chrono>
#include <thread>
#include "platform/time_convert.h"

namespace {
std::atomic<FakeClock*> active{nullptr};
}

struct FakeClockDriver {
    static FakeClock& c() { return *active.load(); }
    static uint64_t now() { return c().now(); }
    static bool set(const SystemTime& st) {
        FakeClock& f = c();
        std::lock_guard<std::mutex> g(f.mutex_);
        f.sets_.push_back(st);
        if (f.refuse_) return false;
        f.now_ = systemTimeToFileTime(st);
        return true;
    }
    static uint32_t tick() { return c().tick(); }
    static uint64_t monotonic() { return c().monotonic(); }
    static void sleep(uint32_t ms) {
        FakeClock& f = c();
        bool advance;
        {
            std::lock_guard<std::mutex> g(f.mutex_);
            advance = f.sleepAdvances_;
        }
        if (advance)
            f.advanceMs(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    static uint64_t toLocal(uint64_t utc) {
        FakeClock& f = c();
        std::lock_guard<std::mutex> g(f.mutex_);
        return uint64_t(int64_t(utc) + int64_t(f.offsetMinutes_) * 60 * int64_t(TicksPerSecond));
    }
    static uint64_t toUtc(uint64_t local) {
        FakeClock& f = c();
        std::lock_guard<std::mutex> g(f.mutex_);
        return uint64_t(int64_t(local) - int64_t(f.offsetMinutes_) * 60 * int64_t(TicksPerSecond));
    }
};

namespace {
const ClockDriver fakeDriver{FakeClockDriver::now, FakeClockDriver::set, FakeClockDriver::tick,
                             FakeClockDriver::sleep, FakeClockDriver::toLocal, FakeClockDriver::toUtc,
                             FakeClockDriver::monotonic};
}

FakeClock::FakeClock(uint64_t utcNow, int32_t localOffsetMinutes) : now_(utcNow), offsetMinutes_(localOffsetMinutes) {
    active.store(this);
    installClock(&fakeDriver);
}

FakeClock::~FakeClock() {
    installClock(nullptr);
    active.store(nullptr);
}

void FakeClock::advanceMs(uint64_t ms) {
    std::lock_guard<std::mutex> g(mutex_);
    now_ += ms * 10000;
    tick_ += uint32_t(ms);
    monotonic_ += ms * 10000;
}
void FakeClock::setNow(uint64_t utc) {
    std::lock_guard<std::mutex> g(mutex_);
    now_ = utc;
}
void FakeClock::setTick(uint32_t tick) {
    std::lock_guard<std::mutex> g(mutex_);
    tick_ = tick;
}
void FakeClock::setLocalOffsetMinutes(int32_t minutes) {
    std::lock_guard<std::mutex> g(mutex_);
    offsetMinutes_ = minutes;
}
void FakeClock::refuseSets(bool refuse) {
    std::lock_guard<std::mutex> g(mutex_);
    refuse_ = refuse;
}
void FakeClock::sleepAdvances(bool advances) {
    std::lock_guard<std::mutex> g(mutex_);
    sleepAdvances_ = advances;
}
uint64_t FakeClock::now() const {
    std::lock_guard<std::mutex> g(mutex_);
    return now_;
}
uint32_t FakeClock::tick() const {
    std::lock_guard<std::mutex> g(mutex_);
    return tick_;
}
uint64_t FakeClock::monotonic() const {
    std::lock_guard<std::mutex> g(mutex_);
    return monotonic_;
}
std::vector<SystemTime> FakeClock::sets() const {
    std::lock_guard<std::mutex> g(mutex_);
    return sets_;
}

uint64_t utcFileTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    SystemTime st{uint16_t(year), uint16_t(month), 0, uint16_t(day), uint16_t(hour), uint16_t(minute), uint16_t(second),
                  uint16_t(ms)};
    return systemTimeToFileTime(st);
}
