// The history "dHistory.csv" in the data folder: one line per reading of every
// kind (what was found, from which server, what was done), appended whole;
// bounded: past HistoryMaxLines readings the file becomes "dHistoryOld.csv"
// and a new one begins, so the two together always hold the newest
// HistoryMaxLines. Separators and decimal points never follow the locale.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t HistoryMaxLines = 20000;
inline constexpr char HistoryHeader[] =
    "time_utc,kind,server,address,protocol,offset_s,round_trip_s,action,correction_s,text";

// The kind column: what started the reading.
enum class ReadingKind : int32_t { Check, Correct, AutoCheck, AutoSync, QuickRun, Service, Start, Console };
const char* readingKindName(ReadingKind kind);  // "Check", ..., "/q", "Service", "Start", "zcheck"

enum class ReadingAction { Checked, Corrected, Failed };

struct HistoryReading {
    uint64_t when = 0;            // UTC FILETIME, written to the millisecond
    std::string kind;             // readingKindName, or what a reader found
    std::string server;           // as listed (or entered)
    std::string address;          // the address asked
    std::string protocol;         // "RFC-868", "SNTP", "NTS"
    bool hasOffset = false;
    int64_t offset = 0;           // server's time minus the local clock's, 100-ns units
    bool hasRoundTrip = false;
    uint32_t roundTripMs = 0;
    ReadingAction action = ReadingAction::Checked;
    int64_t correction = 0;       // the change made to the clock, 100-ns units (Corrected)
    std::string text;             // why it failed, or empty
    // Whole seconds are all an RFC-868 reading knows.
    bool coarse() const { return protocol == "RFC-868"; }
};

// One line without its line end. The offset has the protocol's resolution:
// whole seconds for RFC-868, 100 ns otherwise; round trips in milliseconds.
std::string formatHistoryLine(const HistoryReading& r);
// The reverse; false for the header, a torn or foreign line, or a bad field.
bool parseHistoryLine(const char* line, size_t length, HistoryReading* out);

// Appends one reading, whole, in one write, under the waited open of the
// program's other files (another program's brief hold is waited for; still
// held after the wait, the reading is lost and false returned). A line torn
// by an earlier kill is closed off first, so it cannot run into this one.
// Then the listener, if any, is told (on the appending thread).
bool appendHistory(const HistoryReading& r);
void setHistoryListener(void (*listener)());

// The newest `newest` readings of both files, oldest first; lines that do not
// parse are skipped. A file held beyond the wait is left out.
std::vector<HistoryReading> readHistory(size_t newest = HistoryMaxLines);
// Parses bytes as the file holds them (lines ended by LF or CR LF), appending.
void parseHistoryText(const char* data, size_t size, std::vector<HistoryReading>* out);
