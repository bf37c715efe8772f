// The clock's drift: its rate against its servers, fitted to the history of
// readings with the corrections between them taken out. A pure function of
// values, with no dependency beyond base/, so the rate discipline can feed on
// it as the History window does.
//
// Contract, for a caller that steers the clock's rate by it:
// - ratePpm is the local clock's rate error in parts per million: positive
//   means it runs fast (gains on its servers), negative that it runs slow.
//   Seconds a day: ratePpm * DriftSecondsPerDayPerPpm. To cancel it, slow the
//   clock by ratePpm (a clock at +12 ppm needs -12 ppm).
// - uncertaintyPpm is one standard deviation of ratePpm (the 95 % interval
//   is about twice as wide either side).
// - Use the rate only when known is true: at least DriftMinReadings readings
//   over at least DriftMinSpanHours, and an uncertainty of at most
//   DriftMaxUncertaintyPpm. Otherwise ratePpm still holds the fit's value
//   (0 with fewer than two readings), and readings/spanSeconds tell how far
//   it is from being known.
#pragma once
#include <cstddef>
#include <cstdint>

struct DriftEvent {
    uint64_t when = 0;               // UTC FILETIME (100-ns units since 1601)
    bool hasOffset = false;          // a reading that found an offset (a failed one has none)
    double offsetSeconds = 0;        // server's time minus the local clock's, before this event's correction
    double correctionSeconds = 0;    // the change made to the clock after the reading (0: none)
    bool coarse = false;             // a reading in whole seconds (RFC-868)
};

struct Drift {
    bool known = false;
    double ratePpm = 0;
    double uncertaintyPpm = 0;
    int readings = 0;                // the readings the fit used
    double spanSeconds = 0;          // from the first of them to the last
};

// Only the readings of the last DriftWindowDays before the newest reading
// are fitted: a clock's rate follows its temperature and age.
inline constexpr int DriftMinReadings = 5;
inline constexpr double DriftMinSpanHours = 6;
inline constexpr double DriftMaxUncertaintyPpm = 5;
inline constexpr double DriftWindowDays = 7;
inline constexpr double DriftSecondsPerDayPerPpm = 0.0864;

// events in the order they happened (the history file's order). Whole-second
// readings are fitted only when there are too few finer ones.
Drift fitDrift(const DriftEvent* events, size_t count);
