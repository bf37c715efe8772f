// The server list "ServFile.txt": one server name or dotted quad per line.
#pragma once
#include "platform/window.h"

void createServerListIfMissing();
// Fetch mode: entry n (counted from 1) into out (600 bytes); false when the
// list has no such entry (out is then empty).
bool readServerList(int entry, char* out);
// Fill mode: every entry into the combo box of the window; sets
// serverListUnusable when the list has none. Returns the number of entries.
int refreshServerCombo(Window w, int comboId);
