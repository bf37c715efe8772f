// The time-zone lock: puts a saved time zone back when the computer's zone
// has changed, and names the zone in force in the main window's title.
#pragma once
#include "platform/window.h"

// Restores a locked zone, reads the current one and, with a window, shows
// its name in the title. Called at start-up, before every sync run and when
// the Time Zone dialog opens.
void refreshTimeZone(Window w);
