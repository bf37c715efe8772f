// The program's AutoSync, correction and rate code on the simulated clock:
// the error stays within bounds that follow from the network and the
// clock's wander, small differences never step back, the rate is learned
// within its stated uncertainty, and an adjustment reset by another program
// is found and survived.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "storage/locations.h"
#include "sync/discipline.h"
#include "tests/support/clock_sim_run.h"
#include "tests/support/temp_folder.h"

namespace {
struct SimCase {
    double driftPpm, wanderPpmPerDay, jitterUs, periodS;
};

std::string nameOf(const testing::TestParamInfo<SimCase>& info) {
    const SimCase& c = info.param;
    std::string name = "drift" + std::to_string(int(c.driftPpm)) + "_wander" + std::to_string(int(c.wanderPpmPerDay)) +
                       "_jitter" + std::to_string(int(c.jitterUs)) + "_period" + std::to_string(int(c.periodS));
    std::replace(name.begin(), name.end(), '-', 'm');
    return name;
}

// What the error may reach after the first day (ms): the readings' own noise
// (each leg's jitter makes the offset uncertain by about as much), and the
// wander of the rate over a period, which no estimate can foresee.
double errorBoundMs(const SimCase& c) {
    double periods = c.periodS / 3600, days = c.periodS / 86400;
    return 1.5 + 2.5 * c.jitterUs / 1000 + c.wanderPpmPerDay * (5 * periods + 220 * std::pow(days, 1.5));
}

class ClockSim : public testing::TestWithParam<SimCase> {};

TEST_P(ClockSim, KeepsTheClockAndLearnsItsRate) {
    const SimCase& c = GetParam();
    for (uint64_t seed : {1u, 2u}) {
        SimRunParams p;
        p.clock.driftPpm = c.driftPpm;
        p.clock.wanderPpmPerDay = c.wanderPpmPerDay;
        p.clock.initialErrorS = 0.2;
        p.clock.seed = seed;
        p.jitterUs = c.jitterUs;
        p.periodS = c.periodS;
        p.days = 7;
        SimRunResult r = runClockSim(p);
        SCOPED_TRACE(simSummary(r) + " seed " + std::to_string(seed));
        EXPECT_LE(r.maxErrorMs, errorBoundMs(c));
        EXPECT_EQ(r.backwardSmallSteps, 0);
        // Within an hour no difference grows past what is slewed: no step at all.
        if (std::fabs(c.driftPpm) * c.periodS * 1e-6 < 0.45) {
            EXPECT_EQ(r.steps, 0);
        }
        EXPECT_TRUE(r.rateApplied);
        EXPECT_LE(std::fabs(r.rateLearnedPpm - r.rateTruePpm), 3 * r.rateUncertaintyPpm + 0.02);
        EXPECT_LE(r.rateUncertaintyPpm, RateSurePpm);
    }
}

std::vector<SimCase> cases() {
    std::vector<SimCase> out;
    for (double drift : {-100.0, -40.0, 0.0, 40.0, 100.0})
        for (double wander : {0.0, 1.0})
            for (double jitter : {0.0, 1000.0})
                for (double period : {900.0, 3600.0, 21600.0, 86400.0}) out.push_back({drift, wander, jitter, period});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, ClockSim, testing::ValuesIn(cases()), nameOf);

TEST(ClockSimRun, SteppingAloneLetsTheDriftGrowAndStepsBack) {
    SimRunParams p;
    p.clock.driftPpm = 40;
    p.gradual = false;
    SimRunResult r = runClockSim(p);
    EXPECT_NEAR(r.maxBeforeCorrectionMs, 144, 2);
    EXPECT_GE(r.backwardSteps, 7 * 24 - 1);
    EXPECT_EQ(r.adjustmentSets, 0);
}

TEST(ClockSimRun, AResetByAnotherProgramIsFoundAndSurvived) {
    SimRunParams p;
    p.clock.driftPpm = 40;
    p.resetFromDay = 3;
    p.resetEveryS = 6 * 3600;
    SimRunResult r = runClockSim(p);
    SCOPED_TRACE(simSummary(r));
    EXPECT_EQ(std::count(r.notices.begin(), r.notices.end(), "Another program reset the adjustment: steps now"), 1);
    // From then on the clock is stepped, hourly: as far off as stepping alone gets.
    EXPECT_GT(r.steps, 3 * 24);
    EXPECT_LE(r.maxErrorMs, 150);
}

TEST(ClockSimRun, AnAdjustmentTheSystemIgnoresIsFoundAndSurvived) {
    for (SimAdjustMode mode : {SimAdjustMode::IgnoredAtOnce, SimAdjustMode::IgnoredSilently}) {
        SimRunParams p;
        p.clock.driftPpm = 40;
        p.adjustMode = mode;
        SimRunResult r = runClockSim(p);
        SCOPED_TRACE(simSummary(r) + " mode " + std::to_string(int(mode)));
        EXPECT_EQ(std::count(r.notices.begin(), r.notices.end(), "The system ignored gradual correction: steps now"),
                  1);
        EXPECT_LE(r.maxErrorMs, 150);
        EXPECT_GT(r.steps, 6 * 24);
    }
}
}  // namespace

// The run's corrections write history lines; they go to a scratch data
// folder of the run's own, never into the folder the tests run in.
TEST(ClockSimRun, LeavesNothingInTheWorkingFolder) {
    std::string pattern = tempPattern("zentick-sim-cwd");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(pattern);
    SimRunParams p;
    p.days = 0.5;
    SimRunResult r = runClockSim(p);
    std::filesystem::current_path(before);
    EXPECT_GT(r.steps + r.adjustmentSets, 0);  // it did correct
    EXPECT_TRUE(std::filesystem::is_empty(pattern));
    EXPECT_EQ(dataDir[0], 0);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}
