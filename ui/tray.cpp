// The tray icon: hiding the main window into the notification area, the
// icon's tooltip, a left click that brings the window back, and the menu.
#include "ui/tray.h"
#include "base/text.h"
#include "process/main.h"
#include "resources/resource.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/scheduler.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"
#include "ui/history_window.h"
#include "ui/main_window.h"

namespace {
constexpr int SlotHelp = 23, SlotSyncNow = 88, SlotExit = 89, SlotResetAutoTimers = 92, SlotServerActive = 102;
constexpr int SlotHistory = 299;
constexpr size_t TipSize = 128;
constexpr uint32_t HiddenWaitMs = 30000;
}  // namespace

void trayIcon(HWND window, HICON icon, const char* tip, int operation) {
    NOTIFYICONDATAA data{};
    static_assert(NOTIFYICONDATAA_V2_SIZE == 488);
    data.cbSize = NOTIFYICONDATAA_V2_SIZE;
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    data.hIcon = icon;
    static_assert(sizeof data.szTip == 128);
    copyText(data.szTip, tip, sizeof data.szTip);
    static const DWORD operations[] = {NIM_ADD, NIM_MODIFY, NIM_DELETE};
    if (operation >= TrayAdd && operation <= TrayDelete) Shell_NotifyIconA(operations[operation], &data);
}

void hideToTray(HWND window) {
    ShowWindow(window, SW_HIDE);
    // "/s" asked for no icon at all; only a restarted taskbar brings one.
    if (!silentStart.load()) trayIcon(window, smallIcon, ProgramTitle, TrayAdd);
    windowMode.store(2);
    syncContext.statusWait.store(HiddenWaitMs);
    syncContext.wakeEvent.set();  // a resting status thread takes the clocks back from the window's timer
}

void trayTip(char* out) {
    if (autoMode.load() == 0 || !autoCountdownText(out)) copyText(out, ProgramTitle);
    if (load(settings.timeServerEnabled)) {
        appendText(out, "\r\n");
        appendText(out, slot(SlotServerActive));
        // Which protocols serve, and a port another program holds.
        appendServedProtocols(out, timeServerPortState.load(), sntpServerPortState.load());
    }
    // The drift when it is known, only when its whole line fits the tip.
    char drift[TextSize];
    historyTip(drift);
    if (drift[0] && strlen(out) + 2 + strlen(drift) < TipSize) {
        appendText(out, "\r\n");
        appendText(out, drift);
    }
}

void trayNotification(HWND window, WPARAM iconId, LPARAM mouseMessage) {
    if (iconId != 0) return;
    // Every mouse message over the icon, movement included, brings the tip up to date.
    char tip[TextSize];
    trayTip(tip);
    trayIcon(window, smallIcon, tip, TrayModify);
    switch (mouseMessage) {
        case WM_LBUTTONDOWN:
            // A window hidden by closing keeps its size, so no WM_SIZE would
            // give the status thread its half-second passes back: set them here.
            windowShown();
            trayIcon(window, smallIcon, tip, TrayDelete);
            ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
            break;
        case WM_RBUTTONDOWN:
            // The menu runs its own message loop: open it from the queue, not
            // from inside the shell's notification.
            PostMessageA(window, WM_RBUTTONUP, 0, 0);
            break;
        default:
            break;
    }
    syncContext.wakeEvent.set();
}

void trayMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuA(menu, MF_STRING, CMD_HELP, slot(SlotHelp));
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // Only something scheduled can be reset.
    if (autoMode.load() != 0) AppendMenuA(menu, MF_STRING, CMD_RESET_AUTO_TIMERS, slot(SlotResetAutoTimers));
    AppendMenuA(menu, MF_STRING, CMD_HISTORY, slot(SlotHistory));
    AppendMenuA(menu, MF_STRING, IDC_CORRECT, slot(SlotSyncNow));
    AppendMenuA(menu, MF_STRING, CMD_EXIT, slot(SlotExit));

    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(window);
    TrackPopupMenuEx(menu, TPM_RIGHTALIGN, at.x, at.y, window, nullptr);
    // Lets the window's thread see a message once the menu is gone, so the
    // next opening behaves the same.
    PostMessageA(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}
