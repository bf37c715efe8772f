// The log "dLog.txt": one line per entry with the local time and long date,
// rotated to "dLogOld.txt" once it has grown past 1,000,000 bytes.
#include "storage/log.h"
#include <cstring>
#include <mutex>
#include <string>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "storage/locations.h"

namespace {
constexpr char Header[] = "Zentick v1.4 Log\r\n \r\n";
constexpr int64_t RotateAbove = 1000000;

// Every thread of the program logs; the file is opened without sharing, so
// without this lock the second of two writers would lose its entry.
std::mutex logMutex;

void logPath(const char* name, char* out) {
    copyText(out, dataDir);
    appendText(out, name);
}

// Opens the log for appending, waiting briefly for another program that has
// it open (a viewer, or the quick run of a logon beside this instance). Once
// it has grown past the limit its content becomes "dLogOld.txt" in one move;
// while that move fails the log keeps growing and the next entry tries
// again, so no line is ever dropped.
FileHandle openForEntry(const char* path, int64_t* size) {
    FileHandle f = fileOpenWaiting(path, FileOpen::ReadWriteAlways);
    if (f == InvalidFile) return f;
    *size = fileSize(f);
    if (*size <= RotateAbove) return f;
    fileClose(f);
    char old[TextSize];
    logPath("dLogOld.txt", old);
    fileReplace(path, old);
    f = fileOpenWaiting(path, FileOpen::ReadWriteAlways);
    if (f != InvalidFile) *size = fileSize(f);
    return f;
}
}  // namespace

void padRight(char* text, size_t width) {
    size_t len = strlen(text);
    while (len < width) text[len++] = ' ';
    text[len] = 0;
}

void logEntryPrefix(const char* timeText, const char* dateText, char out[LogPrefixSize + 1]) {
    char field[TextSize];
    copyText(field, timeText);
    padRight(field, LogTimeWidth);
    memcpy(out, field, LogTimeWidth);
    copyText(field, dateText);
    padRight(field, LogDateWidth);
    memcpy(out + LogTimeWidth, field, LogDateWidth);
    memcpy(out + LogTimeWidth + LogDateWidth, " : ", 4);
}

void appendLog(const char* text) {
    LogEntry entry{localTime(), text};
    appendLogEntries(&entry, 1);
}

void appendLogEntries(const LogEntry* entries, size_t count) {
    std::lock_guard<std::mutex> lock(logMutex);
    char path[TextSize];
    logPath("dLog.txt", path);
    // Entries of the same second share their time text, of the same day
    // their date text: a batch of many costs a few calls to the locale.
    char timeText[TextSize] = {}, dateText[TextSize] = {};
    SystemTime timeOf{}, dateOf{};
    bool haveTime = false, haveDate = false;
    size_t next = 0;
    while (next < count) {
        int64_t size = 0;
        FileHandle f = openForEntry(path, &size);
        if (f == InvalidFile) return;  // held by another program beyond the wait: the entries are lost

        // The size is tested before each entry, so the file grows past the
        // limit by one entry at most; the rest follows the next rotation.
        std::string chunk;
        if (size == 0) chunk = Header;
        do {
            const LogEntry& e = entries[next++];
            if (!haveTime || e.when.wHour != timeOf.wHour || e.when.wMinute != timeOf.wMinute ||
                e.when.wSecond != timeOf.wSecond) {
                formatTime(e.when, "HH' 'mm' 'ss", timeText, sizeof timeText);
                timeOf = e.when;
                haveTime = true;
            }
            if (!haveDate || e.when.wYear != dateOf.wYear || e.when.wMonth != dateOf.wMonth ||
                e.when.wDay != dateOf.wDay) {
                formatLongDate(e.when, dateText, sizeof dateText);
                dateOf = e.when;
                haveDate = true;
            }
            char prefix[LogPrefixSize + 1];
            logEntryPrefix(timeText, dateText, prefix);
            chunk.append(prefix, LogPrefixSize);
            chunk += e.text;
            chunk += "\r\n";
        } while (next < count && size + int64_t(chunk.size()) <= RotateAbove);
        if (fileSeekEnd(f)) fileWrite(f, chunk.data(), int(chunk.size()));
        fileClose(f);
    }
}

void logWithServer(const char* text, const char* server) {
    // The caller's text comes first; the server name gets what room is left.
    char line[TextSize];
    copyText(line, text);
    appendText(line, server);
    appendLog(line);
}
