// The History window (class "ZentickHistory"): the offsets found over time,
// the corrections made, the drift they show and the newest reading, redrawn
// whenever a reading is added while it is open.
#pragma once
#include <windows.h>

// Once, on the main window's thread: the window class, the History item of
// the main window's system menu, and the listener that tells the window
// (and the tray tip) of new readings.
void registerHistoryWindow(HWND mainWindow);
// Opens the window, or brings the open one to the front.
void openHistoryWindow();
// The drift for the tray tip ("Drift +1.06 s a day"), or "" while not known;
// the history is read again only after a new reading.
void historyTip(char* out);
