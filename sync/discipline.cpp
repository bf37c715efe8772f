// The clock's discipline: step or slew, the learned rate, the check that the
// system did what it was asked, and the adjustment given back.
#include "sync/discipline.h"
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/time_convert.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"

namespace {
constexpr int SlotEnded = 319, SlotIgnored = 320, SlotReset = 321, SlotTimeService = 322, SlotRateSet = 323,
              SlotRatePpm = 324, SlotRateGiven = 326;

constexpr uint32_t RecordMark = 0x5Au << 24, GradualOffBit = 1u << 16, AdjustmentLeftBit = 1u << 17;
constexpr double SecondsPerDay = 86400;
// A reading's noise never counts as less than this (s): the clock's own
// reading steps and the host's scheduling.
constexpr double ReadingFloor = 100e-6;
// An effect is judged only when the adjustment should have moved the clock by
// this much (s) at least.
constexpr double EffectFloor = 2e-3;
// Dithering between two steps of a coarse adjustment works off what it
// carries over about a minute.
constexpr double DitherHorizon = 60;
constexpr uint32_t DitherPassMs = 5000;

double sign(double v) { return v < 0 ? -1 : 1; }
}  // namespace

CorrectionKind chooseCorrection(double change, bool automatic, bool gradualChosen, bool adjustUsable) {
    if (!automatic || !gradualChosen || !adjustUsable) return CorrectionKind::Step;
    return std::fabs(change) <= SlewMaxSeconds ? CorrectionKind::Slew : CorrectionKind::Step;
}

SlewPlan planSlew(double change) {
    SlewPlan p;
    if (change == 0) return p;
    p.ppm = sign(change) * SlewMaxPpm;
    p.seconds = std::fabs(change) / (SlewMaxPpm * 1e-6);
    return p;
}

double readingSigma(double roundTrip) { return std::max(ReadingFloor, std::fabs(roundTrip) / 4); }

RateSample rateSample(double errorBefore, double errorNow, double adjusted, double interval, double readSigma) {
    RateSample s;
    if (interval <= 0) return s;
    s.ppm = (errorNow - errorBefore - adjusted) / interval * 1e6;
    s.ignoredPpm = (errorNow - errorBefore) / interval * 1e6;
    s.sigmaPpm = std::sqrt(2.0) * readSigma / interval * 1e6;
    return s;
}

RateEstimate updateRate(const RateEstimate& old, const RateSample& sample, double interval, bool* rejected) {
    if (rejected) *rejected = false;
    double r = std::max(sample.sigmaPpm, 1e-3) * std::max(sample.sigmaPpm, 1e-3);
    double meanToEnd = RateWanderPpm2PerDay * interval / SecondsPerDay / 3;
    RateEstimate out;
    if (!old.known()) {
        out.ppm = std::clamp(sample.ppm, -RateLimitPpm, RateLimitPpm);
        out.uncertaintyPpm = std::sqrt(r + meanToEnd);
        return out;
    }
    double p = old.uncertaintyPpm * old.uncertaintyPpm + RateWanderPpm2PerDay * interval / SecondsPerDay;
    double innovation = sample.ppm - old.ppm;
    if (std::fabs(innovation) > 5 * std::sqrt(p + r)) {
        if (rejected) *rejected = true;
        out = old;
        out.uncertaintyPpm = std::sqrt(p);
        return out;
    }
    double gain = p / (p + r);
    double step = std::clamp(gain * innovation, -RateStepPpm, RateStepPpm);
    out.ppm = std::clamp(old.ppm + step, -RateLimitPpm, RateLimitPpm);
    // A step cut short by the limit leaves the estimate less sure than the gain says.
    double left = gain * innovation - step;
    out.uncertaintyPpm = std::sqrt((1 - gain) * p + left * left + meanToEnd);
    return out;
}

bool readBackHolds(const ClockAdjustment& readBack, double askedPpm) {
    if (!readBack.known) return true;
    double tolerance = std::max(readBack.resolutionPpm, 0.01) * 1.5;
    return readBack.enabled && std::fabs(readBack.ppm - askedPpm) <= tolerance;
}

EffectCheck checkEffect(const ClockAdjustment& readBack, bool asking, double askedPpm, const RateSample& sample,
                        const RateEstimate& prior, double adjusted, double interval) {
    if (!asking) return EffectCheck::Fine;
    if (!readBackHolds(readBack, askedPpm)) return EffectCheck::Reset;
    // The clock's rate between the readings is known only so well (the prior,
    // its wander since, the readings' noise): the reading must be far from
    // what the adjustment should have made of it and near what it would be
    // without any.
    double rateDoubt = prior.known() ? prior.uncertaintyPpm : 100;
    double wander = std::sqrt(RateWanderPpm2PerDay * interval / SecondsPerDay);
    double sigma = std::sqrt(sample.sigmaPpm * sample.sigmaPpm + rateDoubt * rateDoubt + wander * wander);
    if (std::fabs(adjusted) < EffectFloor) return EffectCheck::Fine;
    double expected = prior.known() ? prior.ppm : 0;
    bool unlikeEffect = std::fabs(sample.ppm - expected) > 4 * sigma;
    bool likeNothing = std::fabs(sample.ignoredPpm - expected) < 2 * sigma;
    return unlikeEffect && likeNothing ? EffectCheck::Ignored : EffectCheck::Fine;
}

double ditheredPpm(double wanted, double resolutionPpm, double carried, double horizon) {
    double target = wanted - (horizon > 0 ? carried / horizon * 1e6 : 0);
    if (resolutionPpm <= 0) return target;
    // Only the two steps either side of the wanted rate: the average stays
    // right and the rate never strays by more than one step.
    double low = std::floor(wanted / resolutionPpm) * resolutionPpm;
    return target <= low + resolutionPpm / 2 ? low : low + resolutionPpm;
}

uint64_t dispersionGrowthPpm(const RateEstimate& rate, bool rateApplied) {
    if (!rateApplied || !rate.known()) return 15;
    double ppm = 3 * rate.uncertaintyPpm + 1;
    return std::min<uint64_t>(15, uint64_t(std::ceil(ppm)));
}

RateRecord decodeRateRecord(int32_t learnedRate, uint32_t rateWord) {
    RateRecord r;
    if ((rateWord & 0xFF000000u) != RecordMark) return r;
    r.gradualOff = (rateWord & GradualOffBit) != 0;
    r.adjustmentLeft = (rateWord & AdjustmentLeftBit) != 0;
    uint32_t hundredths = rateWord & 0xFFFFu;
    if (hundredths != 0) {
        r.rate.uncertaintyPpm = hundredths / 100.0;
        r.rate.ppm = std::clamp(learnedRate / 1000.0, -RateLimitPpm, RateLimitPpm);
    }
    return r;
}

void encodeRateRecord(const RateRecord& record, int32_t* learnedRate, uint32_t* rateWord) {
    // Nothing to say is said as a file of an earlier version says it: zeros.
    if (!record.gradualOff && !record.adjustmentLeft && !record.rate.known()) {
        *learnedRate = 0;
        *rateWord = 0;
        return;
    }
    uint32_t word = RecordMark;
    if (record.gradualOff) word |= GradualOffBit;
    if (record.adjustmentLeft) word |= AdjustmentLeftBit;
    if (record.rate.known()) {
        double hundredths = std::clamp(std::ceil(record.rate.uncertaintyPpm * 100), 1.0, 65535.0);
        word |= uint32_t(hundredths);
        *learnedRate = int32_t(std::lround(std::clamp(record.rate.ppm, -RateLimitPpm, RateLimitPpm) * 1000));
    } else {
        *learnedRate = 0;
    }
    *rateWord = word;
}

// --- The process-wide state. ---
namespace {
struct Discipline {
    RateEstimate rate;
    bool rateApplied = false;   // the rate correction is part of what is asked
    // What is asked of the system now, and the effect expected of it since
    // the last reading.
    bool asking = false;
    double askedPpm = 0;
    double resolutionPpm = 0;
    uint32_t askedTick = 0;     // since when askedPpm holds
    double adjusted = 0;        // s since the last reading
    double carried = 0;         // s the dithered rate ran ahead of the wanted one
    // The slew under way.
    bool slewing = false;
    double slewPpm = 0;
    uint32_t slewEndTick = 0;
    // The last reading.
    bool haveReading = false;
    uint32_t readingTick = 0;
    double errorAfter = 0;      // s, clock minus true just after it (its step included)
    RateEstimate lastSample;    // the last interval's own rate, for the next check
    int samples = 0;            // intervals the rate was learned from
    bool readBackAtOnce = true; // the system reported what it was last asked, right after
    // Once the system is found not to do what it is asked, corrections step
    // for the rest of the run; each reason is said once.
    bool fallenBack = false;
    bool judgeAtOnce = false;   // no later reading will judge a slew (judgeSlewAtOnce)
    bool timeServiceSaid = false;
    std::vector<std::string> notices;  // for the status line, oldest first
};

std::mutex lock;
Discipline d;

RateRecord storedRecord() { return decodeRateRecord(load(settings.learnedRate), load(settings.rateWord)); }

void storeRecord(const RateRecord& r) {
    int32_t rate;
    uint32_t word;
    encodeRateRecord(r, &rate, &word);
    store(settings.learnedRate, rate);
    store(settings.rateWord, word);
}

void noteAdjustmentLeft(bool left) {
    RateRecord r = storedRecord();
    if (r.adjustmentLeft == left) return;
    r.adjustmentLeft = left;
    storeRecord(r);
}

// Said once: the log (unless logging is off) and, through the status
// thread, the status line.
void say(const char* text, bool logIt = true) {
    if (d.notices.size() < 8) d.notices.push_back(text);
    if (logIt && !load(settings.noLog)) appendLog(text);
}

void sayRate() {
    char line[TextSize], number[32];
    copyText(line, slot(SlotRateSet));
    snprintf(number, sizeof number, "%+.2f", d.rate.ppm);
    appendText(line, number);
    appendText(line, slot(SlotRatePpm));
    snprintf(number, sizeof number, "%.2f", d.rate.uncertaintyPpm);
    appendText(line, number);
    appendText(line, slot(SlotRatePpm + 1));
    say(line);
}

// The effect the adjustment asked so far has had, up to tick.
// All that our adjustments have moved the clock by since the process began, in
// seconds (what the clock ran ahead of its own rate): the time server tells it
// from a clock moved by another program.
double adjustedInAll = 0;

void accrue(uint32_t tick) {
    if (d.asking) {
        double seconds = double(uint32_t(tick - d.askedTick)) / 1000;
        d.adjusted += d.askedPpm * 1e-6 * seconds;
        adjustedInAll += d.askedPpm * 1e-6 * seconds;
        if (d.rateApplied && !d.slewing) d.carried += (d.askedPpm + d.rate.ppm) * 1e-6 * seconds;
    }
    d.askedTick = tick;
}

double wantedRatePpm() { return d.rateApplied ? -d.rate.ppm : 0; }

// Asks the system for wanted ppm from tick on; false when it refused.
bool ask(double ppm, uint32_t tick) {
    accrue(tick);
    double applied = 0;
    if (!clockAdjustmentSet(ppm, &applied)) return false;
    d.asking = true;
    d.askedPpm = applied;
    d.readBackAtOnce = readBackHolds(clockAdjustmentRead(), applied);
    noteAdjustmentLeft(true);
    return true;
}

void release(uint32_t tick) {
    accrue(tick);
    if (d.asking || storedRecord().adjustmentLeft) clockAdjustmentRelease();
    d.asking = false;
    d.askedPpm = 0;
    d.slewing = false;
    d.rateApplied = false;
    noteAdjustmentLeft(false);
}

// The rate alone, dithered between the adjustment's steps when they are coarse.
void askRate(uint32_t tick) {
    if (!d.rateApplied) {
        if (d.asking) release(tick);
        return;
    }
    accrue(tick);
    double want = wantedRatePpm();
    double next = ditheredPpm(want, d.resolutionPpm, d.carried, DitherHorizon);
    if (d.asking && std::fabs(next - d.askedPpm) < 1e-9) return;
    if (!ask(next, tick)) release(tick);
}

bool timeServiceSyncing() { return timeServiceState() == TimeService::RunningSyncing; }

bool adjustmentUsable() {
    if (d.fallenBack) return false;
    // A system without an adjustment at all (the native build) simply steps.
    if (!clockAdjustmentRead().known) return false;
    if (timeServiceSyncing()) {
        if (!d.timeServiceSaid) {
            d.timeServiceSaid = true;
            say(slot(SlotTimeService));
        }
        return false;
    }
    return true;
}

void fallBack(int slotNumber, bool releaseOurs, uint32_t tick) {
    d.fallenBack = true;
    say(slot(timeServiceSyncing() ? SlotTimeService : slotNumber));
    if (releaseOurs) {
        release(tick);
    } else {
        // Another program's adjustment stays; ours is no longer in force.
        accrue(tick);
        d.asking = false;
        d.slewing = false;
        d.rateApplied = false;
        noteAdjustmentLeft(false);
    }
}

void applyRateIfSure(uint32_t tick) {
    // A single interval must be much surer than that: one bad reading would make it.
    double limit = d.samples == 1 ? RateSurePpm / 2 : RateSurePpm;
    bool sure = d.rate.known() && d.rate.uncertaintyPpm <= limit;
    if (!sure || d.fallenBack || !gradualChosen()) return;
    bool was = d.rateApplied;
    d.rateApplied = true;
    if (!d.slewing) askRate(tick);
    if (!was && d.rateApplied) sayRate();
}
}  // namespace

namespace {
std::atomic<bool> askedByUser{false};
}

void noteCorrectionAskedByUser(bool byUser) { askedByUser.store(byUser); }
bool correctionAskedByUser() { return askedByUser.load(); }

bool gradualChosen() { return !storedRecord().gradualOff; }

void setGradualChosen(bool on) {
    std::lock_guard<std::mutex> g(lock);
    RateRecord r = storedRecord();
    if (r.gradualOff == !on) return;
    r.gradualOff = !on;
    storeRecord(r);
    if (!on && (d.asking || r.adjustmentLeft)) {
        release(tickCount());
        say(slot(SlotRateGiven));
    }
}

void judgeSlewAtOnce() {
    std::lock_guard<std::mutex> g(lock);
    d.judgeAtOnce = true;
}

void disciplineStart() {
    std::lock_guard<std::mutex> g(lock);
    d = Discipline{};
    RateRecord r = storedRecord();
    uint32_t tick = tickCount();
    if (r.gradualOff || timeServiceSyncing()) {
        // Ours only: an adjustment another program keeps is left alone.
        if (r.adjustmentLeft) release(tick);
        return;
    }
    d.resolutionPpm = clockAdjustmentRead().resolutionPpm;
    d.rate = r.rate;
    // Only a rate the last run kept in force: checks alone never change the clock.
    if (r.adjustmentLeft) applyRateIfSure(tick);
}

CorrectionKind disciplineReading(int64_t offset, uint64_t roundTrip, uint32_t tick, bool correcting, bool automatic) {
    std::lock_guard<std::mutex> g(lock);
    double errorNow = -double(offset) / double(TicksPerSecond);
    double sigma = readingSigma(double(roundTrip) / double(TicksPerSecond));
    accrue(tick);
    bool gradual = gradualChosen();

    if (d.haveReading && !d.fallenBack) {
        double interval = double(uint32_t(tick - d.readingTick)) / 1000;
        RateSample sample = rateSample(d.errorAfter, errorNow, d.adjusted, interval, sigma);
        RateEstimate prior = d.lastSample.known() ? d.lastSample : d.rate;
        ClockAdjustment back = d.asking ? clockAdjustmentRead() : ClockAdjustment{};
        if (back.known && back.resolutionPpm > 0) d.resolutionPpm = back.resolutionPpm;
        EffectCheck effect = checkEffect(back, d.asking, d.askedPpm, sample, prior, d.adjusted, interval);
        if (effect == EffectCheck::Reset) {
            // Not there right after it was asked: the system never took it.
            if (d.readBackAtOnce) fallBack(SlotReset, false, tick);
            else fallBack(SlotIgnored, true, tick);
        } else if (effect == EffectCheck::Ignored) {
            fallBack(SlotIgnored, true, tick);
        } else if (gradual && interval >= 60) {
            bool rejected = false;
            d.rate = updateRate(d.rate, sample, interval, &rejected);
            d.lastSample = RateEstimate{sample.ppm, std::max(sample.sigmaPpm, 1e-3)};
            if (!rejected) ++d.samples;
            RateRecord record = storedRecord();
            record.rate = d.rate;
            storeRecord(record);
            if (d.rateApplied && !d.slewing) askRate(tick);
        }
    }
    // Asked once: it looks at the adjustment and at the time service.
    const bool usable = correcting && gradual && adjustmentUsable();
    if (usable) applyRateIfSure(tick);
    d.haveReading = true;
    d.readingTick = tick;
    d.errorAfter = errorNow;
    d.adjusted = 0;

    if (!correcting) return CorrectionKind::Step;
    double change = double(offset) / double(TicksPerSecond);
    CorrectionKind kind = chooseCorrection(change, automatic, gradual, usable);
    if (kind == CorrectionKind::Step) {
        // A slew under way is overtaken by the step.
        if (d.slewing) {
            d.slewing = false;
            askRate(tick);
        }
        return kind;
    }
    if (d.resolutionPpm == 0) d.resolutionPpm = clockAdjustmentRead().resolutionPpm;
    SlewPlan plan = planSlew(change);
    if (plan.seconds <= 0) return kind;
    double base = wantedRatePpm();
    if (!ask(base + plan.ppm, tick) || (d.judgeAtOnce && !d.readBackAtOnce)) {
        // Refused at once (or, with nobody to look again, not taken): this
        // correction steps, and so do the later ones.
        fallBack(SlotIgnored, true, tick);
        return CorrectionKind::Step;
    }
    double slewPart = d.askedPpm - base;
    if (std::fabs(slewPart) < 1) slewPart = plan.ppm;
    double seconds = std::fabs(change / (slewPart * 1e-6));
    d.slewing = true;
    d.slewPpm = slewPart;
    d.slewEndTick = tick + uint32_t(std::llround(std::max(seconds, 0.001) * 1000));
    return kind;
}

void disciplineStepped(int64_t change) {
    std::lock_guard<std::mutex> g(lock);
    if (d.haveReading) d.errorAfter += double(change) / double(TicksPerSecond);
}

uint32_t disciplinePass(uint32_t tick) {
    std::lock_guard<std::mutex> g(lock);
    // What we asked is gone before we change it ourselves: found now, or the
    // next change would cover it.
    if (d.asking && !d.fallenBack && (d.rateApplied || d.slewing) && !readBackHolds(clockAdjustmentRead(), d.askedPpm)) {
        if (d.readBackAtOnce) fallBack(SlotReset, false, tick);
        else if (!d.slewing) fallBack(SlotIgnored, true, tick);
    }
    if (d.slewing) {
        int32_t left = int32_t(d.slewEndTick - tick);
        if (left > 0) return uint32_t(left);
        // The slew ran until now, a little past its end: its effect counts in full.
        accrue(tick);
        d.slewing = false;
        askRate(tick);
        // Logged as the corrections are.
        say(slot(SlotEnded), load(settings.logSyncs) != 0);
    }
    if (d.rateApplied && d.resolutionPpm > 0.05) {
        askRate(tick);
        return DitherPassMs;
    }
    return UINT32_MAX;
}

bool slewing(uint32_t* endTick) {
    std::lock_guard<std::mutex> g(lock);
    if (endTick) *endTick = d.slewEndTick;
    return d.slewing;
}

void disciplineStop() {
    std::lock_guard<std::mutex> g(lock);
    if (!d.slewing) return;
    d.slewing = false;
    askRate(tickCount());
}

bool giveAdjustmentBack() {
    std::lock_guard<std::mutex> g(lock);
    accrue(tickCount());
    bool ok = clockAdjustmentRelease();
    d.asking = false;
    d.askedPpm = 0;
    d.slewing = false;
    d.rateApplied = false;
    if (ok) noteAdjustmentLeft(false);
    return ok;
}

RateEstimate currentRate(bool* rateApplied) {
    std::lock_guard<std::mutex> g(lock);
    if (rateApplied) *rateApplied = d.rateApplied;
    // As sure as at the last reading, less the wander since.
    RateEstimate r = d.rate;
    if (r.known() && d.haveReading) {
        double since = double(uint32_t(tickCount() - d.readingTick)) / 1000;
        r.uncertaintyPpm = std::sqrt(r.uncertaintyPpm * r.uncertaintyPpm + RateWanderPpm2PerDay * since / SecondsPerDay);
    }
    return r;
}

void offerRate(const RateEstimate& rate) {
    std::lock_guard<std::mutex> g(lock);
    if (!rate.known()) return;
    d.rate = rate;
    applyRateIfSure(tickCount());
}

int64_t clockAdjustedInAll() {
    std::lock_guard<std::mutex> g(lock);
    double total = adjustedInAll;
    if (d.asking) total += d.askedPpm * 1e-6 * double(uint32_t(tickCount() - d.askedTick)) / 1000;
    return int64_t(std::llround(total * double(TicksPerSecond)));
}

uint64_t dispersionGrowthPpm() {
    bool applied = false;
    RateEstimate r = currentRate(&applied);
    return dispersionGrowthPpm(r, applied);
}

bool takeDisciplineNotice(char* out, int size) {
    std::lock_guard<std::mutex> g(lock);
    if (d.notices.empty() || size <= 0) return false;
    snprintf(out, size_t(size), "%s", d.notices.front().c_str());
    d.notices.erase(d.notices.begin());
    return true;
}

void resetDiscipline() {
    std::lock_guard<std::mutex> g(lock);
    d = Discipline{};
}
