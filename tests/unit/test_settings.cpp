// The settings file: header rule, defaults, loading of every kind of file,
// byte-for-byte saving, damaged files and saves that fail part-way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <memory>
#include <string>
#include "base/text.h"
#include "platform/files.h"
#include "platform/time_convert.h"
#include "platform/timezone.h"
#include "storage/settings.h"
#include "storage/locations.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/file_holder.h"
#include "tests/unit/storage_fixture.h"
#include "tests/support/temp_folder.h"

namespace {
// A record in which every field differs from its default and from zero, with
// patterns in the reserved bytes and bytes after the texts' terminators.
Settings storedRecord() {
    Settings s;
    memset(&s, 0, sizeof s);
    s.serverIndex = 3;
    s.offsetSubtract = 1;
    s.offsetAmount = 42;
    s.reserved12 = 0x12121212;
    s.defaultServerOnly = 1;
    s.reserved20 = 0x20202020;
    memset(s.manualA, 'a', sizeof s.manualA);
    strcpy(s.manualA, "10.0.0.1");
    memset(s.manualB, 'b', sizeof s.manualB);
    strcpy(s.manualB, "10.0.0.2");
    s.useTray = 0;
    s.averageMode = 1;
    s.onTop = 1;
    s.autoSyncEnabled = 1;
    s.autoSyncEvery = 17;
    s.autoSyncUnit = 0;
    s.reserved112 = 0x70707070;
    s.protocol = 1;
    s.serverSource = 2;
    s.timeServerEnabled = 1;
    s.minorOnly = 1;
    s.startMinimised = 1;
    s.onWindowsStart = 2;
    s.syncTimeout = 33;
    s.rangeHigh.set(0x01D0000012345678ull);
    s.rangeLow.set(0x01C0000087654321ull);
    s.resident = 1;
    s.rangeAutoReset = 0;
    s.rangeEnabled = 0;
    s.onProgramStart = 2;
    s.savedTimeZone.Bias = 300;
    s.savedTimeZone.StandardName[0] = 'E';
    s.savedTimeZone.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};
    s.lockTimeZone = 1;
    s.noLog = 1;
    s.logSyncs = 0;
    s.logChecks = 1;
    s.logErrors = 0;
    s.logServer = 0;
    s.logOldTime = 1;
    s.logResponse = 0;
    s.logCorrection = 0;
    s.autoCheckEnabled = 1;
    s.autoCheckEvery = 9;
    s.autoCheckUnit = 2;
    s.offsetUnit = 2;
    for (int i = 0; i < 20; ++i) reinterpret_cast<uint8_t*>(&s)[400 + i] = uint8_t(0x40 + i);  // to 419
    s.forceTimeProtocol = 1;
    s.abortRequested = 1;
    s.lastSyncLocal.set(0x01DA000055555555ull);
    memset(s.tzDisplayName, 'q', sizeof s.tzDisplayName);
    strcpy(s.tzDisplayName, "(UTC-05:00) Eastern Time");
    return s;
}

std::string settingsFile(const char* header, const Settings& record, size_t recordBytes = sizeof(Settings)) {
    return std::string(header, 8) + std::string(reinterpret_cast<const char*>(&record), recordBytes);
}

std::string recordBytes(const Settings& s) { return std::string(reinterpret_cast<const char*>(&s), sizeof s); }

// Offset of the first byte where two records differ, -1 when they are equal.
int firstDifference(const Settings& a, const Settings& b) {
    auto* pa = reinterpret_cast<const unsigned char*>(&a);
    auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof a; ++i)
        if (pa[i] != pb[i]) return int(i);
    return -1;
}

TimeZoneInfo testZone() {
    TimeZoneInfo z{};
    z.Bias = -60;
    const char* name = "W. Europe Standard Time";
    for (int i = 0; name[i]; ++i) z.StandardName[i] = uint16_t(name[i]);
    z.StandardBias = 0;
    z.DaylightBias = -60;
    z.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    z.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    return z;
}

// 2024-01-15 12:00:00 local time, one hour east of UTC.
constexpr int LocalOffsetMinutes = 60;
uint64_t startUtc() { return utcFileTime(2024, 1, 15, 11, 0, 0); }
uint64_t startLocal() { return utcFileTime(2024, 1, 15, 12, 0, 0); }
}  // namespace

class SettingsTest : public StorageFolder {
protected:
    void SetUp() override {
        StorageFolder::SetUp();
        clock_ = std::make_unique<FakeClock>(startUtc(), LocalOffsetMinutes);
        setNativeTimeZone(testZone(), TimeZoneIdStandard);
        memset(&settings, 0, sizeof settings);
        memset(tzDisplayName, 0, sizeof tzDisplayName);
    }
    void TearDown() override {
        setNativeDiskSpace(-1);
        clock_.reset();
        setNativeTimeZone(TimeZoneInfo{}, TimeZoneIdUnknown);
        StorageFolder::TearDown();
    }
    // What applyDefaults makes of a record.
    static Settings defaultsOver(const Settings& before) {
        Settings keep = settings;
        settings = before;
        applyDefaults();
        Settings result = settings;
        settings = keep;
        return result;
    }
    static Settings recentred(Settings s) {
        s.rangeLow.set(startLocal() - (6119ull << 32));
        s.rangeHigh.set(startLocal() + (73426ull << 32));
        s.offsetUnit = 1;
        return s;
    }

    std::unique_ptr<FakeClock> clock_;
};

TEST(SettingsHeader, VersionRule) {
    struct Case {
        std::string bytes;
        uint32_t expected;
    } cases[] = {
        {"SYNC1400", 1000},
        {"SYNC1300", 300},
        {"SYNC1299", 299},
        {"SYNC1200", 200},
        {"SYNC1500", 500},
        {"SYNC1040", 40},
        // No validation: each character counts as its code minus '0'.
        {"SYNC1abc", 49 * 100 + 50 * 10 + 51},
        {"SYNC1 00", uint32_t(-1600)},
        {"SYNC2400", 1001},
        {"sync1400", 1001},
        {"XYNC1400", 1001},
        {"SYNC140", 1001},
        {"SYNC1", 1001},
        {"", 1001},
        {"SYNC1400xyz", 1000},
    };
    std::string pattern = tempPattern("zentick-header");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::string path = std::string(pattern) + "/h";
    for (const auto& c : cases) {
        FILE* out = fopen(path.c_str(), "wb");
        fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        fclose(out);
        FileHandle f = fileOpen(path.c_str(), FileOpen::ReadExisting);
        ASSERT_NE(f, InvalidFile);
        EXPECT_EQ(checkSettingsHeader(f), c.expected) << '"' << c.bytes << '"';
        if (c.bytes.size() > 8) {  // the position is left at offset 8
            char next = 0;
            EXPECT_EQ(fileRead(f, &next, 1), 1);
            EXPECT_EQ(next, c.bytes[8]);
        }
        fileClose(f);
    }
    remove(path.c_str());
    rmdir(pattern.c_str());
}

TEST_F(SettingsTest, DefaultsWithoutFile) {
    // Reserved bytes, the run-time tail and the bytes after the default
    // addresses are not the defaults' business.
    memset(&settings, 0xAB, sizeof settings);
    loadSettings();

    EXPECT_STREQ(settings.manualA, "129.6.15.28");
    EXPECT_STREQ(settings.manualB, "129.6.15.29");
    EXPECT_STRNE(settings.manualA, settings.manualB);
    EXPECT_EQ(uint8_t(settings.manualA[12]), 0xAB);
    EXPECT_EQ(uint8_t(settings.manualB[31]), 0xAB);

    struct Field {
        const char* name;
        uint32_t value;
        uint32_t expected;
    } fields[] = {
        {"serverIndex", uint32_t(settings.serverIndex), 0},
        {"offsetSubtract", settings.offsetSubtract, 0},
        {"offsetAmount", settings.offsetAmount, 0},
        {"defaultServerOnly", settings.defaultServerOnly, 0},
        {"useTray", settings.useTray, 1},
        {"averageMode", settings.averageMode, 0},
        {"onTop", settings.onTop, 0},
        {"autoSyncEnabled", settings.autoSyncEnabled, 0},
        {"autoSyncEvery", settings.autoSyncEvery, 4},
        {"autoSyncUnit", settings.autoSyncUnit, 1},
        {"protocol", settings.protocol, 2},
        {"serverSource", settings.serverSource, 0},
        {"timeServerEnabled", settings.timeServerEnabled, 0},
        {"minorOnly", settings.minorOnly, 0},
        {"startMinimised", settings.startMinimised, 0},
        {"onWindowsStart", settings.onWindowsStart, 0},
        {"syncTimeout", settings.syncTimeout, 15},
        {"resident", settings.resident, 0},
        {"rangeAutoReset", settings.rangeAutoReset, 1},
        {"rangeEnabled", settings.rangeEnabled, 1},
        {"onProgramStart", settings.onProgramStart, 0},
        {"lockTimeZone", settings.lockTimeZone, 0},
        {"noLog", settings.noLog, 0},
        {"logSyncs", settings.logSyncs, 1},
        {"logChecks", settings.logChecks, 0},
        {"logErrors", settings.logErrors, 1},
        {"logServer", settings.logServer, 1},
        {"logOldTime", settings.logOldTime, 0},
        {"logResponse", settings.logResponse, 1},
        {"logCorrection", settings.logCorrection, 1},
        {"autoCheckEnabled", settings.autoCheckEnabled, 0},
        {"autoCheckEvery", settings.autoCheckEvery, 4},
        {"autoCheckUnit", settings.autoCheckUnit, 1},
        {"offsetUnit", settings.offsetUnit, 1},
        {"reserved12", settings.reserved12, 0xABABABAB},
        {"reserved20", settings.reserved20, 0xABABABAB},
        {"reserved112", settings.reserved112, 0xABABABAB},
        {"forceTimeProtocol", settings.forceTimeProtocol, 0xABABABAB},
        {"abortRequested", settings.abortRequested, 0xABABABAB},
        {"lastSyncLocal.low", settings.lastSyncLocal.low, 0xABABABAB},
    };
    for (const auto& f : fields) EXPECT_EQ(f.value, f.expected) << f.name;
    for (int i = 400; i < 420; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&settings)[i], 0xAB) << i;
    EXPECT_EQ(uint8_t(settings.tzDisplayName[0]), 0xAB);

    TimeZoneInfo zone = testZone();
    EXPECT_EQ(memcmp(&settings.savedTimeZone, &zone, sizeof zone), 0);

    // The range is built from the local wall-clock time, and only the high
    // words move: about 30.42 days back and 365 days ahead.
    EXPECT_EQ(settings.rangeLow.value(), startLocal() - (6119ull << 32));
    EXPECT_EQ(settings.rangeHigh.value(), startLocal() + (73426ull << 32));
    double back = double(startLocal() - settings.rangeLow.value()) / 1e7 / 86400;
    double ahead = double(settings.rangeHigh.value() - startLocal()) / 1e7 / 86400;
    EXPECT_NEAR(back, 30.42, 0.01);
    EXPECT_NEAR(ahead, 365.003, 0.001);
    SystemTime low = fileTimeToSystemTime(settings.rangeLow.value());
    SystemTime high = fileTimeToSystemTime(settings.rangeHigh.value());
    EXPECT_EQ((std::vector<int>{low.wYear, low.wMonth, low.wDay, low.wHour, low.wMinute, low.wSecond, low.wMilliseconds}),
              (std::vector<int>{2023, 12, 16, 1, 58, 29, 511}));
    EXPECT_EQ(
        (std::vector<int>{high.wYear, high.wMonth, high.wDay, high.wHour, high.wMinute, high.wSecond, high.wMilliseconds}),
        (std::vector<int>{2025, 1, 14, 12, 3, 46, 867}));

    // The first save creates the file: header and the record, 508 bytes.
    EXPECT_FALSE(exists("dSync.dat"));
    ASSERT_TRUE(writeSettings(dataDir));
    std::string file = readFile("dSync.dat");
    ASSERT_EQ(file.size(), 508u);
    EXPECT_EQ(file.substr(0, 8), "SYNC1400");
    EXPECT_EQ(file.substr(8), recordBytes(settings));
}

TEST_F(SettingsTest, FileVersions) {
    enum Expect { Defaults, Stored, Recentred };
    struct Case {
        const char* header;  // nullptr: no file
        bool held;           // another program has the file open
        Expect expect;
    } cases[] = {
        {nullptr, false, Defaults},   {"SYNC1200", false, Defaults}, {"SYNC1299", false, Defaults},
        {"SYNC1300", false, Recentred}, {"SYNC1301", false, Stored}, {"SYNC1400", false, Stored},
        {"SYNC1500", false, Stored},  {"SYNC1abc", false, Stored},   {"SYNC2400", false, Defaults},
        {"sYNC1400", false, Defaults},
    };
    Settings prior;
    memset(&prior, 0, sizeof prior);
    prior.reserved12 = 0x11111111;
    prior.forceTimeProtocol = 7;
    strcpy(prior.tzDisplayName, "prior");
    const Settings stored = storedRecord();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "no file");
        fileDelete(path("dSync.dat").c_str());
        if (c.header) writeFile("dSync.dat", settingsFile(c.header, stored));
        FileHandle holder = c.held ? fileOpen(path("dSync.dat").c_str(), FileOpen::ReadExisting) : InvalidFile;
        settings = prior;
        memset(tzDisplayName, 0, sizeof tzDisplayName);
        loadSettings();
        fileClose(holder);

        Settings expected = c.expect == Defaults ? defaultsOver(prior) : c.expect == Stored ? stored : recentred(stored);
        EXPECT_EQ(firstDifference(settings, expected), -1);
        if (c.expect != Defaults) {
            EXPECT_STREQ(tzDisplayName, "(UTC-05:00) Eastern Time");
        }
    }
}

// Another program has the file open as the load begins (an instance saving
// as it closes, a backup): the load waits and reads the user's file. Only a
// hold that outlasts the wait gives defaults, and those are never saved
// over the file.
TEST_F(SettingsTest, HeldFileIsWaitedForAndNeverOverwrittenWithDefaults) {
    const Settings stored = storedRecord();
    const std::string file = settingsFile("SYNC1400", stored);
    writeFile("dSync.dat", file);
    {
        FileHolder holder(path("dSync.dat"), 300);
        ASSERT_TRUE(holder.holding());
        loadSettings();
    }
    EXPECT_EQ(firstDifference(settings, stored), -1);
    EXPECT_FALSE(settingsFileUnread);

    memset(&settings, 0, sizeof settings);
    {
        FileHolder holder(path("dSync.dat"), int(FileWaitMs) + 500);
        loadSettings();
    }
    EXPECT_TRUE(settingsFileUnread);
    EXPECT_EQ(settings.syncTimeout, 15u);  // the defaults stand in meanwhile
    saveSettings();
    EXPECT_EQ(readFile("dSync.dat"), file);

    // A file that is really not there gets the defaults, and they are saved.
    fileDelete(path("dSync.dat").c_str());
    loadSettings();
    EXPECT_FALSE(settingsFileUnread);
    saveSettings();
    EXPECT_EQ(readFile("dSync.dat").size(), 508u);
}

TEST_F(SettingsTest, ShortRecordKeepsTheRest) {
    Settings prior;
    memset(&prior, 0x5A, sizeof prior);
    // In-range values where a load would otherwise clamp.
    prior.autoCheckEvery = 7;
    prior.autoCheckUnit = 2;
    prior.offsetUnit = 0;
    prior.tzDisplayName[63] = 0;
    const Settings stored = storedRecord();
    writeFile("dSync.dat", settingsFile("SYNC1400", stored, 200));
    settings = prior;
    loadSettings();

    std::string got = recordBytes(settings);
    EXPECT_EQ(got.substr(0, 200), recordBytes(stored).substr(0, 200));
    EXPECT_EQ(got.substr(200), recordBytes(prior).substr(200));
}

TEST_F(SettingsTest, ByteForByteRoundTrip) {
    // Reserved bytes, the run-time tail and the bytes after every terminator
    // come back exactly as they were read.
    const std::string original = settingsFile("SYNC1400", storedRecord());
    writeFile("dSync.dat", original);
    loadSettings();
    ASSERT_TRUE(writeSettings(dataDir));
    EXPECT_EQ(readFile("dSync.dat"), original);

    // A second folder (the service's copy), saved twice: identical files.
    std::string second = folder_ + "service/";
    ASSERT_TRUE(folderCreate(second.c_str()));
    ASSERT_TRUE(writeSettings(second.c_str()));
    ASSERT_TRUE(writeSettings(second.c_str()));
    EXPECT_EQ(readFile("service/dSync.dat"), original);
    EXPECT_FALSE(exists("dSync.tmp"));
    EXPECT_FALSE(exists("service/dSync.tmp"));
}

TEST_F(SettingsTest, DisplayNameTravelsInTheTail) {
    // Only the first 64 bytes of the display name are stored; a name that
    // long comes back ended inside those 64.
    loadSettings();
    std::string longName(100, 'N');
    strcpy(tzDisplayName, longName.c_str());
    ASSERT_TRUE(writeSettings(dataDir));
    EXPECT_EQ(readFile("dSync.dat").substr(8 + 436), std::string(64, 'N'));

    memset(tzDisplayName, 'P', sizeof tzDisplayName - 1);
    loadSettings();
    EXPECT_EQ(std::string(tzDisplayName), std::string(63, 'N'));
}

TEST_F(SettingsTest, DamagedFileIsClampedOnLoad) {
    struct Case {
        const char* name;
        uint32_t Settings::*field;
        uint32_t stored;
        uint32_t expected;
    } cases[] = {
        {"offsetAmount", &Settings::offsetAmount, 100, 99},
        {"offsetAmount", &Settings::offsetAmount, 0xFFFFFFFF, 99},
        {"offsetAmount", &Settings::offsetAmount, 99, 99},
        {"offsetAmount", &Settings::offsetAmount, 0, 0},
        {"syncTimeout", &Settings::syncTimeout, 0, 5},
        {"syncTimeout", &Settings::syncTimeout, 4, 5},
        {"syncTimeout", &Settings::syncTimeout, 5, 5},
        {"syncTimeout", &Settings::syncTimeout, 99, 99},
        {"syncTimeout", &Settings::syncTimeout, 100, 99},
        {"autoSyncEvery", &Settings::autoSyncEvery, 0, 1},
        {"autoSyncEvery", &Settings::autoSyncEvery, 1, 1},
        {"autoSyncEvery", &Settings::autoSyncEvery, 1000, 99},
        {"autoCheckEvery", &Settings::autoCheckEvery, 0, 1},
        {"autoCheckEvery", &Settings::autoCheckEvery, 0x80000000, 99},
        {"autoCheckEvery", &Settings::autoCheckEvery, 99, 99},
        // Choices outside a combo box's items fall back to the default.
        {"autoSyncUnit", &Settings::autoSyncUnit, 3, 1},
        {"autoSyncUnit", &Settings::autoSyncUnit, 2, 2},
        {"autoCheckUnit", &Settings::autoCheckUnit, 0xFFFFFFFF, 1},
        {"offsetUnit", &Settings::offsetUnit, 3, 1},
        {"offsetUnit", &Settings::offsetUnit, 0, 0},
        {"protocol", &Settings::protocol, 3, 2},
        {"protocol", &Settings::protocol, 0, 0},
        {"serverSource", &Settings::serverSource, 3, 0},
        {"serverSource", &Settings::serverSource, 2, 2},
        {"onWindowsStart", &Settings::onWindowsStart, 7, 0},
        {"onProgramStart", &Settings::onProgramStart, 3, 0},
        {"onProgramStart", &Settings::onProgramStart, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        Settings record = storedRecord();
        record.*c.field = c.stored;
        writeFile("dSync.dat", settingsFile("SYNC1400", record));
        loadSettings();
        EXPECT_EQ(settings.*c.field, c.expected);
        record.*c.field = c.expected;
        EXPECT_EQ(firstDifference(settings, record), -1);
    }

    // Texts without a terminator are ended in their last byte; nothing reads
    // past them, not even into the rest of the display-name buffer.
    Settings record = storedRecord();
    memset(record.manualA, '7', sizeof record.manualA);
    memset(record.manualB, '8', sizeof record.manualB);
    memset(record.tzDisplayName, 'Z', sizeof record.tzDisplayName);
    writeFile("dSync.dat", settingsFile("SYNC1400", record));
    memset(tzDisplayName, 'P', sizeof tzDisplayName - 1);
    loadSettings();
    EXPECT_EQ(std::string(settings.manualA), std::string(31, '7'));
    EXPECT_EQ(std::string(settings.manualB), std::string(31, '8'));
    EXPECT_EQ(std::string(settings.tzDisplayName), std::string(63, 'Z'));
    EXPECT_EQ(std::string(tzDisplayName), std::string(63, 'Z'));
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFile) {
    const std::string old = settingsFile("SYNC1400", storedRecord());
    struct Case {
        const char* name;
        void (*fault)(SettingsTest&);
        bool tempIsFolder;
    } cases[] = {
        // The disk fills after 250 of the 508 bytes.
        {"disk full half-way", [](SettingsTest&) { setNativeDiskSpace(250); }, false},
        // The temporary file cannot be made at all.
        {"temp name taken by a folder",
         [](SettingsTest& t) {
             mkdir(t.path("dSync.tmp").c_str(), 0755);
             t.writeFile("dSync.tmp/keep", "x");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("dSync.dat", old);
        loadSettings();
        settings.syncTimeout = 77;
        c.fault(*this);
        EXPECT_FALSE(writeSettings(dataDir));
        setNativeDiskSpace(-1);
        EXPECT_EQ(readFile("dSync.dat"), old);
        EXPECT_EQ(exists("dSync.tmp"), c.tempIsFolder);
        std::error_code ec;
        std::filesystem::remove_all(path("dSync.tmp"), ec);
    }

    // The settings file held open by another program beyond the wait cannot
    // be replaced; a brief hold is waited out (below).
    {
        FileHolder holder(path("dSync.dat"), int(FileWaitMs) + 500);
        EXPECT_FALSE(writeSettings(dataDir));
    }
    EXPECT_EQ(readFile("dSync.dat"), old);
    EXPECT_FALSE(exists("dSync.tmp"));
    {
        FileHolder holder(path("dSync.dat"), 300);
        ASSERT_TRUE(writeSettings(dataDir));
    }
    ASSERT_EQ(readFile("dSync.dat").substr(8), recordBytes(settings));
    writeFile("dSync.dat", old);

    // Once the fault is gone the same save goes through.
    ASSERT_TRUE(writeSettings(dataDir));
    std::string saved = readFile("dSync.dat");
    ASSERT_EQ(saved.size(), 508u);
    EXPECT_EQ(saved.substr(8), recordBytes(settings));
    EXPECT_NE(saved, old);
}

TEST_F(SettingsTest, DeployedFileBesideTheProgramUntilTheUserSavesTheirOwn) {
    // The setup's /SETTINGS= puts one file beside the program for every user.
    const std::string program = folder_ + "program/";
    ASSERT_TRUE(folderCreate(program.c_str()));
    copyText(programDir, program.c_str());
    const std::string deployed = settingsFile("SYNC1400", storedRecord());
    writeFile("program/dSync.dat", deployed);

    loadSettings();
    EXPECT_EQ(recordBytes(settings), deployed.substr(8));
    saveSettings();
    EXPECT_EQ(readFile("dSync.dat"), deployed);  // now the user's own, in the data folder
    EXPECT_EQ(readFile("program/dSync.dat"), deployed);

    // The user's own file wins over the deployed one.
    Settings mine = storedRecord();
    mine.syncTimeout = 21;
    writeFile("dSync.dat", settingsFile("SYNC1400", mine));
    loadSettings();
    EXPECT_EQ(settings.syncTimeout, 21u);
}
