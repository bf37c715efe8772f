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
