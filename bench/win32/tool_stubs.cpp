// The two pieces of the program's window side that the core's Windows platform
// layer refers to, for console tools built on the core alone (zquery.exe): no window.
#include <windows.h>
#include "process/main.h"
#include "ui/main_window.h"

HWND mainWindow = nullptr;

void addTooltip(HWND, int, const char*) {}
