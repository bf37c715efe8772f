// The Time Zone dialog (template 1001): the zone last read, in readable form,
// and the check box of the time-zone lock.
#pragma once
#include <windows.h>

// Runs the dialog modally, owned by owner (the main window). It shows what
// the last refreshTimeZone saved, so the caller refreshes first. Only OK
// ends it, storing the lock's state in Settings (saved with the next save).
void showTimeZoneDialog(HWND owner);
