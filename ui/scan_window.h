// The server scan window (class "SyncScan"): a list of every server in the
// server list with its address and its response times by both protocols.
#pragma once
#include <windows.h>

// The window procedure of the class "SyncScan". The window is created by the
// Options sheet's Scan button, owned by the sheet; a second one made while a
// scan runs refuses its creation.
LRESULT CALLBACK scanWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
