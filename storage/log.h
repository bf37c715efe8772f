// The log "dLog.txt" in the data folder: one line per entry with the local
// time and long date; rotated to "dLogOld.txt" past 1,000,000 bytes.
#pragma once
#include <cstddef>
#include "platform/time_types.h"

void appendLog(const char* text);
// Entries that were collected and are written together, in one opening of the
// file, each with the local time it happened; rotated between entries as
// appendLog would.
struct LogEntry {
    SystemTime when;
    const char* text;
};
void appendLogEntries(const LogEntry* entries, size_t count);
// text immediately followed by the server's name (the run's serverName), cut
// at 599 characters.
void logWithServer(const char* text, const char* server);
// Appends spaces until the text is width characters long.
void padRight(char* text, size_t width);

// The fixed start of every line: the time padded (or cut) to 9 bytes, the long
// date padded or cut to 35, then " : ", so the text always starts at byte 47.
inline constexpr size_t LogTimeWidth = 9, LogDateWidth = 35, LogPrefixSize = 47;
// Writes those 47 bytes and a terminating zero.
void logEntryPrefix(const char* timeText, const char* dateText, char out[LogPrefixSize + 1]);
