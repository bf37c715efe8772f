// The tray icon of the main window: hiding into the notification area, the
// icon's tooltip and mouse messages, and its small popup menu.
#pragma once
#include <windows.h>

enum TrayOperation { TrayAdd = 0, TrayModify = 1, TrayDelete = 2 };
// One Shell_NotifyIconA call for the program's one tray icon (id 0, message
// WM_TRAY_NOTIFY); the tip is cut to 127 characters. The result is not
// examined: "TaskbarCreated" brings a lost icon back.
void trayIcon(HWND window, HICON icon, const char* tip, int operation);
// Hides the window and, unless the program started silently, adds the icon;
// the status thread then passes every 30 s.
void hideToTray(HWND window);
// The icon's tooltip: the Auto countdown (or the program's title) and, while
// the internal time server runs, "Server Active" on a second line. out holds
// 600 bytes.
void trayTip(char* out);
// WM_TRAY_NOTIFY: wParam the icon id, lParam the mouse message.
void trayNotification(HWND window, WPARAM iconId, LPARAM mouseMessage);
// Builds the popup menu and shows it at the mouse; the choice arrives as
// WM_COMMAND.
void trayMenu(HWND window);
