// Dispatch to the adjustment driver in force.
#include "platform/clock_adjust.h"
#include <atomic>

namespace {
std::atomic<const ClockAdjustDriver*> installed{nullptr};
}

void installClockAdjust(const ClockAdjustDriver* driver) { installed.store(driver); }

const ClockAdjustDriver& clockAdjustDriver() {
    const ClockAdjustDriver* d = installed.load(std::memory_order_acquire);
    return d ? *d : platformClockAdjust();
}
