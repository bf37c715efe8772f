// The main window: its window procedure, the program's one tooltip window,
// the window states and the topmost setting.
#pragma once
#include <windows.h>

inline constexpr const char* ProgramTitle = "Zentick 1.4";

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The tooltip window that every dialog of the program adds its tips to;
// null until the main window's first timer has made it.
extern HWND tooltipWindow;
// "TaskbarCreated", registered at the first timer (0 until then).
extern UINT taskbarCreatedMessage;

// Gives control id of window the tooltip text, or replaces the text when the
// control already has one. Does nothing before tooltipWindow exists.
void addTooltip(HWND window, int id, const char* text);
// The shared tooltip window outlives the dialogs: a dialog that goes takes
// the tools of its controls off it, so none is left for a control that is gone.
void removeTooltips(HWND dialog);
// Above all non-topmost windows, or back among them; never activates.
void setTopmost(HWND window, bool on);
// The window is on screen again (restored, or brought back from the tray):
// windowMode 0, half-second status passes, and the next pass refreshes the
// Auto countdown.
void windowShown();
