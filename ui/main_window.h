// The main window: its window procedure, the program's one tooltip window,
// the tray icon and the topmost setting.
#pragma once
#include <windows.h>

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The tooltip window that every dialog of the program adds its tips to;
// null until the main window's first timer has made it.
extern HWND tooltipWindow;
extern UINT taskbarCreatedMessage;

// Gives control id of window the tooltip text, or replaces the text when the
// control already has one. Does nothing before tooltipWindow exists.
void addTooltip(HWND window, int id, const char* text);
// Above all non-topmost windows, or back among them; never activates.
void setTopmost(HWND window, bool on);

enum TrayOperation { TrayAdd = 0, TrayModify = 1, TrayDelete = 2 };
// One Shell_NotifyIconA call for the program's one tray icon (id 0); the tip
// is cut to 127 characters.
void trayIcon(HWND window, HICON icon, const char* tip, int operation);
