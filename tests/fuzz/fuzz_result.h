// Shared by the two reply targets: a query's result taken through applyResult
// on the fake clock, with the clock it must set (or only show) and its texts.
#pragma once
#include "fuzz_support.h"
#include "platform/time_convert.h"
#include "storage/settings.h"
#include "storage/string_table.h"
#include "sync/correction.h"
#include "sync/sync_context.h"
#include "tests/support/fake_clock.h"

namespace fuzz {
constexpr uint64_t TicksPerHour = 3600ull * 10000000ull;

// The user's choices that shape a result, taken from the input.
struct ResultChoices {
    bool correct, minorOnly, subtract, logResponse, logCorrection;
    uint32_t offsetAmount, offsetUnit;

    explicit ResultChoices(Input& in) {
        uint32_t flags = uint32_t(in.take(1));
        correct = flags & 1;
        minorOnly = flags & 2;
        subtract = flags & 4;
        logResponse = flags & 8;
        logCorrection = flags & 16;
        offsetAmount = (flags & 32) ? uint32_t(in.take(1)) % 100 : 0;
        offsetUnit = uint32_t(in.take(1)) % 3;
    }
    int64_t configuredOffset() const {
        static const int64_t unitSeconds[] = {1, 60, 3600};
        int64_t d = int64_t(offsetAmount) * unitSeconds[offsetUnit] * 10000000;
        return subtract ? -d : d;
    }
};

// The records as a fresh process has them, with the texts loaded once.
inline void resetForResult(const ResultChoices& rc) {
    static const bool texts = loadDefaultStrings();
    FUZZ_CHECK(texts);
    memset(&settings, 0, sizeof settings);
    settings.noLog = 1;  // nothing goes to a log file
    settings.minorOnly = rc.minorOnly;
    settings.offsetSubtract = rc.subtract;
    settings.offsetAmount = rc.offsetAmount;
    settings.offsetUnit = rc.offsetUnit;
    settings.logResponse = rc.logResponse;
    settings.logCorrection = rc.logCorrection;
    SyncContext& c = syncContext;
    c.failed.store(0);
    c.clockOffset.store(0);
    c.serverSeconds.store(0);
    showServerReading(0, 0);
    c.lastSyncShown.store(0);
    c.correctAfterQuery.store(rc.correct ? 1 : 0);
}

inline uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Runs applyResult and checks it against expected, the UTC time the result
// stands for (before the configured offset and the minutes-only rule), met
// within tolerance 100-ns units.
inline void checkResult(FakeClock& clock, const ResultChoices& rc, uint64_t expected, uint64_t tolerance,
                        int32_t localMinutes) {
    uint64_t now = clock.now();
    scratchFolder();  // the result's history line goes there, never into the working folder
    applyResult(rc.correct);
    std::vector<SystemTime> sets = clock.sets();
    FUZZ_CHECK(sets.size() == (rc.correct ? 1u : 0u));
    bool offsetApplied = rc.correct && rc.offsetAmount != 0;
    uint64_t target = expected + uint64_t(offsetApplied ? rc.configuredOffset() : 0);

    if (!rc.correct)  // a check shows the server clock as local time
        FUZZ_CHECK(distance(lastSyncLocalValue(), expected + uint64_t(int64_t(localMinutes) * 600000000)) <=
                   tolerance);
    // Shown only with a reading: an offset correction takes none.
    FUZZ_CHECK(syncContext.lastSyncShown.load() == (offsetApplied ? 0u : 1u));
    // Far beyond any real clock the calendar year no longer fits a SYSTEMTIME.
    static const uint64_t lastCalendarTime = utcFileTime(30000, 1, 1);
    if (rc.correct && target < lastCalendarTime && now < lastCalendarTime) {
        uint64_t set = systemTimeToFileTime(sets[0]);
        tolerance += 10000;  // the set is made in whole milliseconds
        if (rc.minorOnly) {
            // Minutes, seconds and fraction of the server, the hour nearest the clock.
            uint64_t d = (set + TicksPerHour - target % TicksPerHour) % TicksPerHour;
            FUZZ_CHECK(d <= tolerance || TicksPerHour - d <= tolerance);
            FUZZ_CHECK(distance(set, now) <= TicksPerHour / 2 + tolerance);
        } else {
            FUZZ_CHECK(distance(set, target) <= tolerance);
        }
    }

    // The result texts stay inside their buffers.
    for (int mode = 0; mode < 3; ++mode) {
        char out[TextSize];
        memset(out, 'x', sizeof out);
        buildResultText(out, mode);
        FUZZ_CHECK(memchr(out, 0, sizeof out) != nullptr);
    }
}
}  // namespace fuzz
