// Dispatch to the clock driver in force, and the helpers built on it.
#include "platform/clock.h"
#include <atomic>
#include "platform/time_convert.h"

namespace {
std::atomic<const ClockDriver*> installed{nullptr};
}

void installClock(const ClockDriver* driver) { installed.store(driver); }

const ClockDriver& clockDriver() {
    const ClockDriver* d = installed.load(std::memory_order_acquire);
    return d ? *d : platformClock();
}

uint64_t fileTimeToLocal(uint64_t utc) { return clockDriver().toLocal(utc); }
uint64_t localNow() { return fileTimeToLocal(clockNow()); }
SystemTime localTime() { return fileTimeToSystemTime(localNow()); }
SystemTime systemTime() { return fileTimeToSystemTime(clockNow()); }

int64_t clockStep() {
    static const int64_t step = [] {
        constexpr int Readings = 100000, Changes = 5;
        const ClockDriver& real = platformClock();
        uint64_t last = real.now(), smallest = 0;
        for (int i = 0, changes = 0; i < Readings && changes < Changes; ++i) {
            uint64_t now = real.now();
            if (now == last) continue;
            if (now > last && (smallest == 0 || now - last < smallest)) smallest = now - last;
            last = now;
            ++changes;
        }
        int64_t found = smallest ? int64_t(smallest) : clockIncrement();
        return found > 0 ? found : int64_t(1);
    }();
    return step;
}
