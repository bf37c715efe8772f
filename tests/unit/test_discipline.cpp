// The discipline's arithmetic (slew, rate updates, the effect check, the
// dithering, the record's words) and its state on a simulated clock: the
// fallback when the system ignores or loses what it was asked, and the
// adjustment given back.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "platform/time_convert.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/discipline.h"
#include "sync/sntp.h"
#include "sync/sntp_reply.h"
#include "sync/sntp_server.h"
#include "tests/support/sim_clock.h"

namespace {
TEST(Discipline, SlewRateAndDuration) {
    struct Case {
        double change, ppm, seconds;
    } cases[] = {
        {0.144, 500, 288}, {-0.144, -500, 288}, {0.5, 500, 1000}, {-0.5, -500, 1000}, {0.0005, 500, 1}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        SlewPlan p = planSlew(c.change);
        EXPECT_DOUBLE_EQ(p.ppm, c.ppm) << c.change;
        EXPECT_NEAR(p.seconds, c.seconds, 1e-9) << c.change;
    }
}

TEST(Discipline, WhichCorrectionsSlew) {
    struct Case {
        double change;
        bool automatic, gradual, usable;
        CorrectionKind kind;
    } cases[] = {
        {0.2, true, true, true, CorrectionKind::Slew},     {-0.5, true, true, true, CorrectionKind::Slew},
        {0.5001, true, true, true, CorrectionKind::Step},  {-3, true, true, true, CorrectionKind::Step},
        {0.2, false, true, true, CorrectionKind::Step},    // the user's Correct
        {0.2, true, false, true, CorrectionKind::Step},    // the choice off
        {0.2, true, true, false, CorrectionKind::Step},    // the system does not do it
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseCorrection(c.change, c.automatic, c.gradual, c.usable), c.kind) << c.change << c.automatic;
}

TEST(Discipline, RateUpdateBounds) {
    bool rejected = true;
    // A first sample is taken as it is, within the limit.
    RateEstimate r = updateRate({}, RateSample{900, 900, 0.1}, 3600, &rejected);
    EXPECT_FALSE(rejected);
    EXPECT_DOUBLE_EQ(r.ppm, RateLimitPpm);
    r = updateRate({}, RateSample{40, 40, 0.1}, 3600, &rejected);
    EXPECT_DOUBLE_EQ(r.ppm, 40);

    // A sure estimate moves by at most RateStepPpm per update, however sure the sample.
    RateEstimate unsure{40, 8};
    r = updateRate(unsure, RateSample{70, 70, 0.01}, 3600, &rejected);
    EXPECT_FALSE(rejected);
    EXPECT_DOUBLE_EQ(r.ppm, 40 + RateStepPpm);
    EXPECT_GT(r.uncertaintyPpm, 1);  // the step cut short leaves it unsure

    // A sample far outside both uncertainties is dropped.
    RateEstimate sure{40, 0.2};
    r = updateRate(sure, RateSample{60, 60, 0.2}, 3600, &rejected);
    EXPECT_TRUE(rejected);
    EXPECT_DOUBLE_EQ(r.ppm, 40);

    // Samples agreeing make it surer, never beyond the limit.
    r = RateEstimate{40, 2};
    for (int i = 0; i < 50; ++i) r = updateRate(r, RateSample{41, 41, 0.3}, 3600, &rejected);
    EXPECT_NEAR(r.ppm, 41, 0.05);
    EXPECT_LT(r.uncertaintyPpm, 0.3);
    RateEstimate edge{RateLimitPpm - 1, 5};
    r = updateRate(edge, RateSample{RateLimitPpm + 5, RateLimitPpm + 5, 0.1}, 3600, &rejected);
    EXPECT_DOUBLE_EQ(r.ppm, RateLimitPpm);
}

TEST(Discipline, RateSampleFromReadings) {
    // 144 ms gained in an hour, 144 ms of it slewed away: 40 ppm either way.
    RateSample s = rateSample(0, 0.144, 0, 3600, 100e-6);
    EXPECT_NEAR(s.ppm, 40, 1e-9);
    s = rateSample(0.144, 0.144, -0.144, 3600, 100e-6);
    EXPECT_NEAR(s.ppm, 40, 1e-9);
    EXPECT_NEAR(s.ignoredPpm, 0, 1e-9);
    EXPECT_NEAR(s.sigmaPpm, std::sqrt(2.0) * 100e-6 / 3600 * 1e6, 1e-12);
}

TEST(Discipline, EffectCheck) {
    ClockAdjustment held{true, true, -40, 0.001}, disabled{true, false, 0, 6.4}, unknown{};
    RateEstimate prior{40, 0.2};
    // The slew of -144 ms did its work: the clock gained only its own 144 ms.
    RateSample worked = rateSample(0.144, 0.144, -0.144, 3600, 1e-4);
    // It did nothing: the clock gained the 144 ms on top of the old 144 ms.
    RateSample ignored = rateSample(0.144, 0.288, -0.144, 3600, 1e-4);
    struct Case {
        ClockAdjustment back;
        bool asking;
        double asked;
        RateSample sample;
        double adjusted;
        EffectCheck expect;
    } cases[] = {
        {held, true, -40, worked, -0.144, EffectCheck::Fine},
        {held, true, -40, ignored, -0.144, EffectCheck::Ignored},
        {unknown, true, -40, ignored, -0.144, EffectCheck::Ignored},
        {disabled, true, -40, worked, -0.144, EffectCheck::Reset},
        {held, true, -46.4, worked, -0.144, EffectCheck::Reset},   // another value than ours
        {held, true, -40.0005, worked, -0.144, EffectCheck::Fine}, // within a step
        {held, true, -40, ignored, -0.0005, EffectCheck::Fine},    // too small to judge
        {disabled, false, 0, ignored, 0, EffectCheck::Fine},       // nothing asked
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(checkEffect(c.back, c.asking, c.asked, c.sample, prior, c.adjusted, 3600), c.expect) << i++;
}

TEST(Discipline, DitherAveragesTheWantedRate) {
    // 6.4 ppm steps: -40 ppm is had only on average, never straying a step.
    double carried = 0, wanted = -40, step = 6.4;
    for (int i = 0; i < 2000; ++i) {
        double ppm = ditheredPpm(wanted, step, carried, 60);
        EXPECT_TRUE(std::fabs(ppm + 38.4) < 1e-9 || std::fabs(ppm + 44.8) < 1e-9) << ppm;
        carried += (ppm - wanted) * 1e-6 * 5;
    }
    EXPECT_LT(std::fabs(carried), 7e-6 * 60);
    EXPECT_DOUBLE_EQ(ditheredPpm(-40, 0, 0, 60), -40);
}

TEST(Discipline, ServedDispersionGrowth) {
    EXPECT_EQ(dispersionGrowthPpm({}, false), 15u);
    EXPECT_EQ(dispersionGrowthPpm({40, 0.2}, false), 15u);  // learned but not in force
    EXPECT_EQ(dispersionGrowthPpm({40, 0.2}, true), 2u);
    EXPECT_EQ(dispersionGrowthPpm({40, 0.58}, true), 3u);
    EXPECT_EQ(dispersionGrowthPpm({40, 9}, true), 15u);
}

TEST(Discipline, RecordWords) {
    // Files of earlier versions hold anything there: without the mark the
    // choice is on and no rate is known.
    for (uint32_t word : {0u, 0xABABABABu, 0x00010000u}) {
        RateRecord r = decodeRateRecord(int32_t(0xABABABAB), word);
        EXPECT_FALSE(r.gradualOff);
        EXPECT_FALSE(r.adjustmentLeft);
        EXPECT_FALSE(r.rate.known());
    }
    RateRecord in;
    in.gradualOff = true;
    in.adjustmentLeft = true;
    in.rate = {-37.251, 0.123};
    int32_t rate;
    uint32_t word;
    encodeRateRecord(in, &rate, &word);
    EXPECT_EQ(rate, -37251);
    RateRecord out = decodeRateRecord(rate, word);
    EXPECT_TRUE(out.gradualOff);
    EXPECT_TRUE(out.adjustmentLeft);
    EXPECT_DOUBLE_EQ(out.rate.ppm, -37.251);
    EXPECT_DOUBLE_EQ(out.rate.uncertaintyPpm, 0.13);  // rounded up, never surer
    encodeRateRecord(RateRecord{}, &rate, &word);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(word, 0u);
}

// The state on a simulated clock: readings made from SNTP exchanges.
class DisciplineState : public ::testing::Test {
protected:
    void SetUp() override {
        loadDefaultStrings();
        resetDiscipline();
        store(settings.noLog, 1u);
        store(settings.learnedRate, 0);
        store(settings.rateWord, 0u);
        params.driftPpm = 40;
        params.readNoiseUs = 0;
        params.resolutionPpm = 0.001;
    }
    void TearDown() override { resetDiscipline(); }

    // One automatic correction as the program makes it; the step, if any, applied.
    CorrectionKind correct(SimClock& clock) {
        SimClock::Exchange e = clock.exchange(1000, 0);
        int64_t offset = sntpClockOffset(e.t1, e.t2, e.t3, e.t4) / 429;
        CorrectionKind kind = disciplineReading(offset, 10000, clock.ticks(), true, true);
        if (kind == CorrectionKind::Step) {
            SystemTime st = fileTimeToSystemTime(clock.readNow() + uint64_t(offset));
            clock.setTime(st);
            disciplineStepped(offset);
        }
        return kind;
    }
    // An hour of the status thread's passes, 30 s apart or sooner when a slew ends.
    void hour(SimClock& clock) {
        double end = clock.trueSeconds() + 3600;
        while (clock.trueSeconds() < end) {
            uint32_t endTick = 0;
            double wait = std::min(30.0, end - clock.trueSeconds());
            if (slewing(&endTick)) wait = std::min(wait, std::max(0.001, int32_t(endTick - clock.ticks()) / 1000.0));
            clock.advance(wait);
            disciplinePass(clock.ticks());
        }
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        char text[600];
        while (takeDisciplineNotice(text, int(sizeof text))) out.push_back(text);
        return out;
    }
    SimClockParams params;
};

TEST_F(DisciplineState, SmallAutomaticCorrectionsSlewAndTheRateIsLearned) {
    params.initialErrorS = -0.2;
    SimClock clock(params);
    disciplineStart();
    EXPECT_EQ(correct(clock), CorrectionKind::Slew);
    uint32_t endTick = 0;
    ASSERT_TRUE(slewing(&endTick));
    EXPECT_NEAR(int32_t(endTick - clock.ticks()) / 1000.0, 400, 1);  // 0.2 s at 500 ppm
    EXPECT_NEAR(clock.adjustmentPpm(), 500, 0.01);
    hour(clock);
    EXPECT_FALSE(slewing());
    EXPECT_EQ(notices(), std::vector<std::string>{"Gradual correction ended"});
    EXPECT_NEAR(clock.errorSeconds(), 0.144, 0.001);  // the slew's 0.2 s gone, the hour's drift left
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(correct(clock), CorrectionKind::Slew);
        hour(clock);
    }
    bool applied = false;
    RateEstimate r = currentRate(&applied);
    EXPECT_TRUE(applied);
    EXPECT_NEAR(r.ppm, 40, 0.01);
    EXPECT_NEAR(clock.adjustmentPpm(), -40, 0.01);
    EXPECT_LT(std::fabs(clock.errorSeconds()), 0.001);
    EXPECT_TRUE(clock.steps().empty());
    // Remembered in the record, and put in force again at the next start.
    RateRecord kept = decodeRateRecord(load(settings.learnedRate), load(settings.rateWord));
    EXPECT_NEAR(kept.rate.ppm, 40, 0.01);
    EXPECT_TRUE(kept.adjustmentLeft);
    clock.resetAdjustment();  // a reboot
    disciplineStart();
    EXPECT_NEAR(clock.adjustmentPpm(), -40, 0.01);
}

TEST_F(DisciplineState, ChecksAloneLearnButNeverChangeTheClock) {
    SimClock clock(params);
    disciplineStart();
    for (int i = 0; i < 3; ++i) {
        SimClock::Exchange e = clock.exchange(1000, 0);
        int64_t offset = sntpClockOffset(e.t1, e.t2, e.t3, e.t4) / 429;
        EXPECT_EQ(disciplineReading(offset, 10000, clock.ticks(), false, true), CorrectionKind::Step);
        hour(clock);
    }
    bool applied = true;
    EXPECT_NEAR(currentRate(&applied).ppm, 40, 0.01);
    EXPECT_FALSE(applied);
    EXPECT_EQ(clock.adjustmentSets(), 0);
    // Remembered, but not in force: the next start leaves the clock alone too.
    disciplineStart();
    EXPECT_EQ(clock.adjustmentSets(), 0);
    // The first correction puts it in force.
    EXPECT_EQ(correct(clock), CorrectionKind::Slew);
    EXPECT_TRUE(currentRate(&applied).known());
    EXPECT_TRUE(applied);
}

TEST_F(DisciplineState, UsersCorrectAndLargeDifferencesStep) {
    params.initialErrorS = 0.3;
    SimClock clock(params);
    disciplineStart();
    SimClock::Exchange e = clock.exchange(1000, 0);
    int64_t offset = sntpClockOffset(e.t1, e.t2, e.t3, e.t4) / 429;
    EXPECT_EQ(disciplineReading(offset, 10000, clock.ticks(), true, false), CorrectionKind::Step);
    EXPECT_EQ(disciplineReading(-int64_t(6000000), 10000, clock.ticks(), true, true), CorrectionKind::Step);
    EXPECT_FALSE(slewing());
    EXPECT_EQ(clock.adjustmentSets(), 0);
}

TEST_F(DisciplineState, FallsBackToStepsWhenAReadingShowsNoEffect) {
    for (SimAdjustMode mode : {SimAdjustMode::IgnoredAtOnce, SimAdjustMode::IgnoredSilently}) {
        SCOPED_TRACE(int(mode));
        resetDiscipline();
        params.initialErrorS = -0.2;
        params.driftPpm = 0;
        SimClock clock(params);
        clock.setAdjustMode(mode);
        disciplineStart();
        EXPECT_EQ(correct(clock), CorrectionKind::Slew);
        clock.advance(60);  // the next AutoSync a minute later: 30 ms should be gone
        disciplinePass(clock.ticks());
        EXPECT_EQ(correct(clock), CorrectionKind::Step);
        EXPECT_EQ(notices(), std::vector<std::string>{"The system ignored gradual correction: steps now"});
        EXPECT_FALSE(clock.adjustmentEnabled());  // ours given back
        clock.advance(60);
        EXPECT_EQ(correct(clock), CorrectionKind::Step);
        EXPECT_TRUE(notices().empty());  // said once
    }
}

TEST_F(DisciplineState, WithNoLaterReadingAnAdjustmentNotReportedBackStepsAtOnce) {
    // The quick run: nothing would look again, so a system that does not
    // report the adjustment right after it is asked is not waited for.
    const struct {
        SimAdjustMode mode;
        CorrectionKind kind;
        size_t notices;
    } cases[] = {
        {SimAdjustMode::IgnoredAtOnce, CorrectionKind::Step, 1},
        {SimAdjustMode::IgnoredSilently, CorrectionKind::Slew, 0},  // it reads back right: only a reading could tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        resetDiscipline();
        params.initialErrorS = -0.2;
        SimClock clock(params);
        clock.setAdjustMode(c.mode);
        disciplineStart();
        judgeSlewAtOnce();
        EXPECT_EQ(correct(clock), c.kind);
        EXPECT_EQ(notices().size(), c.notices);
        EXPECT_EQ(slewing(), c.kind == CorrectionKind::Slew);
        if (c.kind == CorrectionKind::Step) {
            EXPECT_FALSE(clock.adjustmentEnabled());
        }
    }
}

// The served claim compares the clock with the monotonic count: our own slew
// and rate move the clock away from it on purpose and must not end the claim;
// another program's step still does.
TEST_F(DisciplineState, OurOwnSlewKeepsTheServedClaimAnotherProgramsStepEndsIt) {
    params.initialErrorS = -0.2;
    params.driftPpm = 0;
    SimClock clock(params);
    disciplineStart();
    forgetTimeReading();
    uint8_t reply[SntpPacketSize] = {};
    reply[0] = uint8_t(4 << 3 | 4);
    reply[1] = 2;
    uint64_t t1 = clock.readNow();
    writeBe64(reply + 32, fileTimeToNtp(t1));
    writeBe64(reply + 40, fileTimeToNtp(t1));
    noteSntpUpstream(reply, ipv4Address(0x0200000A), t1, t1 + 4000);  // 10.0.0.2
    ASSERT_EQ(correct(clock), CorrectionKind::Slew);
    confirmTimeReading(0, false, true);
    ASSERT_EQ(servedTimeAt(clock.readNow()).leap, 0) << "at once";
    // 400 s of a 500 ppm slew: 0.2 s between the clock and the count.
    for (int i = 0; i < 50; ++i) {
        clock.advance(10);
        disciplinePass(clock.ticks());
        ASSERT_EQ(servedTimeAt(clock.readNow()).leap, 0) << "after " << (i + 1) * 10 << " s";
    }
    EXPECT_FALSE(slewing());
    SystemTime st = fileTimeToSystemTime(clock.readNow() + 5 * 10000000ull);
    clock.setTime(st);  // another program sets the clock 5 s ahead
    EXPECT_EQ(servedTimeAt(clock.readNow()).leap, 3);
}

TEST_F(DisciplineState, AnotherProgramsResetIsFoundAndLeftAlone) {
    SimClock clock(params);
    disciplineStart();
    for (int i = 0; i < 4; ++i) {
        correct(clock);
        hour(clock);
    }
    ASSERT_TRUE(currentRate().known());
    notices();
    int releases = clock.adjustmentReleases();
    clock.resetAdjustment();
    hour(clock);
    EXPECT_EQ(notices(), std::vector<std::string>{"Another program reset the adjustment: steps now"});
    EXPECT_EQ(clock.adjustmentReleases(), releases);  // theirs is not touched
    EXPECT_EQ(correct(clock), CorrectionKind::Step);
}

TEST_F(DisciplineState, TheWindowsTimeServiceIsNotFought) {
    params.initialErrorS = 0.1;
    SimClock clock(params);
    clock.setTimeServiceSyncing(true);
    disciplineStart();
    EXPECT_EQ(correct(clock), CorrectionKind::Step);
    EXPECT_EQ(notices(), std::vector<std::string>{"Windows Time service keeps this clock: see ReadMe"});
    EXPECT_EQ(correct(clock), CorrectionKind::Step);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(clock.adjustmentSets(), 0);
}

TEST_F(DisciplineState, TheAdjustmentIsGivenBack) {
    SimClock clock(params);
    disciplineStart();
    for (int i = 0; i < 4; ++i) {
        correct(clock);
        hour(clock);
    }
    ASSERT_TRUE(clock.adjustmentEnabled());
    notices();
    // The choice turned off: Windows' own rate at once, and said.
    setGradualChosen(false);
    EXPECT_FALSE(clock.adjustmentEnabled());
    EXPECT_EQ(notices(), std::vector<std::string>{"Clock rate given back to Windows"});
    EXPECT_FALSE(gradualChosen());
    EXPECT_EQ(correct(clock), CorrectionKind::Step);
    EXPECT_FALSE(clock.adjustmentEnabled());

    // Left in force by an earlier run whose choice is now off: given back at start.
    RateRecord left;
    left.gradualOff = true;
    left.adjustmentLeft = true;
    left.rate = {40, 0.2};
    int32_t rate;
    uint32_t word;
    encodeRateRecord(left, &rate, &word);
    store(settings.learnedRate, rate);
    store(settings.rateWord, word);
    clock.setAdjustment(-40, nullptr);
    int releases = clock.adjustmentReleases();
    disciplineStart();
    EXPECT_EQ(clock.adjustmentReleases(), releases + 1);
    EXPECT_FALSE(clock.adjustmentEnabled());
    // And by the service's removal or the uninstaller, through the same call.
    clock.setAdjustment(-40, nullptr);
    EXPECT_TRUE(giveAdjustmentBack());
    EXPECT_FALSE(clock.adjustmentEnabled());
}
}  // namespace
