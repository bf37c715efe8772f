// The quick run ("/q"): tries the servers in turn on the main thread, one
// query at a time, and sets the clock once from the first good answer.
#include "process/quick_run.h"
#include "base/text.h"
#include "platform/clock.h"
#include "storage/history.h"
#include "storage/event_reports.h"
#include "storage/log.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/controller.h"
#include "sync/correction.h"
#include "sync/nts.h"
#include "sync/discipline.h"
#include "sync/query.h"
#include "sync/sync_context.h"

namespace {
// A list that another program holds beyond the wait fails the step it is read
// for; this many such steps end the run, which has nobody to wait for it.
constexpr int HeldStepsLimit = 5;

// A query that has failed may still be closing its socket and releasing the
// sockets library; the next one must not start before it has ended.
void waitForQueryEnd() {
    for (int i = 0; i < 100000 && syncContext.queryThreadHandle.load() != 0; ++i) sleepMs(10);
}

// A gradual correction has nobody else to end it: the run stays (without a
// window) until it is over, at most the 1000 s of a 0.5 s slew.
void finishSlew() {
    uint32_t endTick = 0;
    while (slewing(&endTick)) {
        int32_t left = int32_t(endTick - tickCount());
        if (left > 0) sleepMs(uint32_t(left < 1000 ? left : 1000));
        disciplinePass(tickCount());
    }
}
}  // namespace

int quickRun() {
    // Nobody sees a quick run: its correction and failures go to the Event Log.
    struct Running {
        Running() { quickRunning.store(1); }
        ~Running() { quickRunning.store(0); }
    } running;
    SyncContext& c = syncContext;
    c.correctAfterQuery.store(1);
    c.runKind.store(int32_t(ReadingKind::QuickRun));
    disciplineStart();
    judgeSlewAtOnce();
    store(settings.forceTimeProtocol, 0);
    int wraps = 0, heldSteps = 0;
    if (serverListUnusable.load() && settings.serverSource == 0) settings.serverSource = 1;
    c.rotationStart.store(settings.serverIndex);

    for (;;) {
        c.failed.store(0);
        FileError why = FileError::None;
        bool named = readServerList(settings.serverIndex + 1, c.serverName, &why);
        if (!named && why != FileError::Held) {
            ++wraps;
            settings.serverIndex = 0;
            named = readServerList(1, c.serverName, &why);
        }
        c.clockOffset.store(0);
        settings.serverIndex += 1;

        bool timedOut = false;
        // Manual servers are named by the query itself.
        if (named || settings.serverSource != 0) {
            // A timeout of 0 (a hand-edited settings file) still gets its one look.
            int32_t countdown = int32_t(load(settings.syncTimeout));
            c.runState.store(RunArmed);
            startQueryThread();
            do {
                sleepMs(1000);
                --countdown;
            } while (c.phase.load() != 6 && !c.failed.load() && countdown > 0);
            if (countdown <= 0) {
                abortQuery();
                c.failed.store(1);
                timedOut = true;
            }
        } else {
            // No entry to be had: the step fails without asking the name of an earlier one.
            c.serverName[0] = 0;
            c.failed.store(1);
            if (why == FileError::Held && ++heldSteps >= HeldStepsLimit) wraps = 2;
        }
        waitForQueryEnd();
        // An NTS failure says what failed (known once the query has ended).
        const char* nts = ntsFailureText(c.ntsResult.load());
        if (c.failed.load()) {
            char failure[TextSize];
            copyText(failure, *nts ? nts : slot(105));
            appendText(failure, c.serverName);
            reportFailure(failure, true);
            if (settings.logErrors && !settings.noLog) appendLog(failure);
            recordFailedReading(*nts ? nts : slot(timedOut ? 85 : 105));
        }
        bool again = c.failed.load() && settings.serverIndex != c.rotationStart.load() && settings.serverSource == 0 &&
                     wraps <= 1;
        if (!again) break;
    }

    if (c.failed.load() || wraps >= 2) return 1;
    applyResult(true);
    finishSlew();
    return c.failed.load() ? 1 : 0;
}
