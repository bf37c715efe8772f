// The server list "ServFile.txt": one server name or dotted quad per line,
// found with findDataFile and read afresh by every call (never cached).
#pragma once
#include "platform/files.h"
#include "platform/window.h"

inline constexpr int ServerComboId = 1034;  // the Options sheet's server list
inline constexpr int MinServerLength = 3;    // shorter lines are no entry

// At start-up: writes the built-in default list when there is none in either
// folder (into dataDir, where findDataFile points for a missing file). Sets
// serverListUnusable when it cannot be created.
void createServerListIfMissing();
// Fetch mode: entry n (counted from 1) into out (600 bytes, cut at 599);
// false when the list cannot be read or has no such entry (out is then
// unchanged). why, when given, tells a list held beyond the wait (Held) from
// one that is missing or has no such entry (None). Without waitForHold a held
// list fails at once (Held), for callers that must not wait.
bool readServerList(int entry, char* out, FileError* why = nullptr, bool waitForHold = true);
// Fill mode: inserts every entry, in order, into combo box id of the window
// (at index 0, 1, 2, ...). Returns the number inserted, 0 when the list
// cannot be read, ListHeld when another program kept it open all through
// the wait. Readers never shut each other out.
inline constexpr int ListHeld = -1;
int fillServerList(Window w, int comboId);
// Empties and refills the combo box, sets serverListUnusable when the list
// has no entry (switching serverSource from the list to Manual A), and
// selects entry serverIndex. Returns the number of entries. A list held by
// another program beyond the wait leaves the flag and the source alone.
int refreshServerCombo(Window w, int comboId = ServerComboId);
