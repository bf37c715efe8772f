// The native adjustment driver: native builds only run tests and tools, which
// install their own; this one reports no adjustment and refuses every change,
// so nothing here can reach the host's clock.
#include "platform/clock_adjust.h"

namespace {
ClockAdjustment none() { return ClockAdjustment{}; }
bool refuse(double, double* applied) {
    if (applied) *applied = 0;
    return false;
}
bool refuseRelease() { return false; }
TimeService noService() { return TimeService::Absent; }

const ClockAdjustDriver nativeAdjust{none, refuse, refuseRelease, noService};
}  // namespace

const ClockAdjustDriver& platformClockAdjust() { return nativeAdjust; }
