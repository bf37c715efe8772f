// The Settings record and its file "dSync.dat": the header rule, loading with
// fallback to the defaults, the defaults themselves, and a save that never
// leaves a half-written file behind.
#include "storage/settings.h"
#include <atomic>
#include <cstring>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/time_convert.h"
#include "platform/timezone.h"
#include "storage/locations.h"
#include "storage/server_list.h"

Settings settings;
char tzDisplayName[600];
bool settingsFileUnread = false;

namespace {
constexpr char Magic[] = "SYNC1";
constexpr char CurrentHeader[] = "SYNC1400";
constexpr uint32_t BadMagic = 1001, CurrentVersion = 1000, PreviousVersion = 300;

// Two public servers of a national time service that answer both protocols.
constexpr char DefaultManualA[] = "129.6.15.28";
constexpr char DefaultManualB[] = "129.6.15.29";

// A text field that holds no terminator gets one in its last byte, so no
// reader runs past it; a field that ends in time keeps every byte.
void endWithin(char* field, size_t size) {
    if (!memchr(field, 0, size)) field[size - 1] = 0;
}

void clampRange(uint32_t& value, uint32_t low, uint32_t high) {
    if (value < low) value = low;
    if (value > high) value = high;
}

// Enumerations the Options sheet cannot produce otherwise go back to their
// defaults: other code picks texts and table entries by them.
void limitChoice(uint32_t& value, uint32_t highest, uint32_t fallback) {
    if (value > highest) value = fallback;
}

// Whatever the file held, the record leaves the load with texts that end
// inside their fields and numbers inside the ranges the Options sheet allows.
void sanitiseLoaded() {
    endWithin(settings.manualA, sizeof settings.manualA);
    endWithin(settings.manualB, sizeof settings.manualB);
    endWithin(settings.tzDisplayName, sizeof settings.tzDisplayName);
    clampRange(settings.offsetAmount, 0, 99);
    clampRange(settings.syncTimeout, 5, 99);
    clampRange(settings.autoSyncEvery, 1, 99);
    clampRange(settings.autoCheckEvery, 1, 99);
    limitChoice(settings.autoSyncUnit, 2, 1);
    limitChoice(settings.autoCheckUnit, 2, 1);
    limitChoice(settings.offsetUnit, 2, 1);
    limitChoice(settings.protocol, 2, 2);
    limitChoice(settings.serverSource, 2, 0);
    limitChoice(settings.onWindowsStart, 2, 0);
    limitChoice(settings.onProgramStart, 2, 0);
}

void settingsPath(const char* folder, const char* name, char* out) {
    copyText(out, folder);
    appendText(out, name);
}

// The record as it is now, word by word: other threads may be writing single
// fields while the UI thread saves.
void snapshotRecord(unsigned char* out) {
    static_assert(sizeof(Settings) % 4 == 0 && alignof(Settings) >= 4);
    auto* words = reinterpret_cast<uint32_t*>(&settings);
    for (size_t i = 0; i < sizeof(Settings) / 4; ++i) {
        uint32_t w = std::atomic_ref<uint32_t>(words[i]).load(std::memory_order_relaxed);
        memcpy(out + i * 4, &w, 4);
    }
}
}  // namespace

uint32_t checkSettingsHeader(FileHandle file) {
    char magic[6] = {}, version[4] = {};
    if (fileRead(file, magic, 5) != 5 || fileRead(file, version, 3) != 3) return BadMagic;
    if (strcmp(magic, Magic) != 0) return BadMagic;
    if (strcmp(version, "400") == 0) return CurrentVersion;
    // No validation: every character counts as a digit.
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) value = value * 10 + uint32_t(int(version[i]) - 48);
    return value;
}

void loadSettings() {
    char path[TextSize];
    // A user's own file first; else the one deployed beside the program
    // (setup /SETTINGS=), until the first save makes the user's own.
    findDataFile("dSync.dat", path);
    // Read sharing, and a file held by another program (an instance saving
    // as it closes) is waited for: neither makes the user's file "missing".
    FileError why = FileError::None;
    FileHandle file = fileOpenWaiting(path, FileOpen::ReadExistingShared, &why);
    settingsFileUnread = file == InvalidFile && why == FileError::Held;
    if (file == InvalidFile) {
        applyDefaults();
    } else {
        uint32_t version = checkSettingsHeader(file);
        if (version == BadMagic || version < PreviousVersion) {
            applyDefaults();
        } else {
            // A short file supplies what it has; the rest keeps its values.
            unsigned char record[sizeof(Settings)];
            int got = fileRead(file, record, sizeof record);
            if (got > 0) memcpy(&settings, record, size_t(got));
            if (version == PreviousVersion) resetDateRangeAndOffsetUnit();
            sanitiseLoaded();
            memcpy(tzDisplayName, settings.tzDisplayName, sizeof settings.tzDisplayName);
        }
        fileClose(file);
    }
    createServerListIfMissing();
}

void applyDefaults() {
    // Only the text and its terminator: the rest of each field keeps its bytes.
    memcpy(settings.manualA, DefaultManualA, sizeof DefaultManualA);
    memcpy(settings.manualB, DefaultManualB, sizeof DefaultManualB);

    settings.onWindowsStart = 0;
    settings.offsetSubtract = 0;
    settings.offsetAmount = 0;
    settings.serverSource = 0;
    settings.serverIndex = 0;
    settings.onProgramStart = 0;
    settings.defaultServerOnly = 0;
    settings.averageMode = 0;
    settings.onTop = 0;
    settings.autoSyncEnabled = 0;
    settings.timeServerEnabled = 0;
    settings.resident = 0;
    settings.minorOnly = 0;
    settings.startMinimised = 0;

    settings.useTray = 1;
    settings.rangeEnabled = 1;
    settings.syncTimeout = 15;
    settings.autoSyncEvery = 4;
    settings.autoSyncUnit = 1;
    settings.protocol = 2;

    getTimeZoneInformation(&settings.savedTimeZone);

    settings.lockTimeZone = 0;
    settings.logOldTime = 0;
    settings.logChecks = 0;
    settings.noLog = 0;
    settings.logSyncs = 1;
    settings.logErrors = 1;
    settings.logServer = 1;
    settings.logResponse = 1;
    settings.logCorrection = 1;
    settings.autoCheckEnabled = 0;
    settings.rangeAutoReset = 1;
    settings.autoCheckEvery = 4;
    settings.autoCheckUnit = 1;

    resetDateRangeAndOffsetUnit();
}

void resetDateRange() {
    // Wall-clock local time straight into FILETIMEs; only the high words move,
    // about a month back and a year ahead.
    uint64_t now = systemTimeToFileTime(localTime());
    FileTimeWords low, high;
    low.set(now);
    low.high -= 6119;
    high.set(now);
    high.high += 73426;
    settings.rangeLow = low;
    settings.rangeHigh = high;
}

void resetDateRangeAndOffsetUnit() {
    resetDateRange();
    settings.offsetUnit = 1;
}

bool writeSettings(const char* folder) {
    // The display name's first 64 bytes travel in the record's tail.
    for (size_t i = 0; i < sizeof settings.tzDisplayName; ++i)
        settings.tzDisplayName[i] = std::atomic_ref<char>(tzDisplayName[i]).load(std::memory_order_relaxed);

    unsigned char image[SettingsFileSize];
    memcpy(image, CurrentHeader, 8);
    snapshotRecord(image + 8);

    // Write a complete new file beside the old one and move it over in one
    // step, so a stop during the write leaves the old settings in place.
    char path[TextSize], temp[TextSize];
    settingsPath(folder, "dSync.dat", path);
    settingsPath(folder, "dSync.tmp", temp);
    // A folder too long for both names would make them the same cut path.
    if (strcmp(temp, path) == 0) return false;
    FileHandle file = fileOpen(temp, FileOpen::CreateAlways);
    if (file == InvalidFile) return false;
    bool written = fileWrite(file, image, sizeof image) && fileFlush(file);
    fileClose(file);
    if (written && fileReplaceWaiting(temp, path)) return true;
    fileDelete(temp);
    return false;
}
