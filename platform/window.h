// What the portable core does to windows: an opaque handle (HWND on Windows)
// and the few control updates the status thread and the time server make.
// A null Window (the service) skips every update. Natively the calls are
// recorded for tests (tests/support/recording_window.h).
#pragma once
#include <cstdint>

using Window = uintptr_t;

void setControlText(Window w, int id, const char* text);   // SetDlgItemTextA
void enableControl(Window w, int id, bool enabled);        // EnableWindow
void setControlTip(Window w, int id, const char* text);    // addTooltip
void postCommand(Window w, int id);                        // PostMessageA WM_COMMAND
void broadcastTimeChange();                                // WM_TIMECHANGE to HWND_BROADCAST
