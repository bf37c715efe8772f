// Clock correction: forms the new time from a query's result, sets the clock
// (or only records a check), keeps the server clock the main window shows,
// and builds the result texts and the correction and check log lines.
#include "sync/correction.h"
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/time_convert.h"
#include "platform/window.h"
#include "storage/history.h"
#include "storage/event_reports.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/nts.h"
#include "sync/discipline.h"
#include "sync/sntp.h"
#include "sync/sntp_server.h"
#include "sync/sync_context.h"

namespace {
constexpr int SlotCorrected = 94, SlotDifference = 181, SlotBy = 190, SlotAs = 209, SlotSeconds = 187,
              SlotIn = 210, SlotZenticked = 107, SlotOldTime = 108, SlotServerUsed = 109, SlotChecked = 180,
              SlotSetFailed = 198, SlotGradually = 318;

// clockOffset counts 100 ns × 429; above this high word (about 17.4 days)
// the SNTP arithmetic is no longer trusted and the run falls back to RFC-868.
constexpr int64_t LargeOffsetHighWord = 1500000;
constexpr int64_t OffsetScale = 429;

constexpr uint64_t TicksPerHour = 3600 * TicksPerSecond;

std::mutex lastSyncLock;

uint32_t secondsPerUnit(uint32_t unit) {
    switch (unit) {
        case 0: return 1;
        case 1: return 60;
        default: return 3600;
    }
}

// The configured offset in 100-ns units, signed as it is applied to the clock.
int64_t configuredOffset() {
    uint32_t amount = load(settings.offsetAmount);
    if (amount == 0) return 0;
    int64_t d = int64_t(amount) * secondsPerUnit(load(settings.offsetUnit)) * int64_t(TicksPerSecond);
    return load(settings.offsetSubtract) ? -d : d;
}

// The measured offset in 100-ns units, to the nearest unit.
int64_t measuredOffset(int64_t clockOffset) {
    int64_t q = clockOffset / OffsetScale, r = clockOffset % OffsetScale;
    if (2 * r >= OffsetScale) ++q;
    else if (2 * r <= -OffsetScale) --q;
    return q;
}

// A change of the clock in 100-ns units as clockOffset counts it; the era
// placement keeps it within 2^31 s, which fits, but a limit never wraps.
int64_t offsetOfChange(int64_t change) {
    constexpr int64_t Limit = INT64_MAX / OffsetScale;
    return change > Limit ? INT64_MAX : change < -Limit ? INT64_MIN : change * OffsetScale;
}

// Minutes-only: the server's minutes, seconds and milliseconds with the hour
// that puts the result nearest the current clock. Keeping the clock's own
// hour would turn 10:59:58 against 11:00:01 into 11:59:58; taking the
// nearest keeps a small error small and a whole-hour difference whole.
uint64_t keepServerMinutes(uint64_t serverTime, uint64_t now) {
    uint64_t result = now - now % TicksPerHour + serverTime % TicksPerHour;
    int64_t diff = int64_t(result - now);
    if (diff > int64_t(TicksPerHour / 2)) result -= TicksPerHour;
    else if (diff <= -int64_t(TicksPerHour / 2)) result += TicksPerHour;
    return result;
}

// An amount of 100-ns units as the result text shows it: whole seconds, then
// five fraction digits. An amount between -1 and 0 s reads "- 0.25000", so
// its sign is not lost with the whole part.
void appendAmount(char* out, int64_t amount) {
    bool negative = amount < 0;
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
    uint64_t units = (magnitude + 50) / 100;  // 10-us units, rounded
    uint64_t whole = units / 100000;
    negative = negative && units != 0;
    if (negative && whole == 0) appendText(out, "- ");
    appendNumber(out, negative ? -int64_t(whole) : int64_t(whole));
    char fraction[24];
    formatFraction(uint32_t(units % 100000), 5, fraction);
    appendText(out, fraction);
}

void logCorrection(const char* oldTime) {
    if (load(settings.noLog)) return;
    if (syncContext.failed.load()) {
        if (load(settings.logErrors)) appendLog(slot(SlotSetFailed));
        return;
    }
    if (!load(settings.logSyncs)) return;
    char line[TextSize];
    copyText(line, slot(SlotZenticked));
    if (load(settings.logOldTime)) {
        appendText(line, slot(SlotOldTime));
        appendText(line, oldTime);
    }
    if (load(settings.logResponse) || load(settings.logCorrection)) {
        char detail[TextSize];
        buildResultText(detail, 0);
        appendText(line, ", ");
        appendText(line, detail);
    }
    if (syncContext.ntsResult.load() == NtsAuthenticated) appendText(line, ntsAuthenticatedMark());
    appendText(line, slot(SlotServerUsed));
    logWithServer(line, syncContext.serverName);
}

// The reading just taken as the history keeps it; when is the clock's time
// before any change made for it.
HistoryReading historyReading(ReadingAction action, uint64_t when, bool offsetMethod) {
    SyncContext& s = syncContext;
    HistoryReading r;
    r.when = when;
    r.kind = readingKindName(serviceMode.load() ? ReadingKind::Service : ReadingKind(s.runKind.load()));
    r.server = s.serverName;
    r.address = s.serverAddress;
    r.protocol = s.ntsResult.load() != NtsNone ? "NTS" : offsetMethod ? "SNTP" : "RFC-868";
    r.action = action;
    return r;
}

void recordReading(ReadingAction action, uint64_t when, bool offsetMethod, int64_t offset, int64_t correction,
                   const char* why) {
    HistoryReading r = historyReading(action, when, offsetMethod);
    r.hasOffset = true;
    r.offset = offset;
    r.hasRoundTrip = true;
    r.roundTripMs = syncContext.roundTripMs.load();
    r.correction = correction;
    if (why) r.text = why;
    appendHistory(r);
}

// Checks are logged whenever asked for, whatever noLog says.
void logCheck() {
    if (!load(settings.logChecks)) return;
    char line[TextSize], detail[TextSize];
    copyText(line, slot(SlotChecked));
    appendText(line, ", ");
    buildResultText(detail, 2);
    appendText(line, detail);
    appendText(line, slot(SlotServerUsed));
    logWithServer(line, syncContext.serverName);
}
}  // namespace

uint64_t lastSyncLocalValue() {
    std::lock_guard<std::mutex> g(lastSyncLock);
    FileTimeWords& w = settings.lastSyncLocal;
    return (uint64_t(std::atomic_ref<uint32_t>(w.high).load()) << 32) | std::atomic_ref<uint32_t>(w.low).load();
}

void showServerReading(uint64_t localFileTime, uint32_t tick) {
    {
        std::lock_guard<std::mutex> g(lastSyncLock);
        FileTimeWords& w = settings.lastSyncLocal;
        std::atomic_ref<uint32_t>(w.low).store(uint32_t(localFileTime));
        std::atomic_ref<uint32_t>(w.high).store(uint32_t(localFileTime >> 32));
        syncContext.lastSyncTick.store(tick);
    }
    syncContext.lastSyncShown.store(1);
}

uint64_t advanceLastSyncLocal(uint32_t now) {
    std::lock_guard<std::mutex> g(lastSyncLock);
    FileTimeWords& w = settings.lastSyncLocal;
    uint64_t value =
        (uint64_t(std::atomic_ref<uint32_t>(w.high).load()) << 32) | std::atomic_ref<uint32_t>(w.low).load();
    value += uint64_t(uint32_t(now - syncContext.lastSyncTick.load())) * 10000;
    std::atomic_ref<uint32_t>(w.low).store(uint32_t(value));
    std::atomic_ref<uint32_t>(w.high).store(uint32_t(value >> 32));
    syncContext.lastSyncTick.store(now);
    return value;
}

void applyResult(bool setClock) {
    SyncContext& s = syncContext;
    // The server clock display is not stopped here: it runs on from its last
    // true reading until this result gives it a new one (if it does).

    uint32_t protocol = load(settings.protocol);
    int32_t effectiveProtocol = protocol == 2 ? s.autoProtocolToggle.load() : int32_t(protocol);
    int64_t clockOffset = s.clockOffset.load();

    if (effectiveProtocol == 1 && !load(settings.forceTimeProtocol) &&
        std::llabs(int64_t(int32_t(uint64_t(clockOffset) >> 32))) > LargeOffsetHighWord)
        store(settings.forceTimeProtocol, 1u);

    bool correcting = s.correctAfterQuery.load() != 0;
    bool offsetMethod = effectiveProtocol != 0 && !load(settings.forceTimeProtocol);
    uint64_t newTime;
    uint32_t readingTick = tickCount();  // newTime is the server's time at this tick
    uint64_t now = clockNow();
    if (offsetMethod && correcting) {
        // The measured offset on the current clock: the time since the reply needs no account.
        newTime = now + uint64_t(std::llround(double(clockOffset) / double(OffsetScale)));
    } else {
        // Whole server seconds, moved on by the ticks since the reply in steps
        // of 1024 ms, in the era nearest the clock.
        uint32_t seconds = s.serverSeconds.load() + ((readingTick - s.replyTick.load()) >> 10);
        newTime = serverSecondsToFileTime(seconds, now);
    }
    uint64_t serverTime = newTime;  // before the deliberate changes below

    uint32_t offsetAmount = load(settings.offsetAmount);
    if (correcting && offsetAmount != 0) {
        // A deliberately offset clock: the server clock display keeps what it had.
        newTime += uint64_t(configuredOffset());
    } else {
        showServerReading(fileTimeToLocal(newTime), readingTick);
    }

    // What the time servers tell of the clock: as far off as this reading found it.
    int64_t found = offsetMethod ? measuredOffset(clockOffset) : int64_t(serverTime - now);
    // The clock's rate learns from every SNTP reading; RFC-868's whole seconds are too coarse.
    uint64_t roundTrip = uint64_t(s.roundTripMs.load()) * 10000;
    if (!setClock) {
        if (offsetMethod) disciplineReading(measuredOffset(clockOffset), roundTrip, readingTick, false, false);
        logCheck();
        confirmTimeReading(found, !offsetMethod);
        recordReading(ReadingAction::Checked, now, offsetMethod, found, 0, nullptr);
        return;
    }

    if (load(settings.minorOnly)) newTime = keepServerMinutes(newTime, now);
    SystemTime fields = fileTimeToSystemTime(newTime);
    // From here on the result states the change made to the clock, less the
    // configured offset that the texts add: in whole seconds or minutes-only
    // that is not what the exchange measured. (An RFC-868 result has no amount.)
    if (clockOffset != 0) s.clockOffset.store(offsetOfChange(int64_t(newTime - now) - configuredOffset()));

    char oldTime[TextSize];
    formatTime(localTime(), nullptr, oldTime, sizeof oldTime);

    // A small automatic difference is slewed away, never stepped.
    int64_t change = int64_t(newTime - now);
    bool automatic = !correctionAskedByUser() && offsetAmount == 0 && !load(settings.minorOnly);
    if (offsetMethod &&
        disciplineReading(change, roundTrip, readingTick, true, automatic) == CorrectionKind::Slew) {
        // The clock is still off by the change, less and less until the slew ends.
        confirmTimeReading(change, false);
        recordReading(ReadingAction::Corrected, now, offsetMethod, found, change, nullptr);
        char amount[TextSize] = "";
        appendAmount(amount, change);
        reportCorrection(amount, s.serverName);
    } else if (clockSet(fields)) {
        disciplineStepped(change);
        broadcastTimeChange();
        // The clock holds the server's time now: the display follows it.
        if (offsetAmount == 0) showServerReading(systemTimeToFileTime(localTime()), tickCount());
        confirmTimeReading(int64_t(newTime - serverTime), !offsetMethod, true);
        recordReading(ReadingAction::Corrected, now, offsetMethod, found, int64_t(newTime - now), nullptr);
        char amount[TextSize] = "";
        appendAmount(amount, int64_t(newTime - now));
        reportCorrection(amount, s.serverName);
    } else {
        // Refused: the display keeps the reading just taken, never the
        // local clock Windows kept.
        s.failed.store(1);
        recordReading(ReadingAction::Failed, now, offsetMethod, found, 0, slot(SlotSetFailed));
        reportFailure(slot(SlotSetFailed), true);
    }

    s.correctAfterQuery.store(0);
    logCorrection(oldTime);
}

void recordFailedReading(const char* why) {
    SyncContext& s = syncContext;
    uint32_t protocol = load(settings.protocol);
    int32_t effective = protocol == 2 ? s.autoProtocolToggle.load() : int32_t(protocol);
    HistoryReading r = historyReading(ReadingAction::Failed, clockNow(),
                                      effective != 0 && !load(settings.forceTimeProtocol));
    r.text = why;
    while (!r.text.empty() && r.text.back() == ' ') r.text.pop_back();
    appendHistory(r);
}

void buildResultText(char* out, int mode) {
    SyncContext& s = syncContext;
    copyText(out, slot(mode == 2 ? SlotDifference : SlotCorrected));

    int64_t clockOffset = s.clockOffset.load();
    if (clockOffset != 0 && (mode != 0 || load(settings.logCorrection))) {
        appendText(out, slot(mode == 2 ? SlotAs : SlotBy));
        // A correction shows the change it made to the clock, the configured
        // offset included; a check applies none and shows what it measured.
        int64_t amount = measuredOffset(clockOffset);
        if (mode != 2) amount += configuredOffset();
        appendAmount(out, amount);
        appendText(out, slot(SlotSeconds));
    }

    uint32_t endTick = 0;
    if (mode != 2 && slewing(&endTick)) {
        appendText(out, slot(SlotGradually));
        char end[TextSize];
        uint64_t at = localNow() + uint64_t(int64_t(int32_t(endTick - tickCount()))) * 10000;
        formatTime(fileTimeToSystemTime(at), nullptr, end, sizeof end);
        appendText(out, end);
    }

    if (mode == 1 || load(settings.logResponse)) {
        appendText(out, slot(SlotIn));
        appendNumber(out, s.roundTripMs.load());
        appendText(out, " ms");
    }
    // The status line and a check's log line say that the time was authenticated.
    if (mode != 0 && s.ntsResult.load() == NtsAuthenticated) appendText(out, ntsAuthenticatedMark());
    s.wakeEvent.set();
}

void formatFraction(uint32_t value, int digits, char* out) {
    if (digits < 0) digits = 0;
    if (digits > 20) digits = 20;
    snprintf(out, size_t(digits) + 12, ".%0*u", digits, unsigned(value));
}
