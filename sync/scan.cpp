// The server scan's measurements: one QueryThread per server and protocol,
// polled once a second, with the settings it borrows for them given back at
// the end.
#include "sync/scan.h"
#include <cstring>
#include <string>
#include "base/text.h"
#include "platform/window.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/controller.h"
#include "sync/nts.h"
#include "sync/query.h"
#include "sync/scan_rules.h"
#include "sync/sync_context.h"

namespace {
constexpr int SlotNtsCell = 281;

// A settings field the scan uses as its working state. What the field held
// before the scan goes back at the end, unless someone else stored a value
// of their own since the scan last wrote it: that value is their latest word
// and stays. A commit of the Options sheet counts whatever its value, also
// one that happens to equal the value the scan lent.
template <class T>
struct Borrowed {
    T& field;
    T saved{};
    T written{};
    bool committed = false;  // the sheet stored the field since the scan last wrote it

    void take() {
        saved = written = load(field);
        committed = false;
    }
    void lend(T value) {
        T now = load(field);
        if (committed || now != written) saved = now;
        committed = false;
        store(field, value);
        written = value;
    }
    void giveBack() {
        if (!committed && load(field) == written) store(field, saved);
        committed = false;
    }
};

struct Scan {
    ScanView* view = nullptr;  // set while a scan runs
    int32_t position = 0;      // row and list position of the server being measured
    uint32_t protocol = 0;     // 0 RFC-868, 1 RFC-2030
    bool started = false;      // a query thread of ours is out
    bool finished = false;
    char entry[TextSize] = {};
    int32_t savedToggle = 1;
    Borrowed<uint32_t> protocolField{settings.protocol};
    Borrowed<int32_t> indexField{settings.serverIndex};
    Borrowed<uint32_t> sourceField{settings.serverSource};
};
Scan scan;

// No write of ours replaces the shutdown request.
void setPhase(int32_t value) {
    int32_t current = syncContext.phase.load();
    while (current != PhaseShutdown && !syncContext.phase.compare_exchange_weak(current, value)) {
    }
}

// A sync run that is still going when the scan opens (a tray command while
// the Options sheet was open) would stand still for good once the status
// thread stays away: it ends as an abort would end it.
void takeMachinery() {
    SyncContext& c = syncContext;
    int32_t state = c.runState.load();
    if (state != RunArmed && state != RunQuerying) return;
    if (c.queryThreadHandle.load() != 0) abortQuery();
    store(settings.abortRequested, 0);
    endRun(mainWindowHandle());
}

// Starts the current measurement when the machinery is ours: no query thread
// out and the run armed, by the scan itself if it was idle. Otherwise the
// next tick tries again, so the scan never waits on a thread that could not
// run.
bool tryStart() {
    SyncContext& c = syncContext;
    if (c.queryThreadHandle.load() != 0) return false;
    int32_t idle = RunIdle;
    c.runState.compare_exchange_strong(idle, RunArmed);
    if (c.runState.load() != RunArmed || c.phase.load() == PhaseShutdown) return false;

    scan.protocolField.lend(scan.protocol);
    scan.indexField.lend(scan.position);
    scan.sourceField.lend(0);  // the list, whatever the sheet chose meanwhile
    copyText(c.serverName, scan.entry, sizeof c.serverName);
    // A name that cannot be resolved leaves no address behind, not the last server's.
    if (scan.protocol == 0) c.serverAddress[0] = 0;
    c.timeoutCountdown.store(int32_t(load(settings.syncTimeout) * 10));
    setPhase(0);  // the query moves it on; still 0 after the thread means it did not run
    scan.started = startQueryThread();
    return scan.started;
}

// An NTS entry is measured over NTS alone: its RFC-868 cell says NTS, and
// the RFC-2030 one holds the authenticated exchange.
bool ntsEntry() {
    std::string host;
    uint16_t port;
    return parseNtsEntry(scan.entry, &host, &port);
}

void startMeasurement() {
    if (scan.protocol == 0) scan.view->insertRow(scan.position, scan.entry);
    if (scan.protocol == 0 && ntsEntry()) {
        scan.view->setCell(scan.position, ScanColumnTime, slot(SlotNtsCell));
        scan.protocol = 1;
        syncContext.serverAddress[0] = 0;
    }
    tryStart();
    scan.view->restartTimer();
}

void collect(ScanOutcome outcome) {
    SyncContext& c = syncContext;
    char text[TextSize];
    scanCellText(outcome, c.roundTripMs.load(), text);
    if (outcome == ScanOutcome::Measured && c.ntsResult.load() == NtsAuthenticated)
        appendText(text, ntsAuthenticatedMark());
    if (scan.protocol == 0 || ntsEntry()) {
        char address[sizeof c.serverAddress];
        memcpy(address, c.serverAddress, sizeof address);
        address[sizeof address - 1] = 0;
        scan.view->setCell(scan.position, ScanColumnAddress, address);
        scan.view->setCell(scan.position, scan.protocol == 0 ? ScanColumnTime : ScanColumnSntp, text);
    } else {
        scan.view->setCell(scan.position, ScanColumnSntp, text);
    }
    scan.started = false;
}

void advance() {
    if (scan.protocol == 0) {
        scan.protocol = 1;  // the same server by RFC-2030, in the same row
        startMeasurement();
        return;
    }
    scan.position += 1;
    if (readServerList(scan.position + 1, scan.entry)) {
        scan.protocol = 0;
        startMeasurement();
        return;
    }
    scan.finished = true;
    scan.view->stopTimer();
    // Nothing is measured any more: the run is disarmed, so the time server
    // names its clients again while the results stay on show.
    int32_t armed = RunArmed;
    syncContext.runState.compare_exchange_strong(armed, RunIdle);
    scan.view->showFinished();
}
}  // namespace

bool beginScan(ScanView& view) {
    if (scanBusy.exchange(1)) return false;
    SyncContext& c = syncContext;
    takeMachinery();
    scan.view = &view;
    scan.savedToggle = c.autoProtocolToggle.load();
    scan.protocolField.take();
    scan.indexField.take();
    scan.sourceField.take();
    scan.position = 0;
    scan.protocol = 0;
    scan.started = false;
    scan.finished = false;
    int32_t idle = RunIdle;
    c.runState.compare_exchange_strong(idle, RunArmed);

    if (!readServerList(1, scan.entry)) {
        scan.finished = true;
        int32_t armed = RunArmed;
        c.runState.compare_exchange_strong(armed, RunIdle);
        view.showFinished();
        return true;
    }
    startMeasurement();
    return true;
}

void scanTick() {
    if (!scan.view || scan.finished) return;
    SyncContext& c = syncContext;
    if (!scan.started) {
        if (tryStart()) scan.view->restartTimer();
        return;
    }
    if (c.queryThreadHandle.load() != 0) {
        int32_t left = c.timeoutCountdown.fetch_sub(ScanTickStep) - ScanTickStep;
        if (!scanGivesUp(left)) return;
        scan.view->stopTimer();
        abortQuery();  // returns once the thread has ended
        collect(ScanOutcome::TimedOut);
        store(settings.abortRequested, 0);
    } else if (c.phase.load() == 0) {
        // The thread found the run disarmed and returned at once.
        scan.started = false;
        if (tryStart()) scan.view->restartTimer();
        return;
    } else {
        collect(c.failed.load() ? ScanOutcome::Failed : ScanOutcome::Measured);
    }
    advance();
}

void endScan() {
    if (!scan.view) return;
    SyncContext& c = syncContext;
    if (c.queryThreadHandle.load() != 0) {
        abortQuery();
        store(settings.abortRequested, 0);
    }
    // endRun also clears phase, which the last measurement left behind: the
    // Correct command and the Auto scheduler wait for it to be 0.
    if (c.runState.load() != RunLogonEnding) {
        endRun(mainWindowHandle());
    } else {
        setPhase(0);
        c.shownPhase.store(0);
    }
    c.autoProtocolToggle.store(scan.savedToggle);
    scan.protocolField.giveBack();
    scan.indexField.giveBack();
    scan.sourceField.giveBack();
    scan.view = nullptr;
    scanBusy.store(0);
    c.wakeEvent.set();
}

bool scanRunning() { return scan.view != nullptr; }

void scanFieldCommitted(ScanField field) {
    // Outside a scan there is nothing to give back, so nothing to remember.
    if (!scan.view) return;
    switch (field) {
        case ScanField::Protocol: scan.protocolField.committed = true; break;
        case ScanField::ServerIndex: scan.indexField.committed = true; break;
        case ScanField::ServerSource: scan.sourceField.committed = true; break;
    }
}
