// The Options sheet: four pages (Servers, Auto, System, Misc) served by one
// page procedure; each page writes its controls into Settings when it is
// left, and some controls commit their page at once.
#pragma once
#include <windows.h>

// Runs the sheet modally over owner (the main window) and returns once it is
// closed, however that happened; then the owner's z-order follows onTop and
// the settings are saved. The caller opens it only while optionsOpen is 0;
// it is 1 while the sheet is open.
void openOptionsSheet(HWND owner);

// The machinery every page shares. Each addresses controls by id alone, and
// a page without a control is left alone by the steps for it.
void initOptionsPage(HWND page);       // texts, tips, list items, ranges, then the fill
void fillOptionsPage(HWND page);       // every control from Settings, then the enabling
void onOptionsCommand(HWND page, int id);
void updateOptionsEnabling(HWND page); // from Settings, not from the controls
