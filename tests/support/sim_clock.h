// A simulated PC clock behind the platform seam, for the discipline's tests
// and bench/clock_sim: an oscillator with a rate error that wanders, a system
// clock driven by it plus the adjustment asked, steps, read noise; and an
// SNTP server on true time behind a network with a chosen delay and jitter.
// Time passes only when the simulation advances it, so a week takes seconds.
#pragma once
#include <cstdint>
#include <random>
#include <vector>
#include "platform/clock.h"
#include "platform/clock_adjust.h"

struct SimClockParams {
    double driftPpm = 0;            // the oscillator's rate error at the start (positive: fast)
    double wanderPpmPerDay = 0;     // its random walk, standard deviation over a day
    double readNoiseUs = 1;         // each clock reading's own noise
    double initialErrorS = 0;       // clock minus true at the start
    double resolutionPpm = 1e6 / 156250;  // the adjustment's step (SetSystemTimeAdjustment: 6.4 ppm)
    uint64_t seed = 1;
};

// How the system treats an asked adjustment.
enum class SimAdjustMode {
    Honoured,         // as Windows does
    IgnoredAtOnce,    // accepted, reads back disabled, no effect (as Wine does)
    IgnoredSilently,  // accepted and read back, but no effect
};

class SimClock {
public:
    // Installs itself as the clock and adjustment drivers; the destructor puts
    // the platform's back.
    explicit SimClock(const SimClockParams& params);
    ~SimClock();
    SimClock(const SimClock&) = delete;
    SimClock& operator=(const SimClock&) = delete;

    void advance(double seconds);     // true time moves on
    double trueSeconds() const { return true_; }
    double errorSeconds() const;      // clock minus true, without read noise
    double rateNowPpm() const { return rate_; }
    double meanRatePpm() const;       // over the time advanced so far

    void setAdjustMode(SimAdjustMode mode) { mode_ = mode; }
    // Another program puts the adjustment back to disabled (the Windows Time
    // service's own discipline, a tool).
    void resetAdjustment();
    void setTimeServiceSyncing(bool on) { timeServiceSyncing_ = on; }

    // Every step of the clock (s, signed), and the adjustment calls.
    const std::vector<double>& steps() const { return steps_; }
    int adjustmentSets() const { return sets_; }
    int adjustmentReleases() const { return releases_; }
    bool adjustmentEnabled() const { return enabled_; }
    double adjustmentPpm() const { return adjustPpm_; }

    // One SNTP exchange with a server on true time (plus serverErrorS): the
    // four timestamps as FILETIMEs, the request leaving now.
    struct Exchange {
        uint64_t t1, t2, t3, t4;
    };
    Exchange exchange(double delayUs, double jitterUs, double serverErrorS = 0);

    // The driver functions' bodies.
    uint64_t readNow();
    bool setTime(const SystemTime& st);
    uint32_t ticks() const;
    uint64_t monotonic() const;  // 100 ns the oscillator counted: no setting of the clock moves it
    ClockAdjustment readAdjustment() const;
    bool setAdjustment(double ppm, double* applied);
    bool releaseAdjustment();
    TimeService timeService() const;

private:
    double systemSeconds() const;  // the clock's reading, without noise
    double gaussian();

    SimClockParams p_;
    std::mt19937_64 rng_;
    double true_ = 0;        // s since the start
    double hardware_ = 0;    // s the oscillator counted
    double system_ = 0;      // s the system clock counted (its start is the base FILETIME)
    double rate_ = 0;        // ppm now
    double rateArea_ = 0;    // ppm x s, for the mean
    double adjustPpm_ = 0;   // what the system adds
    bool enabled_ = false;
    SimAdjustMode mode_ = SimAdjustMode::Honoured;
    bool timeServiceSyncing_ = false;
    std::vector<double> steps_;
    int sets_ = 0, releases_ = 0;
};
