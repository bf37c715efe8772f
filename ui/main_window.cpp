// The main window procedure: the first timer that starts the background work,
// the commands, the window states, the tray and the roads into the shutdown.
#include "ui/main_window.h"
#include <commctrl.h>
#include <cstddef>
#include "base/text.h"
#include "process/main.h"
#include "resources/resource.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/clock_phase.h"
#include "sync/controller.h"
#include "sync/query.h"
#include "sync/scheduler.h"
#include "sync/served_clients.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "sync/time_zone_lock.h"
#include "ui/history_window.h"
#include "ui/options_sheet.h"
#include "ui/scan_window.h"
#include "ui/time_zone.h"
#include "ui/tooltip_place.h"
#include "ui/tray.h"

HWND tooltipWindow = nullptr;
UINT taskbarCreatedMessage = 0;

namespace {
constexpr int SlotAborting = 81, SlotCancelTip = 154, SlotCorrectTip = 124, SlotElevateTip = 248;
constexpr uint32_t ShownWaitMs = 500, HiddenWaitMs = 30000;
// The clocks' timer was set for one tick off its pace (clockTick).
bool clockTimerMoved = false;
constexpr int32_t ReadyHold = 20;

const SlotControl mainTexts[] = {
    {6, IDC_SERVER_CLOCK}, {8, IDC_SERVER_NAME}, {2, IDC_OPTIONS}, {0, IDC_CHECK},
    {1, IDC_CORRECT},      {3, IDC_TIME_ZONE},   {SlotTableEnd, 0},
};
const SlotControl mainTips[] = {
    {123, IDC_CHECK}, {230, IDC_OPTIONS}, {159, IDC_TIME_ZONE}, {SlotTableEnd, 0},
};

// Set once the status thread runs; before that nobody would act on a
// shutdown request.
bool backgroundStarted = false;
// WM_ENDSESSION is followed by WM_DESTROY: one shutdown is enough.
bool shutDownDone = false;
// runState when Windows asked whether the logon may end, so that an end that
// another program cancels gives it back.
int32_t stateBeforeLogonEnd = RunIdle;

Window asWindow(HWND w) { return reinterpret_cast<Window>(w); }

void removeTrayIconIfShown(HWND window) {
    if (windowMode.load() == 2) trayIcon(window, smallIcon, ProgramTitle, TrayDelete);
}

void registerScanClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = scanWindowProc;
    wc.hInstance = moduleHandle;
    wc.hIcon = smallIcon;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_MENU + 1);
    wc.lpszClassName = "SyncScan";
    RegisterClassExA(&wc);
}

// Timer 5, once, half a second after the window was made.
void firstTimer(HWND window) {
    char name[TextSize] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) name[0] = 0;
    SetDlgItemTextA(window, IDC_COMPUTER_NAME, name);
    applyControlTexts(asWindow(window), mainTexts);
    KillTimer(window, TIMER_FIRST);

    // The status thread starts on a whole second, so the clocks tick with it.
    SYSTEMTIME now;
    GetLocalTime(&now);
    Sleep(1000 - now.wMilliseconds);

    // The tips come before the start-up run, which gives button 1 its
    // "Abort" tip (and would otherwise find no tooltip window to give it to).
    tooltipWindow = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, moduleHandle,
                                    nullptr);
    placeTipsInsideWindows(tooltipWindow);
    applyControlTips(asWindow(window), mainTips);
    // A click before this timer started a run already: its button reads "Abort".
    if (syncContext.runState.load() != RunIdle && !load(settings.timeServerEnabled))
        addTooltip(window, IDC_CHECK, slot(SlotCancelTip));
    if (timePrivilege.load()) {
        addTooltip(window, IDC_CORRECT, slot(SlotCorrectTip));
    } else {
        // Correct will restart the program elevated: say so, and show the shield.
        addTooltip(window, IDC_CORRECT, slot(SlotElevateTip));
        SendDlgItemMessageA(window, IDC_CORRECT, BCM_SETSHIELD, 0, TRUE);
    }

    // Armed before the status thread starts: its first idle pass shows "Ready",
    // never a countdown that "Ready" then covers for a refresh period.
    syncContext.statusHold.store(ReadyHold);
    startBackground(asWindow(window));
    backgroundStarted = true;

    if (load(settings.autoSyncEnabled) || load(settings.autoCheckEnabled)) scheduleAuto();
    setTopmost(window, load(settings.onTop) != 0);
    taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    registerScanClass();
    registerHistoryWindow(window);
}

// Save, drop the tray icon and leave the message loop; the process then ends
// with its threads.
void exitProgram(HWND window) {
    saveSettings();
    flushServedClients();  // the time server's last clients get their log lines
    removeTrayIconIfShown(window);
    PostQuitMessage(0);
}

// The end of an interactive instance: the window is going, or the logon ends.
void shutDown(HWND window) {
    if (shutDownDone) return;
    shutDownDone = true;
    saveSettings();
    stopTimeServer();
    stopWinsock();
    removeTrayIconIfShown(window);
    PostQuitMessage(0);
}

// Check, or Abort while a run is active; false when nothing was done.
bool checkOrAbort(HWND window) {
    SyncContext& c = syncContext;
    // The logon is ending: no run may start, and an abort's end of the run
    // would let one start again.
    if (c.runState.load() == RunLogonEnding) return false;
    if (c.runState.load() == RunIdle) return startCommandRun(asWindow(window), false);
    SetDlgItemTextA(window, IDC_STATUS, slot(SlotAborting));
    abortRun(asWindow(window));
    c.statusHold.store(ReadyHold);  // the next idle pass shows "Ready"
    return true;
}

// Returns true when the command was carried out, so that the status thread
// is woken to show its effect.
// The clocks' timer (clock_phase.h): a tick out of place sets the next one
// (once) at the right moment, and the pace of a second runs on from there.
void clockTick(HWND window) {
    uint32_t delay = windowClockPass(asWindow(window));
    if (delay) {
        SetTimer(window, TIMER_CLOCKS, delay, nullptr);
        clockTimerMoved = true;
    } else if (clockTimerMoved) {
        SetTimer(window, TIMER_CLOCKS, ClockTickMs, nullptr);
        clockTimerMoved = false;
    }
}

bool command(HWND window, int id) {
    switch (id) {
        case IDC_CHECK:
            return checkOrAbort(window);
        case IDC_CORRECT:
            // Ignored while a run is active, between two of its queries too,
            // and while the scan holds the machinery.
            if (!runMayStart()) return false;
            if (timePrivilege.load()) return startCommandRun(asWindow(window), true);
            relaunchElevated(window);
            return true;
        case IDC_OPTIONS:
            if (optionsOpen.load()) return false;
            openOptionsSheet(window);
            return true;
        case IDC_TIME_ZONE:
            refreshTimeZone(asWindow(window));
            showTimeZoneDialog(window);
            return true;
        case CMD_HELP:
            openReadMe();
            return true;
        case CMD_RESET_AUTO_TIMERS:
            resetAutoTimers();
            // The new countdown shows at the next pass, not up to 15 s later.
            markAutoRefresh();
            return true;
        case CMD_EXIT:
            exitProgram(window);
            return true;
        case CMD_HISTORY:
            openHistoryWindow();
            return true;
        case CMD_STATUS_ENDED:
            DestroyWindow(window);
            return true;
        // No wake for these: the status thread sent them.
        case CMD_CLOCKS_TO_WINDOW:
            SetTimer(window, TIMER_CLOCKS, ClockTickMs, nullptr);
            clockTimerMoved = false;
            clockTick(window);  // put in place at once
            return false;
        case CMD_CLOCKS_TO_STATUS:
            KillTimer(window, TIMER_CLOCKS);
            return false;
        default:
            return false;
    }
}

void windowSized(HWND window, WPARAM how) {
    if (how == SIZE_MINIMIZED) {
        if (load(settings.useTray)) {
            hideToTray(window);
        } else {
            windowMode.store(1);
            syncContext.statusWait.store(HiddenWaitMs);
        }
    } else if (how == SIZE_RESTORED || how == SIZE_MAXIMIZED) {
        // SIZE_MAXSHOW and SIZE_MAXHIDE speak of other windows: not a change of ours.
        windowShown();
    }
    syncContext.wakeEvent.set();
}

void closeWindow(HWND window) {
    if (load(settings.useTray) && load(settings.resident)) {
        hideToTray(window);
        return;
    }
    if (!backgroundStarted) {
        // No status thread yet to carry out the request: close at once.
        DestroyWindow(window);
        return;
    }
    syncContext.phase.store(PhaseShutdown);
    // Wake the status thread, so that a window minimised or in the tray (a
    // 30 s wait) does not stay up that long.
    syncContext.wakeEvent.set();
}

}  // namespace

void windowShown() {
    windowMode.store(0);
    syncContext.statusWait.store(ShownWaitMs);
    markAutoRefresh();
}

void addTooltip(HWND window, int id, const char* text) {
    if (!tooltipWindow) return;
    HWND control = GetDlgItem(window, id);
    TOOLINFOA tool{};
    static_assert(offsetof(TTTOOLINFOA, lpReserved) == 44);  // the 44-byte form, without lpReserved
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = control;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.hinst = moduleHandle;

    // The query copies the current text out: give it room for any tip.
    char current[1024];
    TOOLINFOA query = tool;
    query.lpszText = current;
    bool known = SendMessageA(tooltipWindow, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&query)) != 0;

    tool.lpszText = const_cast<char*>(text);
    SendMessageA(tooltipWindow, known ? TTM_UPDATETIPTEXTA : TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

namespace {
BOOL CALLBACK removeControlTip(HWND control, LPARAM) {
    TOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = control;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    SendMessageA(tooltipWindow, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    return TRUE;
}
}  // namespace

void removeTooltips(HWND dialog) {
    if (tooltipWindow) EnumChildWindows(dialog, removeControlTip, 0);
}

void setTopmost(HWND window, bool on) {
    SetWindowPos(window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            SetTimer(window, TIMER_FIRST, 500, nullptr);
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_FIRST)
                firstTimer(window);
            else if (wParam == TIMER_AUTO)
                autoTimer(asWindow(window));
            else if (wParam == TIMER_CLOCKS)
                clockTick(window);
            return 0;
        case WM_COMMAND:
            if (command(window, LOWORD(wParam))) syncContext.wakeEvent.set();
            return 0;
        case WM_SIZE:
            windowSized(window, wParam);
            return 0;
        case WM_CLOSE:
            // Never passed on: the window goes only through the status thread's
            // last command (or stays, hidden in the tray).
            closeWindow(window);
            return 0;
        case WM_QUERYENDSESSION: {
            // No sync run may start from now on.
            int32_t before = syncContext.runState.exchange(RunLogonEnding);
            if (before != RunLogonEnding) stateBeforeLogonEnd = before;
            return TRUE;
        }
        case WM_ENDSESSION:
            if (wParam) {
                shutDown(window);
            } else if (stateBeforeLogonEnd == RunIdle) {
                // Another program cancelled the end of the logon: the session goes
                // on, and so does Zentick. (A run that was active when Windows
                // asked ends as it would have; its end frees the state.)
                int32_t ending = RunLogonEnding;
                syncContext.runState.compare_exchange_strong(ending, RunIdle);
            }
            return 0;
        case WM_DESTROY:
            shutDown(window);
            return 0;
        case WM_TRAY_NOTIFY:
            trayNotification(window, wParam, lParam);
            return 0;
        case WM_RBUTTONUP:
            trayMenu(window);
            return 0;
        case WM_SYSCOMMAND:
            if (wParam == CMD_HISTORY) {
                openHistoryWindow();
                return 0;
            }
            return DefWindowProcA(window, message, wParam, lParam);
        case PostedTextMessage:
            takePostedControlTexts(asWindow(window));
            return 0;
        default:
            if (taskbarCreatedMessage && message == taskbarCreatedMessage) {
                // A restarted taskbar has lost our icon; the silent start gets one now too.
                if (windowMode.load() == 2) trayIcon(window, smallIcon, ProgramTitle, TrayAdd);
                return 0;
            }
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
