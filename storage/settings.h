// The Settings record: every user choice, 500 bytes, stored byte for byte in
// "dSync.dat" after the 8-byte header "SYNC1400".
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include "platform/files.h"
#include "platform/time_types.h"

struct Settings {
    int32_t serverIndex;          // 0: selected list entry, from 0
    uint32_t offsetSubtract;      // 4: 0 add the offset, 1 subtract it
    uint32_t offsetAmount;        // 8: 0..99 units of offsetUnit
    uint32_t reserved12;          // 12
    uint32_t defaultServerOnly;   // 16
    uint32_t reserved20;          // 20
    char manualA[32];             // 24: dotted quad of manual server A
    char manualB[32];             // 56
    uint32_t useTray;             // 88
    uint32_t averageMode;         // 92
    uint32_t onTop;               // 96
    uint32_t autoSyncEnabled;     // 100
    uint32_t autoSyncEvery;       // 104: 1..99
    uint32_t autoSyncUnit;        // 108: 0 minutes, 1 hours, 2 days
    uint32_t reserved112;         // 112
    uint32_t protocol;            // 116: 0 RFC-868, 1 RFC-2030, 2 Auto
    uint32_t serverSource;        // 120: 0 list, 1 Manual A, 2 Manual B
    uint32_t timeServerEnabled;   // 124
    uint32_t minorOnly;           // 128
    uint32_t startMinimised;      // 132
    uint32_t onWindowsStart;      // 136: 0 nothing, 1 start at logon, 2 start, sync, exit
    uint32_t syncTimeout;         // 140: seconds, 5..99
    FileTimeWords rangeHigh;      // 144: local wall-clock FILETIME
    FileTimeWords rangeLow;       // 152
    uint32_t resident;            // 160
    uint32_t rangeAutoReset;      // 164
    uint32_t rangeEnabled;        // 168
    uint32_t onProgramStart;      // 172: 0 nothing, 1 check, 2 correct
    TimeZoneInfo savedTimeZone;   // 176
    uint32_t lockTimeZone;        // 348
    uint32_t noLog;               // 352
    uint32_t logSyncs;            // 356
    uint32_t logChecks;           // 360
    uint32_t logErrors;           // 364
    uint32_t logServer;           // 368
    uint32_t logOldTime;          // 372
    uint32_t logResponse;         // 376
    uint32_t logCorrection;       // 380
    uint32_t autoCheckEnabled;    // 384
    uint32_t autoCheckEvery;      // 388: 1..99
    uint32_t autoCheckUnit;       // 392
    uint32_t offsetUnit;          // 396: 0 seconds, 1 minutes, 2 hours
    uint8_t reserved400[12];      // 400
    // The clock's rate (bytes 412..419, reserved in files of earlier versions,
    // so read only when their mark says this version wrote them; see
    // sync/discipline.h). Gradual correction is on unless its word says off.
    int32_t learnedRate;          // 412: the clock's own rate error, 0.001 ppm units
    uint32_t rateWord;            // 416: mark, choice and the rate's uncertainty
    // Run-time values that travel with the record.
    uint32_t forceTimeProtocol;   // 420
    uint32_t abortRequested;      // 424
    FileTimeWords lastSyncLocal;  // 428: the server clock, local time
    char tzDisplayName[64];       // 436: first 64 bytes of the zone's display name
};

static_assert(std::is_standard_layout_v<Settings> && std::is_trivially_copyable_v<Settings>);
static_assert(sizeof(Settings) == 500);
static_assert(offsetof(Settings, serverIndex) == 0);
static_assert(offsetof(Settings, offsetSubtract) == 4);
static_assert(offsetof(Settings, offsetAmount) == 8);
static_assert(offsetof(Settings, reserved12) == 12);
static_assert(offsetof(Settings, defaultServerOnly) == 16);
static_assert(offsetof(Settings, reserved20) == 20);
static_assert(offsetof(Settings, manualA) == 24);
static_assert(offsetof(Settings, manualB) == 56);
static_assert(offsetof(Settings, useTray) == 88);
static_assert(offsetof(Settings, averageMode) == 92);
static_assert(offsetof(Settings, onTop) == 96);
static_assert(offsetof(Settings, autoSyncEnabled) == 100);
static_assert(offsetof(Settings, autoSyncEvery) == 104);
static_assert(offsetof(Settings, autoSyncUnit) == 108);
static_assert(offsetof(Settings, reserved112) == 112);
static_assert(offsetof(Settings, protocol) == 116);
static_assert(offsetof(Settings, serverSource) == 120);
static_assert(offsetof(Settings, timeServerEnabled) == 124);
static_assert(offsetof(Settings, minorOnly) == 128);
static_assert(offsetof(Settings, startMinimised) == 132);
static_assert(offsetof(Settings, onWindowsStart) == 136);
static_assert(offsetof(Settings, syncTimeout) == 140);
static_assert(offsetof(Settings, rangeHigh) == 144);
static_assert(offsetof(Settings, rangeLow) == 152);
static_assert(offsetof(Settings, resident) == 160);
static_assert(offsetof(Settings, rangeAutoReset) == 164);
static_assert(offsetof(Settings, rangeEnabled) == 168);
static_assert(offsetof(Settings, onProgramStart) == 172);
static_assert(offsetof(Settings, savedTimeZone) == 176);
static_assert(offsetof(Settings, lockTimeZone) == 348);
static_assert(offsetof(Settings, noLog) == 352);
static_assert(offsetof(Settings, logSyncs) == 356);
static_assert(offsetof(Settings, logChecks) == 360);
static_assert(offsetof(Settings, logErrors) == 364);
static_assert(offsetof(Settings, logServer) == 368);
static_assert(offsetof(Settings, logOldTime) == 372);
static_assert(offsetof(Settings, logResponse) == 376);
static_assert(offsetof(Settings, logCorrection) == 380);
static_assert(offsetof(Settings, autoCheckEnabled) == 384);
static_assert(offsetof(Settings, autoCheckEvery) == 388);
static_assert(offsetof(Settings, autoCheckUnit) == 392);
static_assert(offsetof(Settings, offsetUnit) == 396);
static_assert(offsetof(Settings, reserved400) == 400);
static_assert(offsetof(Settings, learnedRate) == 412);
static_assert(offsetof(Settings, rateWord) == 416);
static_assert(offsetof(Settings, forceTimeProtocol) == 420);
static_assert(offsetof(Settings, abortRequested) == 424);
static_assert(offsetof(Settings, lastSyncLocal) == 428);
static_assert(offsetof(Settings, tzDisplayName) == 436);

// The process-wide record.
extern Settings settings;
// The display name of the current time zone; its first 64 bytes are the
// record's tzDisplayName (kept in step by loadSettings and writeSettings).
extern char tzDisplayName[600];

// Set by loadSettings when "dSync.dat" is there but stayed held by another
// program all through the wait: the record then holds defaults, not the
// user's choices, and no save may put them over the user's file.
extern bool settingsFileUnread;

inline constexpr int SettingsFileSize = 508;

// 1001 bad magic (or fewer than 8 bytes), 1000 version "400", otherwise the
// version field read as three decimal digits. Leaves the file at offset 8.
uint32_t checkSettingsHeader(FileHandle file);
void loadSettings();
void applyDefaults();
void resetDateRange();
void resetDateRangeAndOffsetUnit();
// Writes folder + "dSync.dat" (folder ends in a separator). False when the
// file could not be written (a file held by another program is waited for
// briefly); the old file is then left as it was.
bool writeSettings(const char* folder);
