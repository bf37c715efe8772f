// The simulated AutoSync run.
#include "tests/support/clock_sim_run.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/correction.h"
#include "sync/discipline.h"
#include "platform/time_types.h"
#include "sync/sntp.h"
#include "sync/sync_context.h"
#include "tests/support/temp_folder.h"

namespace {
constexpr double PassS = 30;    // the service's status passes
constexpr double SampleS = 60;  // how often the error is looked at
constexpr double Day = 86400;

// Sets the settings to known values, because they are globals that outlive a run. Zeroing the
// learned rate and its word keeps a rate stored by an earlier run from giving this one a head
// start.
void prepareSettings(bool gradual) {
    store(settings.protocol, 1u);
    store(settings.forceTimeProtocol, 0u);
    store(settings.offsetAmount, 0u);
    store(settings.minorOnly, 0u);
    store(settings.noLog, 1u);
    store(settings.logChecks, 0u);
    store(settings.learnedRate, 0);
    store(settings.rateWord, 0u);
    setGradualChosen(gradual);
}

// One AutoSync; returns the reading's own error (s).
double correct(SimClock& clock, const SimRunParams& p) {
    // Read before the exchange, which takes simulated time. The true offset is the negated mean of
    // the errors at its two ends, so 0.010 s before and 0.012 s after give -0.011 s. Both readings
    // must come before applyResult(), which may move the clock.
    double before = clock.errorSeconds();
    SimClock::Exchange e = clock.exchange(p.delayUs, p.jitterUs);
    double trueOffset = -(before + clock.errorSeconds()) / 2;
    SyncContext& c = syncContext;
    int64_t offset = sntpClockOffset(e.t1, e.t2, e.t3, e.t4);
    c.clockOffset.store(offset);
    int64_t rt = sntpRoundTrip(e.t1, e.t2, e.t3, e.t4);
    // A negative round trip is raised to 0 first; otherwise -10000 ticks would become 4294967295
    // ms in the unsigned field.
    c.roundTripMs.store(uint32_t(std::max<int64_t>(rt, 0) / 10000));
    c.correctAfterQuery.store(1);
    c.failed.store(0);
    applyResult(true);
    c.failed.store(0);
    return double(offset) / 429 / double(TicksPerSecond) - trueOffset;
}
// The data folder of one run: made empty, and removed with what the run
// wrote there.
class ScratchDataFolder {
public:
    ScratchDataFolder() {
        std::string pattern = tempPattern("zentick-sim");
        // mkdtemp writes the final name into the pattern itself. If it fails, folder_ stays empty,
        // dataDir is left as it was and the destructor does nothing.
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern + "/";
        snprintf(dataDir, sizeof dataDir, "%s", folder_.c_str());
    }
    ~ScratchDataFolder() {
        if (folder_.empty()) return;
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, which would end the
        // program from a destructor.
        std::filesystem::remove_all(folder_, ec);
        dataDir[0] = 0;
    }
    // A copy would remove the same folder a second time, or while the other object still uses it.
    ScratchDataFolder(const ScratchDataFolder&) = delete;
    ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;

private:
    std::string folder_;
};
}  // namespace

// Each turn of the loop makes a correction if one is due, collects notices, advances the simulated
// clock to the nearest event and runs one discipline pass. The discipline state is global, so it
// is reset both before and after, and runs must not overlap.
SimRunResult runClockSim(const SimRunParams& p) {
    ScratchDataFolder scratch;  // the corrections' history lines go there, not into the working folder
    loadDefaultStrings();
    resetDiscipline();
    prepareSettings(p.gradual);
    SimClock clock(p.clock);
    clock.setAdjustMode(p.adjustMode);
    clock.setTimeServiceSyncing(p.timeServiceSyncing);
    noteCorrectionAskedByUser(false);
    disciplineStart();

    SimRunResult r;
    std::vector<double> errors, readings;
    // The first correction falls at time 0, while error samples start one minute into the second
    // day. A run of one day or less collects none, and its error figures stay 0.
    double end = p.days * Day, nextSync = 0, nextSample = Day + SampleS, nextReset = p.resetFromDay * Day;
    char notice[600];
    while (clock.trueSeconds() < end) {
        double now = clock.trueSeconds();
        if (now >= nextSync) {
            if (now >= Day) r.maxBeforeCorrectionMs = std::max(r.maxBeforeCorrectionMs, std::fabs(clock.errorSeconds()) * 1e3);
            double readingError = std::fabs(correct(clock, p)) * 1e3;
            if (now >= Day) readings.push_back(readingError);
            // Counting from the due time, not from now, keeps the period from drifting.
            nextSync += p.periodS;
        }
        while (takeDisciplineNotice(notice, int(sizeof notice))) r.notices.push_back(notice);
        if (p.resetEveryS > 0 && now >= nextReset) {
            clock.resetAdjustment();
            nextReset += p.resetEveryS;
        }
        // The status thread's wait: its pace, or less when a slew ends sooner.
        double wait = PassS;
        uint32_t endTick = 0;
        // The signed difference survives a wrap of the tick counter: an end at 500 seen from
        // 4294967000 gives 796 ms. An end already past gives a negative value, raised to 0.
        if (slewing(&endTick)) wait = std::min(wait, std::max(0.0, int32_t(endTick - clock.ticks()) / 1000.0));
        wait = std::min({wait, std::max(nextSync - now, 0.0), std::max(nextSample - now, 0.0)});
        // At least a millisecond passes each turn, so a wait of 0 cannot stall the loop.
        clock.advance(std::max(wait, 0.001));
        disciplinePass(clock.ticks());
        if (clock.trueSeconds() >= nextSample) {
            errors.push_back(std::fabs(clock.errorSeconds()) * 1e3);
            nextSample += SampleS;
        }
    }
    disciplineStop();

    for (double s : clock.steps()) {
        ++r.steps;
        if (s < 0) ++r.backwardSteps;
        if (s < 0 && s >= -SlewMaxSeconds) ++r.backwardSmallSteps;
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        r.maxErrorMs = errors.back();
        // The index is rounded down: 150 sorted samples give 148, the second largest.
        r.p99ErrorMs = errors[std::min(errors.size() - 1, size_t(double(errors.size()) * 0.99))];
    }
    if (!readings.empty()) {
        std::sort(readings.begin(), readings.end());
        r.readingErrorP99Ms = readings[std::min(readings.size() - 1, size_t(double(readings.size()) * 0.99))];
    }
    r.rateTruePpm = clock.rateNowPpm();
    // Must be read before resetDiscipline() below; the call also fills in rateApplied.
    RateEstimate learned = currentRate(&r.rateApplied);
    r.rateLearnedPpm = learned.ppm;
    r.rateUncertaintyPpm = learned.uncertaintyPpm;
    r.adjustmentSets = clock.adjustmentSets();
    resetDiscipline();
    return r;
}

std::string simSummary(const SimRunResult& r) {
    char line[256];
    snprintf(line, sizeof line,
             "max_error_ms=%.3f p99_error_ms=%.3f backward_steps=%d rate_true_ppm=%.3f rate_learned_ppm=%.3f",
             r.maxErrorMs, r.p99ErrorMs, r.backwardSteps, r.rateTruePpm, r.rateLearnedPpm);
    return line;
}
