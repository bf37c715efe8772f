// A run of the program's correction and rate code on a simulated clock
// (sim_clock.h): AutoSync's corrections at a fixed period, each one an SNTP
// exchange through the query's arithmetic and the correction that the
// program makes of it, with the status thread's passes in between; and the
// clock's error over the run after its first day.
#pragma once
#include <string>
#include <vector>
#include "tests/support/sim_clock.h"

struct SimRunParams {
    SimClockParams clock;
    double delayUs = 2000;     // round trip on a quiet network
    double jitterUs = 100;     // each leg's extra delay, half-normal
    double periodS = 3600;     // AutoSync every
    double days = 7;
    bool gradual = true;       // "Correct small differences gradually"
    SimAdjustMode adjustMode = SimAdjustMode::Honoured;
    double resetEveryS = 0;    // another program resets the adjustment this often (0: never)
    double resetFromDay = 0;   // from this day on
    bool timeServiceSyncing = false;
};

struct SimRunResult {
    double maxErrorMs = 0;     // after the first day
    double p99ErrorMs = 0;
    double maxBeforeCorrectionMs = 0;
    int backwardSteps = 0;     // over the whole run
    int backwardSmallSteps = 0;  // of them, those of at most 0.5 s
    int steps = 0;
    double rateTruePpm = 0;    // the oscillator's rate at the end
    double rateLearnedPpm = 0;
    double rateUncertaintyPpm = 0;
    bool rateApplied = false;
    int adjustmentSets = 0;
    double readingErrorP99Ms = 0;  // the readings' own error (measured minus true offset): the floor
    std::vector<std::string> notices;  // what the status line and log were told
};

SimRunResult runClockSim(const SimRunParams& params);
// The closing line: max_error_ms=... p99_error_ms=... backward_steps=... rate_true_ppm=... rate_learned_ppm=...
std::string simSummary(const SimRunResult& r);
