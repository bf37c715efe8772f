// The clock's rate: the adjustment the system adds at every clock tick, which
// both slews (a few hundred ppm, until a small difference is gone) and keeps
// the learned rate. A second driver table beside the clock's read and step
// (clock.h); tests and the simulator install their own.
#pragma once

// What the system reports of its adjustment.
struct ClockAdjustment {
    bool known = false;         // the system answered at all
    bool enabled = false;       // an adjustment is in force (false: the system's own rate)
    double ppm = 0;             // what it adds to the nominal rate, parts per million
    double resolutionPpm = 0;   // its smallest step (about 6.4 ppm without the precise call)
};

// The Windows Time service as far as it matters here: whether it runs and
// disciplines the clock (its type is not NoSync).
enum class TimeService { Absent, Stopped, RunningIdle, RunningSyncing };

struct ClockAdjustDriver {
    ClockAdjustment (*read)();
    // Sets the rate to nominal + ppm; *applied gets what the system can do
    // (the nearest step). False when the system refuses.
    bool (*set)(double ppm, double* applied);
    // Adjustment disabled: the system's own discipline again.
    bool (*release)();
    TimeService (*timeService)();
};

const ClockAdjustDriver& platformClockAdjust();
void installClockAdjust(const ClockAdjustDriver* driver);  // nullptr: back to the platform's
const ClockAdjustDriver& clockAdjustDriver();

inline ClockAdjustment clockAdjustmentRead() { return clockAdjustDriver().read(); }
inline bool clockAdjustmentSet(double ppm, double* applied) { return clockAdjustDriver().set(ppm, applied); }
inline bool clockAdjustmentRelease() { return clockAdjustDriver().release(); }
inline TimeService timeServiceState() { return clockAdjustDriver().timeService(); }
