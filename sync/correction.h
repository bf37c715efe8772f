// Turning a query's result into a clock correction or a check, the result
// texts, and the correction and check log lines.
#pragma once
#include <cstddef>
#include <cstdint>

// Applies the result of a successful query (phase 6). With setClock the clock
// is set; a refused change leaves failed set. Runs on one thread at a time
// (the status thread, or the main thread in the quick run).
void applyResult(bool setClock);
// A query that failed, with why (a text of the strings file), as a line of
// the history; the server and address are the run's.
void recordFailedReading(const char* why);

// Fills out (600 bytes, cut at 599) with the result text and signals the
// status thread. mode 0: correction log detail, 1: status line after a
// correction, 2: check (status line and log line).
void buildResultText(char* out, int mode);

// "." and value in decimal, filled on the left with "0" to digits (at most
// 20). out must hold digits + 2 bytes, or 12 when value has more digits.
void formatFraction(uint32_t value, int digits, char* out);

// The server clock the main window shows: settings.lastSyncLocal, a local
// FILETIME as of syncContext.lastSyncTick. Its two words are written and read
// together under one lock, so no thread sees half of an update; each word is
// also stored whole, for the settings writer that copies the record word by word.
uint64_t lastSyncLocalValue();
// A true reading of the server's clock, in local time as of tick: the display
// shows it from now on (lastSyncShown), carried forward by the ticks. Only a
// reading is ever shown, so a failed query or a refused correction leaves
// the display running from the last one, or "Not Checked Yet" without one.
void showServerReading(uint64_t localFileTime, uint32_t tick);
// Moves the server clock on by the milliseconds since lastSyncTick and makes
// now the new lastSyncTick; returns the advanced value.
uint64_t advanceLastSyncLocal(uint32_t now);
