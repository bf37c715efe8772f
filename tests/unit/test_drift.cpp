// The drift fit over a table of histories: steady drift, noise, one wild
// reading, corrections between readings, and too few readings to say.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>
#include "sync/drift.h"

namespace {
constexpr uint64_t Start = 133000000000000000ull;  // a FILETIME in 2022
constexpr uint64_t TicksPerHour = 36000000000ull;

// A reading every `everyHours` hours for `count` readings of a clock that
// runs `ratePpm` fast: the server's time minus the clock's falls by that much.
std::vector<DriftEvent> steady(double ratePpm, int count, double everyHours, double startOffset = 0.25) {
    std::vector<DriftEvent> v;
    for (int i = 0; i < count; ++i) {
        DriftEvent e;
        double t = i * everyHours * 3600;
        e.when = Start + uint64_t(i * everyHours * double(TicksPerHour));
        e.hasOffset = true;
        e.offsetSeconds = startOffset - ratePpm * 1e-6 * t;
        v.push_back(e);
    }
    return v;
}

struct FitCase {
    const char* name;
    std::vector<DriftEvent> events;
    bool known;
    double ratePpm;
    double within;         // |fitted - ratePpm| at most this
    double maxUncertainty;  // uncertaintyPpm at most this (and not negative)
};

std::vector<FitCase> cases() {
    std::vector<FitCase> v;
    v.push_back({"steady gain", steady(12.5, 48, 1), true, 12.5, 1e-6, 1e-6});
    v.push_back({"steady loss", steady(-30, 20, 2), true, -30, 1e-6, 1e-6});
    v.push_back({"no drift", steady(0, 10, 1), true, 0, 1e-6, 1e-6});

    // 2 ms of noise over a day: the rate to a fraction of a ppm, and an
    // uncertainty that says so.
    std::vector<DriftEvent> noisy = steady(8, 97, 0.25);
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 0.002);
    for (auto& e : noisy) e.offsetSeconds += noise(gen);
    v.push_back({"noise", noisy, true, 8, 0.2, 0.2});

    // One reading 3 s off (a server that lied once) does not move the fit.
    std::vector<DriftEvent> outlier = steady(-5, 24, 1);
    outlier[11].offsetSeconds += 3;
    v.push_back({"one outlier", outlier, true, -5, 0.01, 0.05});

    // The clock set back into line twice: each correction's amount is taken
    // out of the readings after it, so the rate is the same as without them.
    std::vector<DriftEvent> corrected = steady(20, 30, 1);
    double applied = 0;
    for (size_t i = 0; i < corrected.size(); ++i) {
        corrected[i].offsetSeconds += applied;
        if (i == 9 || i == 19) {
            // The reading found θ, and the clock was moved on by θ after it.
            corrected[i].correctionSeconds = corrected[i].offsetSeconds;
            applied -= corrected[i].offsetSeconds;
        }
    }
    // After each correction the readings start again from zero.
    EXPECT_NEAR(corrected[10].offsetSeconds, -20e-6 * 3600, 1e-9);
    v.push_back({"corrections between readings", corrected, true, 20, 1e-6, 1e-6});

    // A failed reading is no point of the fit, but its place in time costs nothing.
    std::vector<DriftEvent> failures = steady(3, 12, 1);
    failures[4].hasOffset = false;
    failures[4].offsetSeconds = 99;
    v.push_back({"failed readings left out", failures, true, 3, 1e-6, 1e-6});

    // Too few readings, or too short a time, to say: the fit's value is kept
    // but not known.
    v.push_back({"too few readings", steady(10, 4, 3), false, 10, 1e-6, 1e-6});
    v.push_back({"too short a span", steady(10, 30, 0.1), false, 10, 1e-6, 1e-6});
    v.push_back({"one reading", steady(10, 1, 1), false, 0, 0, 0});
    v.push_back({"nothing", {}, false, 0, 0, 0});

    // Whole-second readings alone: over a week their quantised offsets still
    // give the rate, with the wider uncertainty that 1 s steps leave.
    std::vector<DriftEvent> coarse = steady(-40, 57, 3);
    for (auto& e : coarse) {
        e.offsetSeconds = std::round(e.offsetSeconds);
        e.coarse = true;
    }
    v.push_back({"whole seconds only", coarse, true, -40, 1.5, 2});

    // Beside enough fine readings, coarse ones are left out of the fit.
    std::vector<DriftEvent> mixed = steady(6, 24, 1);
    for (int i = 0; i < 24; i += 3) {
        DriftEvent e = mixed[size_t(i)];
        e.offsetSeconds = std::round(e.offsetSeconds) + 1;
        e.coarse = true;
        mixed.push_back(e);
    }
    v.push_back({"coarse beside fine", mixed, true, 6, 1e-6, 1e-6});

    // Only the last week counts: an old stretch at another rate is not fitted.
    std::vector<DriftEvent> old = steady(50, 10, 1);
    std::vector<DriftEvent> recent = steady(-2, 24, 1);
    for (auto& e : recent) e.when += 14 * 24 * TicksPerHour;
    old.insert(old.end(), recent.begin(), recent.end());
    v.push_back({"only the last week", old, true, -2, 1e-6, 1e-6});
    return v;
}
}  // namespace

TEST(DriftFit, Table) {
    for (const FitCase& c : cases()) {
        SCOPED_TRACE(c.name);
        Drift d = fitDrift(c.events.data(), c.events.size());
        EXPECT_EQ(d.known, c.known);
        EXPECT_NEAR(d.ratePpm, c.ratePpm, c.within);
        EXPECT_GE(d.uncertaintyPpm, 0);
        EXPECT_LE(d.uncertaintyPpm, c.maxUncertainty);
    }
}

TEST(DriftFit, UncertaintyGrowsWithNoiseAndTellsWhyUnknown) {
    // The same history with 50 ms of noise: a wider uncertainty, never a
    // narrower one, and still around the true rate.
    std::vector<DriftEvent> quiet = steady(4, 40, 1), loud = quiet;
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0, 0.05);
    for (auto& e : loud) e.offsetSeconds += noise(gen);
    Drift q = fitDrift(quiet.data(), quiet.size()), l = fitDrift(loud.data(), loud.size());
    EXPECT_GT(l.uncertaintyPpm, q.uncertaintyPpm);
    EXPECT_NEAR(l.ratePpm, 4, 3 * l.uncertaintyPpm + 0.5);

    // Readings and span say how far from known a history is.
    std::vector<DriftEvent> few = steady(1, 3, 1);
    Drift f = fitDrift(few.data(), few.size());
    EXPECT_EQ(f.readings, 3);
    EXPECT_DOUBLE_EQ(f.spanSeconds, 7200);

    // Noise too large for the span: enough readings, not enough certainty.
    std::vector<DriftEvent> wild = steady(1, 8, 1);
    for (size_t i = 0; i < wild.size(); ++i) wild[i].offsetSeconds += (i % 2 ? 0.5 : -0.5);
    Drift w = fitDrift(wild.data(), wild.size());
    EXPECT_FALSE(w.known);
    EXPECT_GT(w.uncertaintyPpm, DriftMaxUncertaintyPpm);
}

TEST(DriftFit, ManyReadingsAreMergedNotDropped) {
    // 20,000 readings a minute apart with noise and a few wild ones: the
    // merged fit finds the rate.
    std::vector<DriftEvent> many = steady(-15, 20000, 1.0 / 60);
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0, 0.001);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].offsetSeconds += noise(gen);
        if (i % 1000 == 0) many[i].offsetSeconds += 10;
    }
    Drift d = fitDrift(many.data(), many.size());
    EXPECT_TRUE(d.known);
    EXPECT_NEAR(d.ratePpm, -15, 0.1);
}
