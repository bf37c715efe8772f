// The Options sheet: its frame, the one page procedure of its four pages, and
// what the pages share (texts, fill, enabling, commands, service buttons).
#include "ui/options_sheet.h"
#include <commctrl.h>
#include "base/text.h"
#include "process/main.h"
#include "process/service_control.h"
#include "resources/resource.h"
#include "storage/locations.h"
#include "storage/options_rules.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/scan.h"
#include "sync/discipline.h"
#include "sync/scheduler.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "ui/confirm_box.h"
#include "ui/dpi.h"
#include "ui/main_window.h"
#include "ui/options_pages.h"

namespace {
enum PagePosition { ServersPage = 0, AutoPage = 1, SystemPage = 2, MiscPage = 3, PageCount = 4 };

struct PageRecord {
    int templateId;
    int titleSlot;
};
const PageRecord pageRecords[PageCount] = {
    {IDD_OPTIONS_SERVERS, 7},  // "Servers"
    {IDD_OPTIONS_AUTO, 38},    // "Auto"
    {IDD_OPTIONS_SYSTEM, 62},  // "System"
    {IDD_OPTIONS_MISC, 44},    // "Misc"
};

// The pages made so far in this showing of the sheet (null until a page has
// been shown once, and again once the sheet is gone).
HWND openPages[PageCount] = {};

// Captions and tooltips of all four pages: each page picks the rows of the
// controls it has.
const SlotControl optionsCaptions[] = {
    // Servers
    {30, IDC_OPT_USE_LIST}, {31, IDC_OPT_MANUAL_A}, {32, IDC_OPT_MANUAL_B}, {33, IDC_OPT_DEFAULT_ONLY},
    {37, IDC_OPT_PROTOCOL_LABEL}, {34, IDC_OPT_EDIT_LIST}, {35, IDC_OPT_REFRESH_LIST}, {36, IDC_OPT_SCAN},
    // Auto
    {42, IDC_OPT_AUTOSYNC_GROUP}, {39, IDC_OPT_AUTOSYNC}, {40, IDC_OPT_AUTOSYNC_RESET},
    {43, IDC_OPT_AUTOCHECK_GROUP}, {41, IDC_OPT_AUTOCHECK}, {40, IDC_OPT_AUTOCHECK_RESET},
    // System (the time-out's text is replaced by its number in the fill)
    {67, IDC_OPT_RANGE_GROUP}, {63, IDC_OPT_RANGE_ENABLE}, {40, IDC_OPT_RANGE_RESET}, {68, IDC_OPT_RANGE_AFTER},
    {69, IDC_OPT_RANGE_BEFORE}, {64, IDC_OPT_RANGE_AUTO_RESET}, {74, IDC_OPT_TIMEOUT_GROUP}, {122, IDC_OPT_TIMEOUT},
    {66, IDC_OPT_TIMEOUT_SECONDS}, {73, IDC_OPT_OFFSET_GROUP}, {65, IDC_OPT_STARTUP_GROUP},
    {71, IDC_OPT_WINDOWS_START_LABEL}, {72, IDC_OPT_PROGRAM_START_LABEL}, {75, IDC_OPT_SERVICE_GROUP},
    // Misc
    {61, IDC_OPT_LOG_GROUP}, {45, IDC_OPT_NO_LOG}, {46, IDC_OPT_LOG_SYNCS}, {47, IDC_OPT_LOG_CHECKS},
    {48, IDC_OPT_LOG_ERRORS}, {8, IDC_OPT_LOG_SERVER}, {50, IDC_OPT_LOG_OLD}, {51, IDC_OPT_LOG_RESPONSE},
    {52, IDC_OPT_LOG_CORRECTION}, {53, IDC_OPT_VIEW_LOG}, {54, IDC_OPT_MINOR}, {55, IDC_OPT_TRAY},
    {56, IDC_OPT_RESIDENT}, {57, IDC_OPT_MINIMISE}, {58, IDC_OPT_ON_TOP}, {8, IDC_OPT_TIME_SERVER},
    {59, IDC_OPT_AVERAGE}, {40, IDC_OPT_RESET_ALL}, {23, IDC_OPT_HELP}, {316, IDC_OPT_GRADUAL},
    {SlotTableEnd, 0},
};
const SlotControl optionsTips[] = {
    // Servers
    {218, IDC_OPT_USE_LIST}, {137, IDC_OPT_SERVER_LIST}, {129, IDC_OPT_DEFAULT_ONLY}, {127, IDC_OPT_MANUAL_A},
    {128, IDC_OPT_ADDRESS_A}, {127, IDC_OPT_MANUAL_B}, {128, IDC_OPT_ADDRESS_B}, {214, IDC_OPT_PROTOCOL},
    {126, IDC_OPT_EDIT_LIST}, {158, IDC_OPT_REFRESH_LIST}, {162, IDC_OPT_SCAN},
    // Auto
    {140, IDC_OPT_AUTOSYNC}, {141, IDC_OPT_AUTOSYNC_EVERY}, {142, IDC_OPT_AUTOSYNC_UNIT},
    {147, IDC_OPT_AUTOSYNC_RESET}, {144, IDC_OPT_AUTOCHECK}, {145, IDC_OPT_AUTOCHECK_EVERY},
    {146, IDC_OPT_AUTOCHECK_UNIT}, {148, IDC_OPT_AUTOCHECK_RESET},
    // System (the service buttons' tips come with their state)
    {232, IDC_OPT_RANGE_ENABLE}, {234, IDC_OPT_RANGE_RESET}, {236, IDC_OPT_RANGE_LOW}, {238, IDC_OPT_RANGE_HIGH},
    {224, IDC_OPT_RANGE_AUTO_RESET}, {5, IDC_OPT_TIMEOUT}, {226, IDC_OPT_OFFSET_SIGN}, {228, IDC_OPT_OFFSET_AMOUNT},
    {49, IDC_OPT_OFFSET_UNIT}, {220, IDC_OPT_WINDOWS_START}, {222, IDC_OPT_PROGRAM_START},
    // Misc
    {163, IDC_OPT_NO_LOG}, {164, IDC_OPT_LOG_SYNCS}, {167, IDC_OPT_LOG_CHECKS}, {165, IDC_OPT_LOG_ERRORS},
    {166, IDC_OPT_LOG_SERVER}, {246, IDC_OPT_LOG_OLD}, {169, IDC_OPT_LOG_RESPONSE}, {244, IDC_OPT_LOG_CORRECTION},
    {149, IDC_OPT_VIEW_LOG}, {153, IDC_OPT_MINOR}, {130, IDC_OPT_TRAY}, {240, IDC_OPT_RESIDENT},
    {201, IDC_OPT_MINIMISE}, {133, IDC_OPT_ON_TOP}, {135, IDC_OPT_TIME_SERVER}, {134, IDC_OPT_AVERAGE},
    {161, IDC_OPT_RESET_ALL}, {199, IDC_OPT_HELP}, {317, IDC_OPT_GRADUAL},
    {SlotTableEnd, 0},
};

// The fixed drop-down lists and the slots of their items, by position.
struct ListItems {
    int id;
    int slots[3];  // 0: no item
};
const ListItems listItems[] = {
    {IDC_OPT_WINDOWS_START, {115, 116, 117}},  // nothing, start, start-sync-exit
    {IDC_OPT_PROGRAM_START, {115, 118, 119}},  // nothing, check, correct
    {IDC_OPT_OFFSET_UNIT, {20, 97, 98}},       // seconds, minutes, hours
    {IDC_OPT_OFFSET_SIGN, {77, 78, 0}},        // add, subtract
    {IDC_OPT_AUTOSYNC_UNIT, {97, 98, 99}},     // minutes, hours, days
    {IDC_OPT_AUTOCHECK_UNIT, {97, 98, 99}},
};

const int upDowns[] = {IDC_OPT_OFFSET_SPIN, IDC_OPT_AUTOSYNC_SPIN, IDC_OPT_TIMEOUT_SPIN, IDC_OPT_AUTOCHECK_SPIN};

// Every check box of the four pages and its field.
struct CheckField {
    int id;
    uint32_t Settings::*field;
};
const CheckField checkFields[] = {
    {IDC_OPT_DEFAULT_ONLY, &Settings::defaultServerOnly},
    {IDC_OPT_AUTOSYNC, &Settings::autoSyncEnabled},
    {IDC_OPT_AUTOCHECK, &Settings::autoCheckEnabled},
    {IDC_OPT_NO_LOG, &Settings::noLog},
    {IDC_OPT_AVERAGE, &Settings::averageMode},
    {IDC_OPT_ON_TOP, &Settings::onTop},
    {IDC_OPT_TRAY, &Settings::useTray},
    {IDC_OPT_MINIMISE, &Settings::startMinimised},
    {IDC_OPT_RESIDENT, &Settings::resident},
    {IDC_OPT_TIME_SERVER, &Settings::timeServerEnabled},
    {IDC_OPT_MINOR, &Settings::minorOnly},
    {IDC_OPT_RANGE_ENABLE, &Settings::rangeEnabled},
    {IDC_OPT_LOG_SYNCS, &Settings::logSyncs},
    {IDC_OPT_LOG_ERRORS, &Settings::logErrors},
    {IDC_OPT_LOG_SERVER, &Settings::logServer},
    {IDC_OPT_LOG_CHECKS, &Settings::logChecks},
    {IDC_OPT_LOG_CORRECTION, &Settings::logCorrection},
    {IDC_OPT_LOG_RESPONSE, &Settings::logResponse},
    {IDC_OPT_LOG_OLD, &Settings::logOldTime},
    {IDC_OPT_RANGE_AUTO_RESET, &Settings::rangeAutoReset},
};

struct ListField {
    int id;
    uint32_t Settings::*field;
};
const ListField listFields[] = {
    {IDC_OPT_PROTOCOL, &Settings::protocol},          {IDC_OPT_AUTOSYNC_UNIT, &Settings::autoSyncUnit},
    {IDC_OPT_AUTOCHECK_UNIT, &Settings::autoCheckUnit}, {IDC_OPT_OFFSET_SIGN, &Settings::offsetSubtract},
    {IDC_OPT_WINDOWS_START, &Settings::onWindowsStart}, {IDC_OPT_PROGRAM_START, &Settings::onProgramStart},
    {IDC_OPT_OFFSET_UNIT, &Settings::offsetUnit},
};

struct NumberField {
    int id;
    uint32_t Settings::*field;
};
const NumberField numberFields[] = {
    {IDC_OPT_AUTOSYNC_EVERY, &Settings::autoSyncEvery},
    {IDC_OPT_AUTOCHECK_EVERY, &Settings::autoCheckEvery},
    {IDC_OPT_OFFSET_AMOUNT, &Settings::offsetAmount},
    {IDC_OPT_TIMEOUT, &Settings::syncTimeout},
};

Window asWindow(HWND w) { return reinterpret_cast<Window>(w); }
bool has(HWND page, int id) { return GetDlgItem(page, id) != nullptr; }
int positionOf(HWND page) { return int(GetWindowLongPtrA(page, DWLP_USER)); }

// The tips of the controls this page has (the shared tooltip window would
// otherwise be given tools for controls that do not exist here).
void applyPageTips(HWND page) {
    SlotControl rows[sizeof optionsTips / sizeof optionsTips[0]];
    size_t n = 0;
    for (const SlotControl* p = optionsTips; p->slot != SlotTableEnd; ++p)
        if (has(page, p->control)) rows[n++] = *p;
    rows[n] = {SlotTableEnd, 0};
    applyControlTips(asWindow(page), rows);
}

// The address control takes numbers, not text.
void showAddress(HWND page, int id, const char* text) {
    uint8_t f[4];
    if (parseDottedQuad(text, f))
        SendDlgItemMessageA(page, id, IPM_SETADDRESS, 0, MAKEIPADDRESS(f[0], f[1], f[2], f[3]));
    else
        SendDlgItemMessageA(page, id, IPM_CLEARADDRESS, 0, 0);
}

void showDate(HWND page, int id, FileTimeWords& field) {
    FILETIME time{load(field.low), load(field.high)};
    SYSTEMTIME shown;
    if (FileTimeToSystemTime(&time, &shown))
        SendDlgItemMessageA(page, id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&shown));
}

void showDateRange(HWND page) {
    showDate(page, IDC_OPT_RANGE_LOW, settings.rangeLow);
    showDate(page, IDC_OPT_RANGE_HIGH, settings.rangeHigh);
}

void openDataFile(const char* name) {
    char path[TextSize];
    findDataFile(name, path);
    shellOpenFile(path);
}

// A scan window of this process, if one is open.
HWND openScanWindow() {
    for (HWND w = FindWindowExA(nullptr, nullptr, "SyncScan", nullptr); w;
         w = FindWindowExA(nullptr, w, "SyncScan", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

// One scan at a time: a second Scan brings the open window forward instead.
void scanServers(HWND page) {
    if (HWND open = openScanWindow()) {
        if (IsIconic(open)) ShowWindow(open, SW_RESTORE);
        SetForegroundWindow(open);
        return;
    }
    if (scanBusy.load()) return;
    WNDCLASSEXA scanClass{};
    scanClass.cbSize = sizeof scanClass;
    if (!GetClassInfoExA(moduleHandle, "SyncScan", &scanClass)) return;
    // A top-level window: the page as parent makes the sheet its owner.
    HWND scan = CreateWindowExA(0, "SyncScan", "Scanning Servers", WS_OVERLAPPEDWINDOW, scaledPixels(100),
                                scaledPixels(100), scaledPixels(520), scaledPixels(400), page, nullptr, moduleHandle,
                                nullptr);
    if (scan) ShowWindow(scan, SW_SHOW);
}

void serviceButton(HWND page, int id) {
    if (!timePrivilege.load()) {
        relaunchElevated(mainWindow);
        return;
    }
    EnableWindow(GetDlgItem(page, IDC_OPT_SERVICE_INSTALL), FALSE);
    EnableWindow(GetDlgItem(page, IDC_OPT_SERVICE_RUN), FALSE);
    if (id == IDC_OPT_SERVICE_INSTALL) {
        if (serviceInstalled.load()) {
            removeService(ServiceName);
        } else {
            char commandLine[TextSize];
            serviceCommandLine(programDir, commandLine);
            installService(ServiceName, ServiceDisplayName, commandLine, ServiceDescription);
        }
    } else if (serviceRunning.load()) {
        stopService(ServiceName);
    } else {
        runService(ServiceName);
    }
    // The service manager needs a moment before the new state shows.
    SetTimer(page, TIMER_SERVICE_QUERY, 1000, nullptr);
}

void serviceQueryTimer(HWND page) {
    KillTimer(page, TIMER_SERVICE_QUERY);
    queryService(ServiceName);
    EnableWindow(GetDlgItem(page, IDC_OPT_SERVICE_INSTALL), TRUE);
    updateOptionsEnabling(page);
}

void resetAllSettings(HWND page) {
    // The box is owned by the main window, which the sheet already disables;
    // the sheet is disabled too, so nothing changes behind the question.
    HWND sheet = GetParent(page);
    EnableWindow(sheet, FALSE);
    int answer = confirmBox(mainWindow, slot(120), slot(121), slot(106));
    EnableWindow(sheet, TRUE);
    SetActiveWindow(sheet);
    if (answer != ConfirmYes) return;

    // The defaults switch the time server and both Auto functions off.
    if (load(settings.timeServerEnabled)) stopTimeServer();
    if (autoMode.load() != 0) disarmAuto();
    applyDefaults();
    setGradualChosen(true);  // kept beside the record's fields, on by default
    // The defaults are the user's choice now, also over a scan's loans.
    for (ScanField field : {ScanField::Protocol, ScanField::ServerIndex, ScanField::ServerSource})
        scanFieldCommitted(field);
    char path[TextSize];
    copyText(path, dataDir);
    appendText(path, "Strings.txt");
    writeDefaultStrings(path);
    // Every page shown so far shows the defaults, so none can later commit
    // its old values over them.
    for (HWND shown : openPages)
        if (shown) fillOptionsPage(shown);
}

void commitPage(HWND page) {
    switch (positionOf(page)) {
        case ServersPage: applyServersPage(page); break;
        case AutoPage: applyAutoPage(page); break;
        case SystemPage: applySystemPage(page); break;
        case MiscPage: applyMiscPage(page); break;
        default: break;
    }
}

INT_PTR CALLBACK optionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            int position = int(reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
            SetWindowLongPtrA(page, DWLP_USER, position);
            if (position >= 0 && position < PageCount) openPages[position] = page;
            if (position == SystemPage) queryService(ServiceName);
            initOptionsPage(page);
            return TRUE;
        }
        case WM_COMMAND:
            onOptionsCommand(page, LOWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->hwndFrom != GetParent(page)) return FALSE;  // a control's own notification
            // Leaving a page is always allowed, after its values are in.
            if (header->code == UINT(PSN_KILLACTIVE)) commitPage(page);
            SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == TIMER_SERVICE_QUERY) serviceQueryTimer(page);
            return TRUE;
        case WM_DESTROY:
            KillTimer(page, TIMER_SERVICE_QUERY);
            removeTooltips(page);
            for (HWND& shown : openPages)
                if (shown == page) shown = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}
}  // namespace

void openOptionsSheet(HWND owner) {
    optionsOpen.store(1);

    HPROPSHEETPAGE pages[PageCount];
    UINT made = 0;
    for (int i = 0; i < PageCount; ++i) {
        PROPSHEETPAGEA page{};
        page.dwSize = sizeof page;
        page.dwFlags = PSP_USETITLE;
        page.hInstance = moduleHandle;
        page.pszTemplate = MAKEINTRESOURCEA(pageRecords[i].templateId);
        page.pfnDlgProc = optionsPageProc;
        page.pszTitle = slot(pageRecords[i].titleSlot);
        page.lParam = i;  // the page's position picks its commit operation
        if (HPROPSHEETPAGE handle = CreatePropertySheetPageA(&page)) pages[made++] = handle;
    }

    PROPSHEETHEADERA header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_NOAPPLYNOW;
    header.hwndParent = owner;
    header.hInstance = moduleHandle;
    header.pszCaption = "Zentick 1.4";
    header.nPages = made;
    header.nStartPage = 0;
    header.phpage = pages;
    if (made == PageCount) {
        PropertySheetA(&header);
    } else {
        for (UINT i = 0; i < made; ++i) DestroyPropertySheetPage(pages[i]);
    }

    // However the sheet closed: OK, Cancel, Esc or its close box.
    setTopmost(owner, load(settings.onTop) != 0);
    saveSettings();
    optionsOpen.store(0);
}

void initOptionsPage(HWND page) {
    applyControlTexts(asWindow(page), optionsCaptions);
    applyPageTips(page);

    for (const ListItems& list : listItems)
        for (int i = 0; i < 3 && list.slots[i]; ++i)
            SendDlgItemMessageA(page, list.id, CB_INSERTSTRING, WPARAM(i),
                                reinterpret_cast<LPARAM>(slot(list.slots[i])));
    const char* protocols[] = {"RFC-868", "RFC-2030", slot(38)};
    for (int i = 0; i < 3; ++i)
        SendDlgItemMessageA(page, IDC_OPT_PROTOCOL, CB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(protocols[i]));

    for (int id : upDowns) SendDlgItemMessageA(page, id, UDM_SETRANGE, 0, MAKELPARAM(99, 0));

    fillOptionsPage(page);
}

void fillOptionsPage(HWND page) {
    showAddress(page, IDC_OPT_ADDRESS_A, settings.manualA);
    showAddress(page, IDC_OPT_ADDRESS_B, settings.manualB);
    // The list comes first: an empty list turns the source to Manual A.
    if (has(page, IDC_OPT_SERVER_LIST)) refreshServerCombo(asWindow(page), IDC_OPT_SERVER_LIST);
    if (has(page, IDC_OPT_USE_LIST))
        CheckRadioButton(page, IDC_OPT_USE_LIST, IDC_OPT_MANUAL_B, IDC_OPT_USE_LIST + int(load(settings.serverSource)));

    for (const CheckField& c : checkFields) setChecked(page, c.id, load(settings.*c.field));
    setChecked(page, IDC_OPT_GRADUAL, gradualChosen() ? 1 : 0);  // kept in the record's rate words
    for (const NumberField& n : numberFields) SetDlgItemInt(page, n.id, load(settings.*n.field), FALSE);
    for (const ListField& l : listFields) selectListItem(page, l.id, load(settings.*l.field));
    showDateRange(page);

    updateOptionsEnabling(page);
}

void updateOptionsEnabling(HWND page) {
    ControlEnabling rows[OptionsEnablingRows];
    optionsEnabling(settings, serviceInstalled.load() != 0, rows);
    for (const ControlEnabling& row : rows)
        if (HWND control = GetDlgItem(page, row.id)) EnableWindow(control, row.enabled);

    if (!has(page, IDC_OPT_SERVICE_INSTALL)) return;
    ServiceButtons b = serviceButtons(serviceInstalled.load() != 0, serviceRunning.load() != 0, timePrivilege.load() != 0);
    SetDlgItemTextA(page, IDC_OPT_SERVICE_INSTALL, slot(b.installCaption));
    addTooltip(page, IDC_OPT_SERVICE_INSTALL, slot(b.installTip));
    SetDlgItemTextA(page, IDC_OPT_SERVICE_RUN, slot(b.runCaption));
    if (b.runTip) addTooltip(page, IDC_OPT_SERVICE_RUN, slot(b.runTip));
    if (b.shield) {
        SendDlgItemMessageA(page, IDC_OPT_SERVICE_INSTALL, BCM_SETSHIELD, 0, TRUE);
        SendDlgItemMessageA(page, IDC_OPT_SERVICE_RUN, BCM_SETSHIELD, 0, TRUE);
    }
}

void onOptionsCommand(HWND page, int id) {
    switch (id) {
        // Servers page
        case IDC_OPT_USE_LIST:
        case IDC_OPT_MANUAL_A:
        case IDC_OPT_MANUAL_B:
            applyServersPage(page);
            updateOptionsEnabling(page);
            break;
        case IDC_OPT_EDIT_LIST: {
            // The user edits a list of their own, never the shared one.
            char path[TextSize];
            ownDataFile("ServFile.txt", path);
            shellOpenFile(path);
            break;
        }
        case IDC_OPT_REFRESH_LIST:
            refreshServerCombo(asWindow(page), IDC_OPT_SERVER_LIST);
            break;
        case IDC_OPT_SCAN:
            scanServers(page);
            break;
        // Auto page: the box or the Reset button starts its period again from now.
        case IDC_OPT_AUTOSYNC:
        case IDC_OPT_AUTOSYNC_RESET:
        case IDC_OPT_AUTOCHECK:
        case IDC_OPT_AUTOCHECK_RESET:
            restartAutoPeriod(id == IDC_OPT_AUTOSYNC || id == IDC_OPT_AUTOSYNC_RESET);
            applyAutoPage(page);
            updateOptionsEnabling(page);
            break;
        // System page
        case IDC_OPT_RANGE_ENABLE:
            applySystemPage(page);
            updateOptionsEnabling(page);
            break;
        case IDC_OPT_RANGE_RESET:
            resetDateRange();
            showDateRange(page);
            break;
        case IDC_OPT_SERVICE_INSTALL:
        case IDC_OPT_SERVICE_RUN:
            serviceButton(page, id);
            break;
        // Misc page
        case IDC_OPT_NO_LOG:
        case IDC_OPT_TRAY:
        case IDC_OPT_TIME_SERVER:
            applyMiscPage(page);
            updateOptionsEnabling(page);
            break;
        case IDC_OPT_VIEW_LOG:
            openDataFile("dLog.txt");
            break;
        case IDC_OPT_HELP:
            openReadMe();
            break;
        case IDC_OPT_RESET_ALL:
            resetAllSettings(page);
            break;
        default:
            break;
    }
}
