// Broadcasts of system-wide notices (a new clock time, a new time zone) that
// no other program's window can hold up.
#pragma once
#include <windows.h>

// Sends message to every top-level window, one at a time: a window that has
// stopped reading its messages is skipped, none is waited for longer than a
// second, and once the whole broadcast has taken three seconds the rest (and
// the other windows of a thread that kept one waiting) get it from a
// short-lived thread of its own, so the caller returns. wParam and lParam
// must carry no pointers.
void broadcastBounded(UINT message, WPARAM wParam, LPARAM lParam);
