// The main window procedure: the first timer that sets the window up, the
// commands, the tray icon, the tooltip window and the shutdown sequence.
#include "ui/main_window.h"
#include <commctrl.h>
#include "process/main.h"
#include "resources/resource.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "storage/text.h"
#include "sync/query.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"

HWND tooltipWindow = nullptr;
UINT taskbarCreatedMessage = 0;

namespace {
const char* const ProgramTitle = "Zentick 1.4";

const SlotControl mainTexts[] = {
    {6, IDC_SERVER_CLOCK}, {8, IDC_SERVER_NAME}, {2, IDC_OPTIONS}, {0, IDC_CHECK},
    {1, IDC_CORRECT},      {3, IDC_TIME_ZONE},   {SlotTableEnd, 0},
};
const SlotControl mainTips[] = {
    {123, IDC_CHECK}, {230, IDC_OPTIONS}, {159, IDC_TIME_ZONE}, {SlotTableEnd, 0},
};

Window asWindow(HWND w) { return reinterpret_cast<Window>(w); }

void removeTrayIconIfShown(HWND window) {
    if (windowMode.load() == 2) trayIcon(window, smallIcon, ProgramTitle, TrayDelete);
}

// Timer 5, once, half a second after the window was made.
void firstTimer(HWND window) {
    char name[TextSize] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) name[0] = 0;
    SetDlgItemTextA(window, IDC_COMPUTER_NAME, name);
    applyControlTexts(asWindow(window), mainTexts);
    KillTimer(window, TIMER_FIRST);

    // The background work starts here once the status thread exists: wait
    // for the next whole second, then startBackground for this window.

    tooltipWindow = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, moduleHandle,
                                    nullptr);
    applyControlTips(asWindow(window), mainTips);
    if (timePrivilege.load()) {
        addTooltip(window, IDC_CORRECT, slot(124));
    } else {
        // Correct will restart the program elevated: say so, and show the shield.
        addTooltip(window, IDC_CORRECT, slot(248));
        SendDlgItemMessageA(window, IDC_CORRECT, BCM_SETSHIELD, 0, TRUE);
    }

    // The Auto scheduler is armed here when AutoSync or AutoCheck is on.

    setTopmost(window, load(settings.onTop) != 0);
    taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    syncContext.statusHold.store(20);  // the first idle pass shows "Ready"

    // The server scan window's class is registered here with the scan window.
}

// Save, drop the tray icon and leave the message loop; the process then ends
// with its threads.
void exitProgram(HWND window) {
    saveSettings();
    removeTrayIconIfShown(window);
    PostQuitMessage(0);
}

// The end of an interactive instance: the window is going, or the logon ends.
void shutDown(HWND window) {
    saveSettings();
    stopTimeServer();
    stopWinsock();
    removeTrayIconIfShown(window);
    PostQuitMessage(0);
}

// Returns true when the command was carried out, so that the status thread
// is woken to show its effect.
bool command(HWND window, int id) {
    switch (id) {
        case CMD_EXIT:
            exitProgram(window);
            return true;
        case CMD_HELP:
            openReadMe();
            return true;
        case CMD_STATUS_ENDED:
            DestroyWindow(window);
            return true;
        // Check (1), Correct (3), Options (101), Time Zone (1001) and Reset
        // Auto Timers (1009) are handled here with the sync run, the scheduler
        // and their dialogs.
        default:
            return false;
    }
}
}  // namespace

void addTooltip(HWND window, int id, const char* text) {
    if (!tooltipWindow) return;
    HWND control = GetDlgItem(window, id);
    TOOLINFOA tool{};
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

void setTopmost(HWND window, bool on) {
    SetWindowPos(window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void trayIcon(HWND window, HICON icon, const char* tip, int operation) {
    NOTIFYICONDATAA data{};
    static_assert(NOTIFYICONDATAA_V2_SIZE == 488);
    data.cbSize = NOTIFYICONDATAA_V2_SIZE;
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    data.hIcon = icon;
    copyText(data.szTip, tip, sizeof data.szTip);
    static const DWORD operations[] = {NIM_ADD, NIM_MODIFY, NIM_DELETE};
    if (operation >= 0 && operation <= 2) Shell_NotifyIconA(operations[operation], &data);
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            SetTimer(window, TIMER_FIRST, 500, nullptr);
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_FIRST) firstTimer(window);
            // TIMER_AUTO goes to the Auto scheduler.
            return 0;
        case WM_COMMAND:
            if (command(window, LOWORD(wParam))) syncContext.wakeEvent.set();
            return 0;
        case WM_CLOSE:
            // Closing normally asks the status thread to finish (phase 666),
            // and the thread's last command destroys the window. Until that
            // thread runs here, the close goes straight to the destroy.
            DestroyWindow(window);
            return 0;
        case WM_QUERYENDSESSION:
            syncContext.runState.store(RunLogonEnding);  // no sync run may start from now on
            return TRUE;
        case WM_ENDSESSION:
        case WM_DESTROY:
            shutDown(window);
            return 0;
        default:
            // The tray notifications and "TaskbarCreated" come here with the tray.
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
