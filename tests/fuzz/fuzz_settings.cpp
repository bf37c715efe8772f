// Fuzz target for the settings file: the input is a whole dSync.dat, checked
// by checkSettingsHeader and loaded by loadSettings; the record must leave the
// load within the limits the rest of the program relies on.
#include <cstddef>
#include "fuzz_support.h"
#include "storage/settings.h"
#include "tests/support/fake_clock.h"

namespace {
constexpr uint32_t BadMagic = 1001, CurrentVersion = 1000, PreviousVersion = 300;

// What the header of these bytes must read as.
uint32_t expectedHeader(const uint8_t* data, size_t size) {
    if (size < 8 || memcmp(data, "SYNC1", 5) != 0) return BadMagic;
    if (memcmp(data + 5, "400", 3) == 0) return CurrentVersion;
    uint32_t value = 0;
    for (int i = 5; i < 8; ++i) value = value * 10 + uint32_t(int(char(data[i])) - 48);
    return value;
}

// Bytes of the record that the load may change from what the file held.
bool adjustedByLoad(size_t at, bool previousVersion) {
    struct Field {
        size_t offset, size;
    };
    static const Field fields[] = {
        {offsetof(Settings, manualA) + sizeof settings.manualA - 1, 1},
        {offsetof(Settings, manualB) + sizeof settings.manualB - 1, 1},
        {offsetof(Settings, tzDisplayName) + sizeof settings.tzDisplayName - 1, 1},
        {offsetof(Settings, offsetAmount), 4},
        {offsetof(Settings, syncTimeout), 4},
        {offsetof(Settings, autoSyncEvery), 4},
        {offsetof(Settings, autoCheckEvery), 4},
        {offsetof(Settings, autoSyncUnit), 4},
        {offsetof(Settings, autoCheckUnit), 4},
        {offsetof(Settings, offsetUnit), 4},
        {offsetof(Settings, protocol), 4},
        {offsetof(Settings, serverSource), 4},
        {offsetof(Settings, onWindowsStart), 4},
        {offsetof(Settings, onProgramStart), 4},
    };
    for (const Field& f : fields)
        if (at >= f.offset && at < f.offset + f.size) return true;
    // A file of the previous version gets a fresh date range.
    if (previousVersion && at >= offsetof(Settings, rangeHigh) && at < offsetof(Settings, resident)) return true;
    return false;
}

bool endsWithin(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

void checkRecordLimits() {
    FUZZ_CHECK(endsWithin(settings.manualA, sizeof settings.manualA));
    FUZZ_CHECK(endsWithin(settings.manualB, sizeof settings.manualB));
    FUZZ_CHECK(endsWithin(settings.tzDisplayName, sizeof settings.tzDisplayName));
    FUZZ_CHECK(settings.syncTimeout >= 5 && settings.syncTimeout <= 99);
    FUZZ_CHECK(settings.autoSyncEvery >= 1 && settings.autoSyncEvery <= 99);
    FUZZ_CHECK(settings.autoCheckEvery >= 1 && settings.autoCheckEvery <= 99);
    FUZZ_CHECK(settings.offsetAmount <= 99);
    // Texts and tables are picked by these.
    FUZZ_CHECK(settings.autoSyncUnit <= 2 && settings.autoCheckUnit <= 2 && settings.offsetUnit <= 2);
    FUZZ_CHECK(settings.protocol <= 2 && settings.serverSource <= 2);
    FUZZ_CHECK(settings.onWindowsStart <= 2 && settings.onProgramStart <= 2);
    // The display name the program shows starts with the record's copy.
    FUZZ_CHECK(memcmp(tzDisplayName, settings.tzDisplayName, sizeof settings.tzDisplayName) == 0);
}

// The program starts with both records zeroed.
void resetRecords() {
    memset(&settings, 0, sizeof settings);
    memset(tzDisplayName, 0, sizeof tzDisplayName);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz::scratchFolder();
    static FakeClock clock(utcFileTime(2024, 5, 1, 12, 30), 60);
    const std::string path = folder + "dSync.dat";
    fuzz::writeWholeFile(path, data, size);

    // The header rule on its own, and where it leaves the file.
    FileHandle f = fileOpen(path.c_str(), FileOpen::ReadExisting);
    FUZZ_CHECK(f != InvalidFile);
    uint32_t version = checkSettingsHeader(f);
    FUZZ_CHECK(version == expectedHeader(data, size));
    if (size >= 8) {
        uint8_t next;
        int n = fileRead(f, &next, 1);
        FUZZ_CHECK(n == (size > 8 ? 1 : 0));
        if (n == 1) FUZZ_CHECK(next == data[8]);
    }
    fileClose(f);

    resetRecords();
    loadSettings();
    checkRecordLimits();

    bool taken = version != BadMagic && version >= PreviousVersion;
    if (!taken) {
        FUZZ_CHECK(strcmp(settings.manualA, "129.6.15.28") == 0);
        FUZZ_CHECK(settings.syncTimeout == 15 && settings.protocol == 2);
        return 0;
    }

    // Byte for byte: what the file held, and past a short file's end what
    // the record held before, except where the load adjusts a field.
    const uint8_t* body = data + 8;
    size_t got = size - 8 < sizeof(Settings) ? size - 8 : sizeof(Settings);
    const auto* record = reinterpret_cast<const uint8_t*>(&settings);
    for (size_t i = 0; i < sizeof(Settings); ++i) {
        if (adjustedByLoad(i, version == PreviousVersion)) continue;
        FUZZ_CHECK(record[i] == (i < got ? body[i] : 0));
    }

    // What the load left is saved whole and loads back unchanged.
    Settings loaded;
    memcpy(&loaded, &settings, sizeof loaded);
    FUZZ_CHECK(writeSettings(folder.c_str()));
    std::vector<uint8_t> saved = fuzz::readWholeFile(path);
    FUZZ_CHECK(saved.size() == size_t(SettingsFileSize));
    FUZZ_CHECK(memcmp(saved.data(), "SYNC1400", 8) == 0);
    FUZZ_CHECK(memcmp(saved.data() + 8, &loaded, sizeof loaded) == 0);
    resetRecords();
    loadSettings();
    FUZZ_CHECK(memcmp(&settings, &loaded, sizeof loaded) == 0);
    return 0;
}
