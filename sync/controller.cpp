// The run operations of a sync run, the abort of a running query, and the
// status thread that shows a run's progress, handles its result and keeps the
// main window (or, in the service, the service's own AutoSync) going.
#include "sync/controller.h"
#include "sync/clock_phase.h"
#include <algorithm>
#include <atomic>
#include <mutex>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/time_convert.h"
#include "resources/resource.h"
#include "storage/history.h"
#include "storage/event_reports.h"
#include "storage/log.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/correction.h"
#include "sync/nts.h"
#include "sync/discipline.h"
#include "sync/query.h"
#include "sync/scheduler.h"
#include "sync/served_clients.h"
#include "sync/sntp.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "sync/time_zone_lock.h"

namespace {
constexpr int SlotCheck = 0, SlotReady = 9, SlotUnableToSync = 79, SlotInitialising = 80, SlotLookingFor = 82,
              SlotWaitingFor = 83, SlotConverting = 84, SlotTimeOut = 85, SlotAbort = 90, SlotUntilSync = 100,
              SlotServerActive = 102, SlotNoResponse = 105, SlotCheckTip = 123, SlotCancelTip = 154,
              SlotChecked = 180, SlotDays = 184, SlotHours = 185, SlotMinutes = 186, SlotCreatingSocket = 197,
              SlotSetFailed = 198, SlotServiceStarted = 207, SlotServiceStopped = 208, SlotRoundWait = 113;

constexpr uint32_t RunWaitMs = 100, ServiceWaitMs = 30000;
constexpr int32_t ReadyAtHold = 20, ResultHold = 40, RefreshLast = 30;
constexpr int32_t ResultPhase = 6, LastShownPhase = 5;
constexpr uint32_t ReadingsAveraged = 4;

// The pause between rounds of the rotation. A round is the whole list,
// from the entry the run began with back to it; after one in which no
// server answered the run waits until retryTick before the next (the network
// may be down: names fail at once, and the rotation would go round and round).
// Only the first round of a run logs its failures one by one; each later one
// that fails leaves just its wait line.
std::atomic<int32_t> unansweredRounds{0};
std::atomic<bool> roundAnswered{false};
std::atomic<bool> roundWaiting{false};
std::atomic<uint32_t> retryTick{0};

// A run's last text (its result, or why it failed) stays this long whatever
// clients of the time server are served meanwhile, unless the user starts
// something; the newest client is named after it.
constexpr uint32_t RunTextHeldMs = 30000;
std::atomic<bool> runTextShown{false};
// The query that failed last was stopped by the time-out (its history line says so).
std::atomic<bool> queryTimedOut{false};
std::atomic<uint32_t> runTextTick{0};

void holdRunText() {
    runTextTick.store(tickCount());
    runTextShown.store(true);
}

bool runTextHeld() {
    if (!runTextShown.load()) return false;
    if (tickCount() - runTextTick.load() < RunTextHeldMs) return true;
    runTextShown.store(false);
    return false;
}

// A run whose first entry could not be read at once (another program holds
// the list) leaves that read to the status thread: a read that waits for a
// hold is never made under the run lock, nor on the window's thread.
// runSerial tells a read made for one run from the next run's.
std::atomic<bool> firstStepPending{false};
std::atomic<uint32_t> runSerial{0};

// Aborts under way. The user's abort is abortQuery and then endRun on the
// main thread; the query it stops fails meanwhile, and that failure is no
// news to show, nor a reason to rotate.
std::atomic<int32_t> abortsRunning{0};

// The run operations start, continue and end runs from the main thread and
// the status thread; never two at once. The status thread never touches the
// window while it holds this lock: its window calls wait for the main
// thread, which may itself be waiting for the lock.
std::mutex runLock;

// No phase write of ours replaces the shutdown request.
void setPhase(int32_t value) {
    int32_t current = syncContext.phase.load();
    while (current != PhaseShutdown && !syncContext.phase.compare_exchange_weak(current, value)) {
    }
}

void showStatus(Window w, const char* text) { setControlText(w, IDC_STATUS, text); }

void appendServerActive(char* text) {
    if (!load(settings.timeServerEnabled)) return;
    appendText(text, " (");
    appendText(text, slot(SlotServerActive));
    appendText(text, ")");
}

// A clock display: the locale's time, a line break, the long date.
void clockText(const SystemTime& st, char* out) {
    char date[TextSize];
    formatTime(st, nullptr, out, TextSize);
    appendText(out, "\r\n");
    formatLongDate(st, date, sizeof date);
    appendText(out, date);
}

// The two clock displays are written by this thread alone, twice a second
// while their text changes once a second: a text the control already shows
// is not sent again (each one costs the window a message and a repaint).
// What they show is remembered here rather than read back from the window,
// and the window's thread sets them: this thread does not wait for it.
// The locale's formatting is not free: a clock is formatted again only once
// the second it shows has changed (two passes a second, one new text). The
// status thread's passes and the window's clock timer take turns (clockLock).
std::mutex clockLock;
void showClock(Window w, int id, const SystemTime& st) {
    std::lock_guard<std::mutex> g(clockLock);
    static SystemTime formatted[2];
    static bool formattedAny[2];
    int which = id == IDC_LOCAL_CLOCK ? 0 : 1;
    char* last = which == 0 ? syncContext.localClockShown : syncContext.serverClockShown;
    SystemTime second = st;
    second.wMilliseconds = 0;
    if (formattedAny[which] && last[0] && memcmp(&formatted[which], &second, sizeof second) == 0) return;
    formatted[which] = second;
    formattedAny[which] = true;
    char line[TextSize];
    clockText(st, line);
    if (strcmp(line, last) == 0) return;
    copyText(last, line);
    postControlText(w, id, line);
}

// The entry a step of the rotation takes, read before the run lock is taken.
// An index past the end of the list wraps to the first entry; a list that
// stays held makes the step fail without a query, and the round goes on.
struct StepEntry {
    enum { Found, Held, ListEmpty } result = ListEmpty;
    int32_t index = 0;
    bool startGone = false;  // the entry the run began with is no longer there
    char name[TextSize] = {};
};

StepEntry readStepEntry(int32_t index, bool waitForHold = true) {
    StepEntry e;
    e.index = index;
    FileError why = FileError::None;
    if (readServerList(index + 1, e.name, &why, waitForHold)) {
        e.result = StepEntry::Found;
        return e;
    }
    if (why != FileError::Held) {
        e.index = 0;
        if (readServerList(1, e.name, &why, waitForHold)) {
            e.result = StepEntry::Found;
            // A list cut short under the run: its first entry is gone, so
            // the round ends at the end of the list.
            char first[TextSize];
            FileError firstWhy = FileError::None;
            e.startGone = !readServerList(syncContext.rotationStart.load() + 1, first, &firstWhy, waitForHold) &&
                          firstWhy != FileError::Held;
            return e;
        }
    }
    e.result = why == FileError::Held ? StepEntry::Held : StepEntry::ListEmpty;
    return e;
}

// A query that cannot start counts as a failed one, so the run goes on (or
// ends) the way a failure takes it.
void startQuery() {
    if (!startQueryThread()) {
        syncContext.failed.store(1);
        syncContext.wakeEvent.set();
    }
}

// Result and failure handling wait for the query thread's last change, so a
// new query never starts beside the old one.
bool queryEnded() { return syncContext.queryThreadHandle.load() == 0; }

// Before the run's state ends: while it is active no run can start, so no
// "Abort" of a newer run can come in between.
void showIdleLook(Window w) {
    setControlText(w, IDC_CHECK, slot(SlotCheck));
    setControlTip(w, IDC_CHECK, slot(SlotCheckTip));
    enableControl(w, IDC_CORRECT, true);
    enableControl(w, IDC_OPTIONS, true);
}

void endRunLocked() {
    SyncContext& c = syncContext;
    roundWaiting.store(false);
    firstStepPending.store(false);
    setPhase(0);
    c.shownPhase.store(0);
    c.runState.store(RunIdle);
    // A window-state change during the run left the wait for its new state;
    // otherwise the run's wait goes back to the one it replaced.
    if (c.statusWait.load() == RunWaitMs) c.statusWait.store(c.statusWaitSaved.load());
}

enum class Next { Query, Waits, Ends };

// The next query of the run (or, after a round without an answer, the wait
// before it), with the entry read beforehand; none when the same server is
// asked again by the other protocol. Ends: the caller ends the run, lock
// released.
Next nextServerLocked(uint32_t serial, bool advance, bool afterFailure, const StepEntry* entry) {
    SyncContext& c = syncContext;
    int32_t state = c.runState.load();
    if (state == RunLogonEnding) return Next::Ends;  // no query may start any more
    if (state != RunArmed || serial != runSerial.load()) return Next::Query;  // ended meanwhile (aborted)
    if (!entry) {
        c.autoProtocolToggle.store(0);  // the same server, by RFC-868
        startQuery();
        return Next::Query;
    }
    if (entry->result == StepEntry::ListEmpty) {
        store(settings.serverIndex, 0);
        return Next::Ends;
    }
    if (entry->startGone) c.rotationStart.store(0);
    store(settings.serverIndex, entry->index);
    // A held list names no server: the step fails as a query would, without
    // one, and the next step moves on (not back to RFC-868 on no server).
    bool held = entry->result == StepEntry::Held;
    copyText(c.serverName, held ? "" : entry->name);
    // A run's first query keeps the protocol the previous run ended with.
    if (held)
        c.autoProtocolToggle.store(0);
    else if (advance)
        c.autoProtocolToggle.store(1);
    if (entry->index == c.rotationStart.load() && !roundAnswered.exchange(false) && afterFailure) {
        int32_t rounds = unansweredRounds.fetch_add(1) + 1;
        retryTick.store(tickCount() + outagePauseMs(rounds));
        roundWaiting.store(true);
        return Next::Waits;
    }
    if (held) {
        c.failed.store(1);
        c.wakeEvent.set();
    } else {
        startQuery();
    }
    return Next::Query;
}

// One step of the run: its entry is read first, then the query starts under
// the lock. advance: the next entry (or, for protocol Auto, the other
// protocol first); otherwise the entry serverIndex (a run's first step, or
// the first after a wait).
Next takeStep(bool advance, bool afterFailure) {
    SyncContext& c = syncContext;
    uint32_t serial = runSerial.load();
    // Only this thread changes the toggle during a run.
    bool sameServer = advance && load(settings.protocol) == 2 && c.autoProtocolToggle.load() == 1;
    StepEntry entry;
    if (!sameServer) entry = readStepEntry(load(settings.serverIndex) + (advance ? 1 : 0));
    std::lock_guard<std::mutex> g(runLock);
    return nextServerLocked(serial, advance, afterFailure, sameServer ? nullptr : &entry);
}

// "No server answered; waiting to try again at " and the local time of the
// retry, for the status line and the log.
void roundWaitText(char* out) {
    int32_t left = int32_t(retryTick.load() - tickCount());
    uint64_t at = systemTimeToFileTime(localTime()) + uint64_t(left > 0 ? left : 0) * 10000;
    char time[TextSize];
    formatTime(fileTimeToSystemTime(at), nullptr, time, sizeof time);
    copyText(out, slot(SlotRoundWait));
    appendText(out, time);
}

// What a step leaves to its caller, the lock released: the end of the run,
// or the text of the wait before the next round.
void followStep(Window w, Next next) {
    if (next == Next::Ends) {
        endRun(w);
    } else if (next == Next::Waits) {
        char line[TextSize];
        roundWaitText(line);
        showStatus(w, line);
        reportFailure(line, syncContext.correctAfterQuery.load() != 0);
        if (load(settings.logErrors) && !load(settings.noLog)) appendLog(line);
    }
}

// After a failed query: rotate with the server list, otherwise give up.
void continueAfterFailure(Window w) {
    if (!load(settings.defaultServerOnly) && load(settings.serverSource) == 0 && !load(settings.abortRequested))
        followStep(w, takeStep(true, true));
    else
        endRun(w);
}

// A run waiting between two rounds: the next round begins once its time has
// come; meanwhile the local clock keeps running in a shown window.
void roundWaitPass(Window w) {
    SyncContext& c = syncContext;
    if (int32_t(tickCount() - retryTick.load()) < 0 && c.runState.load() != RunLogonEnding) {
        if (windowMode.load() == 0) showClock(w, IDC_LOCAL_CLOCK, localTime());
        return;
    }
    int32_t state;
    {
        std::lock_guard<std::mutex> g(runLock);
        if (!roundWaiting.exchange(false)) return;  // ended meanwhile
        state = c.runState.load();
    }
    // The list is read again: it may have been edited during the wait.
    if (state == RunArmed)
        followStep(w, takeStep(false, false));
    else if (state == RunLogonEnding)
        endRun(w);
}

const char* progressText(int32_t shown, char* out) {
    SyncContext& c = syncContext;
    switch (shown) {
        case 0: copyText(out, slot(SlotInitialising)); break;
        case 1: copyText(out, slot(SlotCreatingSocket)); break;
        case 2: {
            char address[sizeof c.serverAddress];
            serverAddressText(address, sizeof address);
            copyText(out, slot(SlotLookingFor));
            appendText(out, address);
            break;
        }
        case 3:
            copyText(out, slot(SlotWaitingFor));
            appendText(out, c.serverName);
            break;
        default: copyText(out, slot(SlotConverting)); break;
    }
    return out;
}

void showResult(Window w, bool service) {
    SyncContext& c = syncContext;
    char line[TextSize], part[TextSize];
    if (!service) {
        setControlText(w, IDC_SERVER_NAME, c.serverName);
        c.statusHold.store(ResultHold);
        holdRunText();
    }
    if (c.correctAfterQuery.load()) {
        applyResult(true);
        if (c.failed.load()) {
            showStatus(w, slot(SlotSetFailed));
        } else {
            buildResultText(part, 1);
            showStatus(w, part);
        }
    } else {
        copyText(line, slot(SlotChecked));
        appendText(line, ", ");
        buildResultText(part, 2);
        appendText(line, part);
        showStatus(w, line);
        applyResult(false);
        if (load(settings.rangeAutoReset) && load(settings.rangeEnabled)) resetDateRange();
    }
    c.failed.store(0);
    endRun(w);
}

void runPass(Window w, bool service) {
    SyncContext& c = syncContext;
    char line[TextSize];
    if (abortsRunning.load() > 0) return;  // the aborting thread ends the run
    if (roundWaiting.load()) {
        roundWaitPass(w);
        return;
    }
    if (firstStepPending.exchange(false)) {
        followStep(w, takeStep(false, false));
        return;
    }

    // The time-out counts passes from the first progress text; a count that
    // starts at 0 (a hand-edited settings file) runs out at once.
    if (c.shownPhase.load() != 0 && c.timeoutCountdown.fetch_sub(1) <= 1) {
        copyText(line, slot(SlotTimeOut));
        appendText(line, c.serverName);
        showStatus(w, line);
        abortQuery();
        c.failed.store(1);
        queryTimedOut.store(true);
        setPhase(0);
        c.shownPhase.store(0);
        // With the list, a silent server is no reason to stop the rotation.
        if (load(settings.serverSource) == 0 && !load(settings.defaultServerOnly))
            store(settings.abortRequested, 0);
    }

    if (service && !c.failed.load() && c.phase.load() < ResultPhase) c.shownPhase.store(c.phase.load());

    // One progress text per pass, so each is seen; the result waits for the
    // pass after the last one.
    int32_t shown = c.shownPhase.load(), phase = c.phase.load();
    if (shown < LastShownPhase && phase > shown && phase != PhaseShutdown) {
        showStatus(w, progressText(shown, line));
        c.shownPhase.store(shown + 1);
        return;
    }
    if (c.failed.load()) {
        if (!queryEnded() || abortsRunning.load() > 0) return;
        // An NTS failure says what failed; any other, that nothing came.
        const char* nts = ntsFailureText(c.ntsResult.load());
        copyText(line, *nts ? nts : slot(SlotUnableToSync));
        appendText(line, c.serverName);
        showStatus(w, line);
        if (!service) holdRunText();
        bool timedOut = queryTimedOut.exchange(false);
        recordFailedReading(*nts ? nts : slot(timedOut ? SlotTimeOut : SlotNoResponse));
        c.failed.store(0);
        setPhase(0);
        c.shownPhase.store(0);
        // Later rounds of a long outage leave their wait lines only.
        if (unansweredRounds.load() == 0) {
            char failure[TextSize];
            copyText(failure, *nts ? nts : slot(SlotNoResponse));
            appendText(failure, c.serverName);
            reportFailure(failure, c.correctAfterQuery.load() != 0);
            if (load(settings.logErrors) && !load(settings.noLog)) appendLog(failure);
        }
        continueAfterFailure(w);
        return;
    }

    if (!queryEnded()) return;
    if (load(settings.averageMode)) averageStep();
    if (c.phase.load() == ResultPhase && c.shownPhase.load() == LastShownPhase) showResult(w, service);
}

// The service's own AutoSync: autoPeriod counts down the milliseconds left,
// in 64 bits, so intervals of up to 99 days fit.
void serviceCountdown(Window w) {
    SyncContext& c = syncContext;
    int64_t left = autoPeriod.load();
    if (left == 0) {
        autoPeriod.store(int64_t(load(settings.autoSyncEvery)) * autoUnitMs(load(settings.autoSyncUnit)));
        return;
    }
    uint32_t now = tickCount();
    uint32_t elapsed = now - c.serviceAutoTick.load();  // passes are 30 s apart: no wrap goes unseen
    c.serviceAutoTick.store(now);
    if (int64_t(elapsed) >= left) {
        autoPeriod.store(0);
        c.correctAfterQuery.store(1);
        c.runKind.store(int32_t(ReadingKind::Service));
        startRun(w);
    } else {
        autoPeriod.store(left - elapsed);
    }
}

void idlePass(Window w, bool service) {
    SyncContext& c = syncContext;
    char line[TextSize];

    // A client of the time server, served meanwhile (also during a run that
    // has ended since), named with a hold of its own.
    // A run's text being held, neither they nor "Ready" nor the countdown
    // take its place yet.
    bool held = !service && runTextHeld();
    if (!service && !held && takeServedClientText(line)) {
        c.statusHold.store(ResultHold);
        showStatus(w, line);
    }
    // After the result's own hold: the discipline's word follows the correction it concerns.
    if (!held && (service || c.statusHold.load() == 0) && takeDisciplineNotice(line, int(sizeof line))) {
        if (!service) c.statusHold.store(ResultHold);
        showStatus(w, line);
    }

    int32_t hold = c.statusHold.load();
    if (hold > 0 && !held) {
        if (hold == ReadyAtHold) {
            copyText(line, slot(SlotReady));
            appendServerActive(line);
            showStatus(w, line);
        }
        // A hold that another thread set meanwhile stands.
        if (!service) c.statusHold.compare_exchange_strong(hold, hold - 1);
    }

    if (windowMode.load() == 0) {
        showClock(w, IDC_LOCAL_CLOCK, localTime());
        int32_t mode = autoMode.load();
        if ((c.refreshCount.load() == 0 || mode > 10) && c.statusHold.load() == 0 && !held && mode != 0 &&
            autoCountdownText(line)) {
            appendServerActive(line);
            showStatus(w, line);
        }
        int32_t count = c.refreshCount.load() + 1;
        c.refreshCount.store(count > RefreshLast ? 0 : count);
    } else if (service && load(settings.autoSyncEnabled)) {
        serviceCountdown(w);
    }
}

// Returns how far into its second the server clock is (NoServerClock while
// none runs).
uint32_t serverClock(Window w) {
    SyncContext& c = syncContext;
    if (!c.lastSyncShown.load()) return NoServerClock;
    uint64_t local = advanceLastSyncLocal(tickCount());
    if (windowMode.load() != 0) return NoServerClock;
    showClock(w, IDC_SERVER_CLOCK, fileTimeToSystemTime(local));
    return uint32_t(local / 10000 % 1000);
}

// A shown window with no run, scan, hold, countdown or served client to
// tell of: the passes would only move the clocks. Whatever changes that
// wakes this thread (the window's commands and state changes, a run's start).
constexpr uint32_t RestingWaitMs = 30000;
bool onlyClocksToShow(Window w) {
    SyncContext& c = syncContext;
    return w && windowMode.load() == 0 && c.runState.load() == RunIdle && !scanBusy.load() &&
           c.phase.load() == 0 && c.statusHold.load() == 0 && autoMode.load() == 0 &&
           !load(settings.timeServerEnabled) && !runTextHeld() && !slewing();  // a slew ends on time
}
}  // namespace

uint32_t windowClockPass(Window w) {
    if (windowMode.load() != 0) return 0;
    SystemTime now = localTime();
    showClock(w, IDC_LOCAL_CLOCK, now);
    return clockTickDelay(now.wMilliseconds, serverClock(w));
}

namespace {
// A run that the status thread would not serve never starts: not beside
// another, nor while the server scan holds the query machinery (its finished
// list leaves runState at 0 while the status thread still stays away).
void startRunLocked(Window w) {
    SyncContext& c = syncContext;
    if (c.runState.load() != RunIdle || scanBusy.load()) return;
    forgetRunText();  // what the user starts now is shown instead
    // A failure left from an aborted query must not end this run before its query begins.
    c.failed.store(0);
    int32_t idle = RunIdle;
    if (!c.runState.compare_exchange_strong(idle, RunArmed)) return;  // the logon began to end
    store(settings.forceTimeProtocol, 0);
    if (serverListUnusable.load() && load(settings.serverSource) == 0) store(settings.serverSource, 1);
    if (!load(settings.timeServerEnabled)) {
        // Shown before the query starts, so no end of this run can come first.
        // (A run with a window starts on that window's thread, where these
        // calls wait for nobody.) While the time server runs the window keeps
        // its idle look; Check still aborts.
        setControlText(w, IDC_CHECK, slot(SlotAbort));
        setControlTip(w, IDC_CHECK, slot(SlotCancelTip));
        enableControl(w, IDC_CORRECT, false);
        enableControl(w, IDC_OPTIONS, false);
        showStatus(w, "");
    }
    int32_t index = load(settings.serverIndex);
    c.rotationStart.store(index);
    unansweredRounds.store(0);
    roundAnswered.store(false);
    roundWaiting.store(false);
    runSerial.fetch_add(1);
    c.clockOffset.store(0);
    // Cleared for every run, so that averaging switched on during a run
    // starts from nothing.
    c.avgCount.store(0);
    c.avgSum.store(0);
    c.statusWaitSaved.store(c.statusWait.load());
    c.statusWait.store(RunWaitMs);
    // The list's entry is read once, without waiting: while another program
    // holds the list (or it has no entry) the status thread takes the step.
    // Manual servers need no entry.
    if (load(settings.serverSource) != 0) {
        startQuery();
        return;
    }
    StepEntry entry = readStepEntry(index, false);
    if (entry.result == StepEntry::Found) {
        nextServerLocked(runSerial.load(), false, false, &entry);
    } else {
        firstStepPending.store(true);
        c.wakeEvent.set();
    }
}

// Before a run the locked time zone is put back, outside the run lock: the
// restore tells every window and may wait for the log.
void refreshBeforeRun(Window w) {
    if (syncContext.runState.load() == RunIdle && !scanBusy.load()) refreshTimeZone(w);
}
}  // namespace

void startRun(Window w) {
    refreshBeforeRun(w);
    std::lock_guard<std::mutex> g(runLock);
    noteCorrectionAskedByUser(false);
    startRunLocked(w);
}

bool runMayStart() {
    SyncContext& c = syncContext;
    return c.runState.load() == RunIdle && c.phase.load() == 0 && !scanBusy.load();
}

bool startCommandRun(Window w, bool correct) {
    if (!runMayStart()) return false;
    refreshBeforeRun(w);
    std::lock_guard<std::mutex> g(runLock);
    // Decided under the lock, before the run's kind is touched: between two
    // queries of a rotation (phase 0, the run still active) a Correct would
    // otherwise turn the running check into a correction.
    if (!runMayStart()) return false;
    store(settings.abortRequested, 0);
    syncContext.correctAfterQuery.store(correct ? 1 : 0);
    syncContext.runKind.store(int32_t(correct ? ReadingKind::Correct : ReadingKind::Check));
    noteCorrectionAskedByUser(correct);
    startRunLocked(w);
    return true;
}

void endRun(Window w) {
    showIdleLook(w);
    std::lock_guard<std::mutex> g(runLock);
    endRunLocked();
}

void nextServer() {
    if (takeStep(true, false) == Next::Ends) endRun(mainWindowHandle());  // the readings collected so far are dropped
}

uint32_t outagePauseMs(int32_t rounds) {
    uint32_t pause = OutagePauseFirstMs;
    for (int32_t n = 1; n < rounds && pause < OutagePauseLimitMs; ++n) pause *= 2;
    return std::min(pause, OutagePauseLimitMs);
}

// Holds no lock while it waits: the query thread's ending takes none of ours.
void abortQuery() {
    abortsRunning.fetch_add(1);
    store(settings.abortRequested, 1);
    closeQuerySocket();  // a blocked connect or recv fails at once
    stopWinsock();
    do {
        sleepMs(100);
    } while (syncContext.queryThreadHandle.load() != 0);
    abortsRunning.fetch_sub(1);
}

void forgetRunText() { runTextShown.store(false); }

// The user's Abort: the run ends with the abort, so the status thread never
// sees the aborted query's failure in between and shows no failure text.
void abortRun(Window w) {
    forgetRunText();
    abortsRunning.fetch_add(1);
    abortQuery();
    endRun(w);
    abortsRunning.fetch_sub(1);
}

void averageStep() {
    SyncContext& c = syncContext;
    if (c.phase.load() != ResultPhase || c.shownPhase.load() != LastShownPhase) return;
    uint32_t seconds = c.serverSeconds.load();
    if (seconds != 0) {  // a reading of 0 does not count
        // The sum is exact, in milliseconds: each reading with the time since
        // its reply, earlier ones brought forward to this reading.
        uint32_t now = tickCount();
        uint64_t forward = uint32_t(now - c.replyTick.load());
        uint32_t count = c.avgCount.load();
        if (count != 0) forward += uint64_t(uint32_t(now - c.avgLastTick.load())) * count;
        c.avgLastTick.store(now);
        // In full, in the era nearest the clock, so readings either side of
        // an era's end average to a time between them.
        c.avgSum.store(c.avgSum.load() + eraSeconds(seconds, clockNow()) * 1000 + forward);
        c.avgCount.store(count + 1);
        // This round goes on to the next reading without a pause, and an
        // outage after it is a new one: its failures are logged again and its
        // first pause is the shortest.
        roundAnswered.store(true);
        unansweredRounds.store(0);
    }
    if (c.avgCount.load() >= ReadingsAveraged) {
        // The mean, rounded to the nearest second once (sent on modulo 2^32,
        // as a server's count is).
        uint64_t total = ReadingsAveraged * 1000;
        c.serverSeconds.store(uint32_t((c.avgSum.load() + total / 2) / total));
    } else {
        setPhase(0);
        c.shownPhase.store(0);
        nextServer();
    }
}

void startBackground(Window w) {
    SyncContext& c = syncContext;
    {
        // A run that a command started before the background existed keeps
        // its progress: the status thread carries it on.
        std::lock_guard<std::mutex> g(runLock);
        if (c.runState.load() == RunIdle) {
            setPhase(0);
            c.shownPhase.store(0);
            c.failed.store(0);
        }
    }
    c.wakeEvent.reset();
    disciplineStart();
    ThreadHandle h = startThread(StatusThread, reinterpret_cast<void*>(w));
    if (h) closeThreadHandle(h);  // never joined
    uint32_t onStart = load(settings.onProgramStart);
    if (onStart != 0) {
        c.correctAfterQuery.store(onStart == 2 ? 1 : 0);
        c.runKind.store(int32_t(ReadingKind::Start));
        startRun(w);
    }
    if (load(settings.timeServerEnabled)) startTimeServer();
    refreshTimeZone(w);
}

void statusPrologue(Window) {
    if (!serviceMode.load()) return;
    SyncContext& c = syncContext;
    c.serviceAutoTick.store(tickCount());
    store(settings.autoCheckEnabled, 0);  // in memory only: the service never checks
    // A service with nothing to do corrects the clock every 4 hours.
    if (!load(settings.autoSyncEnabled) && !load(settings.timeServerEnabled)) {
        store(settings.autoSyncEnabled, 1);
        store(settings.autoSyncEvery, 4);
        store(settings.autoSyncUnit, 1);
    }
    char line[TextSize];
    copyText(line, slot(SlotServiceStarted));
    if (load(settings.timeServerEnabled)) {
        appendText(line, slot(SlotServerActive));
        appendText(line, " ");
    }
    if (load(settings.autoSyncEnabled)) {
        appendNumber(line, load(settings.autoSyncEvery));
        uint32_t unit = load(settings.autoSyncUnit);
        appendText(line, slot(unit == 0 ? SlotMinutes : unit == 1 ? SlotHours : SlotDays));
        appendText(line, slot(SlotUntilSync));
    }
    appendLog(line);  // whatever the logging settings say
    reportServiceStarted(line);
    c.statusWait.store(ServiceWaitMs);
}

void statusPass(Window w) {
    SyncContext& c = syncContext;
    advanceAutoClock();
    disciplinePass(tickCount());
    if (c.phase.load() == PhaseShutdown) return;  // the thread ends after this pass's wait
    bool service = serviceMode.load() != 0;
    if (c.runState.load() != RunIdle && !scanBusy.load())
        runPass(w, service);
    else
        idlePass(w, service);
    serverClock(w);
}

uint32_t statusPassWait() {
    SyncContext& c = syncContext;
    uint32_t wait = c.statusWait.load();
    int32_t state = c.runState.load();
    if (scanBusy.load()) return wait;
    // Between two rounds the window's own pace (the wait the run replaced,
    // or the one a change of window state set meanwhile), up to the retry.
    if (roundWaiting.load() && state != RunIdle) {
        uint32_t own = wait == RunWaitMs ? c.statusWaitSaved.load() : wait;
        int32_t left = int32_t(retryTick.load() - tickCount());
        return std::min(own, uint32_t(left > 0 ? left : 0));
    }
    // A run keeps its 100 ms passes when the window changes state meanwhile,
    // so its time-out stays about syncTimeout seconds.
    if (state == RunArmed || state == RunQuerying) return std::min(wait, RunWaitMs);
    // A slew ends on time, not at the next pass.
    uint32_t endTick = 0;
    if (slewing(&endTick)) {
        int32_t left = int32_t(endTick - tickCount());
        return std::min(wait, uint32_t(left > 0 ? left : 0));
    }
    return wait;
}

void statusEnding(Window w) {
    SyncContext& c = syncContext;
    disciplineStop();
    if (serviceMode.load()) {
        appendLog(slot(SlotServiceStopped));
        reportServiceStopped();
        stopTimeServer();
        stopWinsock();
        c.phase.store(0);  // tells the service main function that the thread has finished
    } else {
        postCommand(w, CMD_STATUS_ENDED);
    }
}

void StatusThread(void* arg) {
    SyncContext& c = syncContext;
    Window w = reinterpret_cast<Window>(arg);
    statusPrologue(w);
    c.refreshCount.store(0);
    // A query waits for this thread's answer to its signals before it times
    // an exchange.
    c.wakeEvent.listen(true);
    bool resting = false;
    do {
        statusPass(w);
        bool rest = onlyClocksToShow(w);
        if (rest != resting) postCommand(w, rest ? CMD_CLOCKS_TO_WINDOW : CMD_CLOCKS_TO_STATUS);
        resting = rest;
        // Reset after a signal only: one that comes after a wait ran out is
        // kept for the next wait, and an idle pass costs no reset.
        if (c.wakeEvent.wait(rest ? RestingWaitMs : statusPassWait())) c.wakeEvent.reset();
    } while (c.phase.load() != PhaseShutdown);
    c.wakeEvent.listen(false);
    statusEnding(w);
}
