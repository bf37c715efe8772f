// The log "dLog.txt" in the data folder: one line per entry with the local
// time and long date; rotated to "dLogOld.txt" past 1,000,000 bytes.
#pragma once
#include <cstddef>

void appendLog(const char* text);
// text immediately followed by syncContext.serverName, cut at 599 characters.
void logWithServer(const char* text);
// Appends spaces until the text is width characters long.
void padRight(char* text, size_t width);
