// The four commit operations of the Options sheet: each copies its page's
// controls into Settings, one whole field at a time, clamping numbers.
#include "ui/options_pages.h"
#include <commctrl.h>
#include <cstring>
#include "base/text.h"
#include "resources/resource.h"
#include "storage/options_rules.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "sync/discipline.h"
#include "sync/scan.h"
#include "sync/scheduler.h"
#include "sync/time_server.h"

namespace {
void commitCheck(HWND page, int id, uint32_t& field) { store(field, isChecked(page, id)); }

void commitSelection(HWND page, int id, uint32_t& field) {
    store(field, committedSelection(listSelection(page, id), load(field)));
}

// An edit's text, cut to the program's 599 characters.
void controlText(HWND page, int id, char* out) {
    out[0] = 0;
    GetDlgItemTextA(page, id, out, int(TextSize));
}

// The control's four numbers as a dotted quad (blank numbers read as 0);
// the field's bytes after the terminator stay.
void commitAddress(HWND page, int id, char* field) {
    DWORD address = 0;
    SendDlgItemMessageA(page, id, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    const uint8_t fields[4] = {uint8_t(FIRST_IPADDRESS(address)), uint8_t(SECOND_IPADDRESS(address)),
                               uint8_t(THIRD_IPADDRESS(address)), uint8_t(FOURTH_IPADDRESS(address))};
    char text[16];
    formatDottedQuad(fields, text);
    memcpy(field, text, strlen(text) + 1);
}

void commitDate(HWND page, int id, FileTimeWords& field) {
    SYSTEMTIME picked;
    FILETIME time;
    if (SendDlgItemMessageA(page, id, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&picked)) != GDT_VALID) return;
    if (!SystemTimeToFileTime(&picked, &time)) return;
    store(field.low, time.dwLowDateTime);
    store(field.high, time.dwHighDateTime);
}

void runAutoStep(AutoStep step) {
    switch (step) {
        case AutoStep::Arm:
            scheduleAuto();
            break;
        case AutoStep::Disarm:
            disarmAuto();
            break;
        case AutoStep::DisarmAndRearm:
            // The other function keeps its period start, so its due time stays.
            disarmAuto();
            scheduleAuto();
            break;
        case AutoStep::None:
            break;
    }
}

bool schedulerArmed() { return autoMode.load() != 0; }
}  // namespace

void applyServersPage(HWND page) {
    // The source is worked out first and stored once: the status thread may
    // read it at any moment.
    uint32_t source = 2;
    for (uint32_t i = 0; i < 3; ++i) {
        if (isChecked(page, IDC_OPT_USE_LIST + int(i))) {
            source = i;
            break;
        }
    }
    store(settings.serverSource, source);
    scanFieldCommitted(ScanField::ServerSource);
    commitAddress(page, IDC_OPT_ADDRESS_A, settings.manualA);
    commitAddress(page, IDC_OPT_ADDRESS_B, settings.manualB);
    commitCheck(page, IDC_OPT_DEFAULT_ONLY, settings.defaultServerOnly);
    // A running scan keeps what is committed here, not what it lent.
    if (listSelection(page, IDC_OPT_PROTOCOL) >= 0) {
        commitSelection(page, IDC_OPT_PROTOCOL, settings.protocol);
        scanFieldCommitted(ScanField::Protocol);
    }
    int index = listSelection(page, IDC_OPT_SERVER_LIST);
    if (index >= 0) {
        store(settings.serverIndex, index);
        scanFieldCommitted(ScanField::ServerIndex);
    }
}

void applyAutoPage(HWND page) {
    char text[TextSize];
    controlText(page, IDC_OPT_AUTOSYNC_EVERY, text);
    store(settings.autoSyncEvery, autoCountFromText(text));
    commitSelection(page, IDC_OPT_AUTOSYNC_UNIT, settings.autoSyncUnit);
    commitCheck(page, IDC_OPT_AUTOSYNC, settings.autoSyncEnabled);
    runAutoStep(autoCommitStep(load(settings.autoSyncEnabled), load(settings.autoCheckEnabled), schedulerArmed()));

    controlText(page, IDC_OPT_AUTOCHECK_EVERY, text);
    store(settings.autoCheckEvery, autoCountFromText(text));
    commitSelection(page, IDC_OPT_AUTOCHECK_UNIT, settings.autoCheckUnit);
    commitCheck(page, IDC_OPT_AUTOCHECK, settings.autoCheckEnabled);
    runAutoStep(autoCommitStep(load(settings.autoCheckEnabled), load(settings.autoSyncEnabled), schedulerArmed()));
}

void applySystemPage(HWND page) {
    commitSelection(page, IDC_OPT_OFFSET_SIGN, settings.offsetSubtract);
    commitSelection(page, IDC_OPT_OFFSET_UNIT, settings.offsetUnit);
    commitSelection(page, IDC_OPT_WINDOWS_START, settings.onWindowsStart);
    commitSelection(page, IDC_OPT_PROGRAM_START, settings.onProgramStart);

    char text[TextSize];
    controlText(page, IDC_OPT_OFFSET_AMOUNT, text);
    store(settings.offsetAmount, offsetAmountFromText(text));
    commitCheck(page, IDC_OPT_RANGE_ENABLE, settings.rangeEnabled);
    commitCheck(page, IDC_OPT_RANGE_AUTO_RESET, settings.rangeAutoReset);
    controlText(page, IDC_OPT_TIMEOUT, text);
    store(settings.syncTimeout, syncTimeoutFromText(text));

    commitDate(page, IDC_OPT_RANGE_LOW, settings.rangeLow);
    commitDate(page, IDC_OPT_RANGE_HIGH, settings.rangeHigh);
}

void applyMiscPage(HWND page) {
    commitCheck(page, IDC_OPT_NO_LOG, settings.noLog);
    commitCheck(page, IDC_OPT_LOG_SYNCS, settings.logSyncs);
    commitCheck(page, IDC_OPT_LOG_ERRORS, settings.logErrors);
    commitCheck(page, IDC_OPT_LOG_SERVER, settings.logServer);
    commitCheck(page, IDC_OPT_LOG_CHECKS, settings.logChecks);
    commitCheck(page, IDC_OPT_LOG_CORRECTION, settings.logCorrection);
    commitCheck(page, IDC_OPT_LOG_RESPONSE, settings.logResponse);
    commitCheck(page, IDC_OPT_LOG_OLD, settings.logOldTime);
    commitCheck(page, IDC_OPT_AVERAGE, settings.averageMode);
    commitCheck(page, IDC_OPT_ON_TOP, settings.onTop);
    commitCheck(page, IDC_OPT_TRAY, settings.useTray);

    // The server thread ends at once when it finds the setting off, so the
    // setting goes on first; and the socket is closed only while the setting
    // is on, so the stop comes before it goes off.
    bool box = isChecked(page, IDC_OPT_TIME_SERVER) != 0;
    bool serving = load(settings.timeServerEnabled) != 0;
    if (box && !serving) {
        store(settings.timeServerEnabled, 1);
        startTimeServer();
    } else if (!box && serving) {
        stopTimeServer();
        store(settings.timeServerEnabled, 0);
    }

    commitCheck(page, IDC_OPT_MINOR, settings.minorOnly);
    commitCheck(page, IDC_OPT_RESIDENT, settings.resident);
    commitCheck(page, IDC_OPT_MINIMISE, settings.startMinimised);
    // Off gives the clock's rate back to Windows at once.
    setGradualChosen(isChecked(page, IDC_OPT_GRADUAL) != 0);
}
