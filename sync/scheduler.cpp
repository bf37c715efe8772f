// The Auto scheduler: AutoSync and AutoCheck on one window timer, periods of
// up to 99 days, and the countdown text of the status line and the tray tip.
#include "sync/scheduler.h"
#include <mutex>
#include "base/text.h"
#include "platform/clock.h"
#include "storage/history.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/controller.h"
#include "sync/sync_context.h"

std::atomic<int32_t> autoMode{0};
std::atomic<int64_t> autoPeriod{0};

namespace {
constexpr int SlotDays = 184, SlotHours = 185, SlotMinutes = 186, SlotSeconds = 187, SlotUntilSync = 100,
              SlotUntilCheck = 101;
constexpr int32_t SecondsShown = 10;  // added to autoMode while seconds show
constexpr int64_t BusyRetryMs = 30000;

// Guards every change of autoMode and the state below; the status thread
// takes it for the countdown text.
std::mutex lock;

// The 32-bit tick count wraps every 49.7 days, and periods reach 99 days: the
// scheduler counts on a 64-bit clock that adds up the tick differences. The
// timer fires at least every 24.9 days and the status thread passes every
// 30 s at most, so no single difference spans a wrap. It never reads 0,
// which marks a period that has not started.
bool clockBegun = false;
uint32_t lastTick = 0;
uint64_t clock64 = 0;

uint64_t autoSyncStart = 0, autoCheckStart = 0;  // 0: not started
uint64_t autoBaseTick = 0;
// The timer was set for the whole time left: when it fires the event is due.
// Otherwise it was cut to the timer's maximum and is set again.
bool armedForWhole = false;

uint64_t now64() {
    uint32_t t = tickCount();
    if (!clockBegun) {
        clockBegun = true;
        clock64 = uint64_t(1) << 32;
    } else {
        clock64 += uint32_t(t - lastTick);
    }
    lastTick = t;
    return clock64;
}

int64_t periodMs(uint32_t every, uint32_t unit) { return int64_t(every) * autoUnitMs(unit); }

int64_t remainingMs(uint64_t now) { return autoPeriod.load() - int64_t(now - autoBaseTick); }

int64_t chooseLocked() {
    uint64_t now = now64();
    int64_t syncPeriod = periodMs(load(settings.autoSyncEvery), load(settings.autoSyncUnit));
    int64_t checkPeriod = periodMs(load(settings.autoCheckEvery), load(settings.autoCheckUnit));
    bool syncOn = load(settings.autoSyncEnabled) != 0, checkOn = load(settings.autoCheckEnabled) != 0;
    bool syncNext;
    if (syncOn && checkOn) {
        // Time left, not due ticks: stays right however far apart the starts are.
        int64_t syncLeft = syncPeriod - int64_t(now - autoSyncStart);
        int64_t checkLeft = checkPeriod - int64_t(now - autoCheckStart);
        syncNext = checkLeft > syncLeft;  // on a tie the check goes first
    } else {
        syncNext = !checkOn;
    }
    if (syncNext) {
        autoMode.store(2);
        autoPeriod.store(syncPeriod);
        autoBaseTick = autoSyncStart;
    } else {
        autoMode.store(1);
        autoPeriod.store(checkPeriod);
        autoBaseTick = autoCheckStart;
    }
    return remainingMs(now);
}

void armLocked(Window w, int64_t left) {
    armedForWhole = left <= int64_t(AutoTimerMaximum);
    uint32_t ms = left <= 0 ? 0 : armedForWhole ? uint32_t(left) : AutoTimerMaximum;
    setWindowTimer(w, AutoTimerId, ms);
}

void disarmLocked() {
    killWindowTimer(mainWindowHandle(), AutoTimerId);
    autoMode.store(0);
}

void scheduleLocked() {
    if (!load(settings.autoSyncEnabled) && !load(settings.autoCheckEnabled)) {
        disarmLocked();
        return;
    }
    uint64_t now = now64();
    if (autoSyncStart == 0) autoSyncStart = now;
    if (autoCheckStart == 0) autoCheckStart = now;
    armLocked(mainWindowHandle(), chooseLocked());
}
}  // namespace

int64_t autoUnitMs(uint32_t unit) {
    switch (unit) {
        case 0: return 60000;
        case 1: return 3600000;
        default: return 86400000;
    }
}

void scheduleAuto() {
    std::lock_guard<std::mutex> g(lock);
    scheduleLocked();
}

int64_t chooseNextAuto() {
    std::lock_guard<std::mutex> g(lock);
    return chooseLocked();
}

void autoTimer(Window window) {
    killWindowTimer(window, AutoTimerId);
    bool sync;
    {
        std::lock_guard<std::mutex> g(lock);
        if (autoMode.load() == 0) return;  // disarmed meanwhile
        uint64_t now = now64();
        if (!armedForWhole) {
            int64_t left = remainingMs(now);
            if (left > 0) {
                armLocked(window, left);
                return;
            }
        }
        // A run that waits (between two rounds of an outage, or for its next
        // query) is as busy as one whose query is under way: the event waits
        // for it rather than being spent on it.
        int32_t state = syncContext.runState.load();
        bool runActive = state == RunArmed || state == RunQuerying;
        if (scanBusy.load() || syncContext.phase.load() != 0 || runActive) {
            // The same event again in 30 s; the countdown shows those 30 s.
            autoBaseTick = now;
            autoPeriod.store(BusyRetryMs);
            armLocked(window, BusyRetryMs);
            return;
        }
        sync = autoMode.load() % SecondsShown == 2;
        if (sync)
            autoSyncStart = 0;
        else
            autoCheckStart = 0;
    }
    // The logon is ending: no run starts, and the event counts as done.
    if (syncContext.runState.load() == RunIdle) {
        syncContext.correctAfterQuery.store(sync ? 1 : 0);
        syncContext.runKind.store(int32_t(sync ? ReadingKind::AutoSync : ReadingKind::AutoCheck));
        startRun(window);
    }
    scheduleAuto();
}

void resetAutoTimers() {
    std::lock_guard<std::mutex> g(lock);
    if (autoMode.load() == 0) return;
    killWindowTimer(mainWindowHandle(), AutoTimerId);
    autoSyncStart = 0;
    autoCheckStart = 0;
    autoMode.store(0);
    scheduleLocked();
}

void disarmAuto() {
    std::lock_guard<std::mutex> g(lock);
    disarmLocked();
}

void restartAutoPeriod(bool sync) {
    std::lock_guard<std::mutex> g(lock);
    if (autoMode.load() == 0) return;
    if (sync)
        autoSyncStart = 0;
    else
        autoCheckStart = 0;
    disarmLocked();
}

void markAutoRefresh() {
    std::lock_guard<std::mutex> g(lock);
    int32_t mode = autoMode.load();
    if (mode > 0 && mode < SecondsShown) autoMode.store(mode + SecondsShown);
}

bool autoCountdownText(char* out) {
    out[0] = 0;
    std::lock_guard<std::mutex> g(lock);
    int32_t mode = autoMode.load();
    if (mode == 0) return false;
    if (mode > SecondsShown) {
        mode -= SecondsShown;
        autoMode.store(mode);
    }
    int64_t left = remainingMs(now64());
    int64_t s = left < 0 ? 0 : left / 1000;
    int units = 0;

    int64_t d = s / 86400;
    if (d > 0) {
        appendNumber(out, d);
        appendText(out, slot(SlotDays));
        ++units;
        s -= d * 86400;
    }
    // Two units make a whole text; it then has no ending.
    int64_t h = s / 3600;
    if (h > 0) {
        if (units > 0) appendText(out, " ");
        appendNumber(out, h);
        appendText(out, slot(SlotHours));
        if (++units == 2) return true;
        s -= h * 3600;
    }
    int64_t m = s / 60;
    if (m > 0) {
        if (units > 0) appendText(out, " ");
        appendNumber(out, m);
        appendText(out, slot(SlotMinutes));
        if (++units == 2) return true;
        s -= m * 60;
    }
    // From here the text may show seconds: the status thread refreshes it every pass.
    autoMode.store(mode + SecondsShown);
    if (s > 0 || units == 0) {
        if (units > 0) appendText(out, " ");
        appendNumber(out, s);
        appendText(out, slot(SlotSeconds));
    }
    appendText(out, slot(mode == 1 ? SlotUntilCheck : SlotUntilSync));
    return true;
}

void advanceAutoClock() {
    std::lock_guard<std::mutex> g(lock);
    now64();
}

void forgetAutoSchedule() {
    std::lock_guard<std::mutex> g(lock);
    autoMode.store(0);
    autoPeriod.store(0);
    autoSyncStart = autoCheckStart = autoBaseTick = 0;
    armedForWhole = false;
    clockBegun = false;
}
