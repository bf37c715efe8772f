// The time-zone lock and the Time Zone dialog's texts: bias and transition
// texts, the refresh of the saved zone, the title and the display name, and
// the restore of a locked zone against the faked time-zone system.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include "platform/files.h"
#include "platform/timezone.h"
#include "storage/settings.h"
#include "storage/string_table.h"
#include "sync/sync_context.h"
#include "sync/time_zone_lock.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/storage_fixture.h"

namespace {
const SystemTime NoRule{};

// A local date seen as today.
constexpr SystemTime day(uint16_t year, uint16_t month, uint16_t weekday, uint16_t dayOfMonth) {
    return SystemTime{year, month, weekday, dayOfMonth, 12, 0, 0, 0};
}

// A zone record as GetTimeZoneInformation gives it.
TimeZoneInfo zone(int32_t bias, const char* standardName, const char* daylightName, SystemTime standardDate = NoRule,
                  SystemTime daylightDate = NoRule, int32_t daylightBias = 0) {
    TimeZoneInfo z{};
    z.Bias = bias;
    for (int i = 0; standardName[i] && i < 31; ++i) z.StandardName[i] = uint8_t(standardName[i]);
    for (int i = 0; daylightName[i] && i < 31; ++i) z.DaylightName[i] = uint8_t(daylightName[i]);
    z.StandardDate = standardDate;
    z.DaylightDate = daylightDate;
    z.DaylightBias = daylightBias;
    return z;
}

// Relative rules: year 0, month, weekday, occurrence (5 = last), time.
constexpr SystemTime rule(uint16_t month, uint16_t weekday, uint16_t occurrence, uint16_t hour = 2) {
    return SystemTime{0, month, weekday, occurrence, hour, 0, 0, 0};
}

const TimeZoneInfo Berlin = zone(-60, "W. Europe Standard Time", "W. Europe Daylight Time", rule(10, 0, 5, 3),
                                 rule(3, 0, 5), -60);
const TimeZoneInfo Prague = zone(-60, "Central Europe Standard Time", "Central Europe Daylight Time",
                                 rule(10, 0, 5, 3), rule(3, 0, 5), -60);
const TimeZoneInfo NewYork = zone(300, "Eastern Standard Time", "Eastern Daylight Time", rule(11, 0, 1),
                                  rule(3, 0, 2), -60);
const TimeZoneInfo Kolkata = zone(-330, "India Standard Time", "India Daylight Time");

bool sameZone(const TimeZoneInfo& a, const TimeZoneInfo& b) { return memcmp(&a, &b, sizeof a) == 0; }

std::string dateText(const SystemTime& d) {
    char buf[40];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %u", d.wYear, d.wMonth, d.wDay, d.wDayOfWeek);
    return buf;
}

std::string biasText(int64_t minutes) {
    char out[600];
    formatBias(minutes, out);
    return out;
}
}  // namespace

class TimeZoneTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(loadDefaultStrings()); }
};

TEST_F(TimeZoneTexts, ZoneOffsetsShowNegatedAndBiasesAsStored) {
    struct Case {
        int64_t minutes;
        const char* text;
    } cases[] = {
        // The dialog's zone offset: minus the Bias.
        {600, "+ 10 Hrs"},       {-300, "- 5 Hrs"}, {570, "+ 9 Hrs 30 Mns"}, {60, "+ 1 Hr"},
        {61, "+ 1 Hr 1 Mn"},     {0, "None"},       {30, "+  30 Mns"},
        // Standard and daylight biases as stored.
        {-60, "- 1 Hr"},         {1, "+  1 Mn"},    {-121, "- 2 Hrs 1 Mn"},  {-59, "-  59 Mns"},
        // A damaged record's bias: the negated smallest 32-bit value still reads right.
        {2147483648LL, "+ 35791394 Hrs 8 Mns"},
    };
    for (const auto& c : cases) EXPECT_EQ(biasText(c.minutes), c.text) << c.minutes;
}

TEST(TransitionDate, RulesSeenOnADay) {
    struct Case {
        SystemTime rule;
        SystemTime today;
        const char* date;  // year-month-day weekday
    } cases[] = {
        // The second Sunday of March, seen in January 2021: the first Sunday is the 7th.
        {rule(3, 0, 2), day(2021, 1, 5, 15), "2021-03-14 0"},
        // The last Thursday of February in a leap year.
        {rule(2, 4, 5), day(2024, 1, 3, 10), "2024-02-29 4"},
        // The last Tuesday of February 2023, the month's last day.
        {rule(2, 2, 5), day(2023, 2, 3, 1), "2023-02-28 2"},
        // Century years: 2100 has no 29 February, 2000 has one.
        {rule(2, 1, 5), day(2100, 1, 5, 1), "2100-02-22 1"},
        {rule(2, 2, 5), day(2000, 1, 6, 1), "2000-02-29 2"},
        // Seen in June, a March rule falls next year; in March, this year even after its day.
        {rule(3, 0, 2), day(2021, 6, 2, 15), "2022-03-13 0"},
        {rule(3, 0, 2), day(2021, 3, 6, 20), "2021-03-14 0"},
        // The common rules: last Sunday of March and October, first Sunday of November.
        {rule(3, 0, 5), day(2021, 1, 5, 15), "2021-03-28 0"},
        {rule(10, 0, 5, 3), day(2021, 1, 5, 15), "2021-10-31 0"},
        {rule(11, 0, 1), day(2021, 1, 5, 15), "2021-11-07 0"},
        // February 2021 starts on a Monday: its first Sunday takes all six steps.
        {rule(2, 0, 1), day(2021, 1, 5, 15), "2021-02-07 0"},
        // December seen in December, January seen in December.
        {rule(12, 1, 1), day(2021, 12, 5, 31), "2021-12-06 1"},
        {rule(1, 1, 1), day(2021, 12, 5, 31), "2022-01-03 1"},
        // An absolute rule: its own date, whatever today is; the weekday is filled in.
        {{2022, 5, 0, 17, 3, 0, 0, 0}, day(2030, 9, 1, 1), "2022-05-17 2"},
        {{2024, 2, 6, 29, 0, 0, 0, 0}, day(2021, 1, 5, 15), "2024-02-29 4"},
    };
    for (const auto& c : cases) {
        SystemTime d{};
        ASSERT_TRUE(transitionDate(c.rule, c.today, &d)) << c.date;
        EXPECT_EQ(dateText(d), c.date);
        EXPECT_EQ(d.wHour, c.rule.wHour);
    }
}

TEST(TransitionDate, NoTransitionOrDamagedRule) {
    const SystemTime today = day(2021, 1, 5, 15);
    const SystemTime cases[] = {
        NoRule,
        rule(0, 0, 2),                // month 0 whatever else the rule says
        rule(13, 0, 2),               // no such month
        rule(3, 0, 0),                // occurrences run from 1 to 5
        rule(3, 0, 6),
        rule(3, 7, 2),                // weekdays run from 0 to 6
        rule(3, 0xFFFF, 5),
        rule(3, 0, 2, 24),            // times of day that cannot be formatted
        {0, 3, 0, 2, 2, 60, 0, 0},
        {0, 3, 0, 2, 2, 0, 60, 0},
        {0, 3, 0, 2, 2, 0, 0, 1000},
        {2021, 2, 0, 29, 2, 0, 0, 0}, // absolute dates that do not exist
        {2021, 4, 0, 31, 2, 0, 0, 0},
        {2021, 4, 0, 0, 2, 0, 0, 0},
        {1500, 4, 0, 1, 2, 0, 0, 0},  // before FILETIMEs begin
    };
    for (const auto& c : cases) {
        SystemTime d{};
        EXPECT_FALSE(transitionDate(c, today, &d)) << c.wYear << "-" << c.wMonth << " " << c.wDayOfWeek << "/"
                                                   << c.wDay << " " << c.wHour << ":" << c.wMinute;
    }
}

TEST_F(TimeZoneTexts, TransitionTextSeenFromToday) {
    FakeClock clock(utcFileTime(2021, 1, 15, 12), 60);
    struct Case {
        SystemTime rule;
        bool transition;
        const char* text;
    } cases[] = {
        {rule(3, 0, 2), true, "2:00:00 AM 3/14/2021"},
        {{0, 10, 0, 5, 15, 30, 45, 0}, true, "3:30:45 PM 10/31/2021"},
        {{2022, 5, 0, 17, 3, 0, 0, 0}, true, "3:00:00 AM 5/17/2022"},
        {NoRule, false, "None"},
        {rule(3, 9, 2), false, "None"},
    };
    for (const auto& c : cases) {
        char out[600];
        EXPECT_EQ(formatTransition(c.rule, out), c.transition) << c.text;
        EXPECT_STREQ(out, c.text);
    }
}

// The refresh and the lock against the faked time-zone system, with a log
// in a folder of its own.
class TimeZoneLock : public StorageFolder {
protected:
    static constexpr Window MainWindow = 0x4711;

    void SetUp() override {
        StorageFolder::SetUp();
        ASSERT_TRUE(loadDefaultStrings());
        clock_ = std::make_unique<FakeClock>(utcFileTime(2021, 1, 15, 12), 60);
        priorSettings_ = settings;
        memcpy(priorName_, tzDisplayName, sizeof priorName_);
        native_timezone::reset();
        serviceMode.store(0);
        currentPhase.store(0);
        settings.logSyncs = 1;
        settings.noLog = 0;
        settings.lockTimeZone = 1;
        memset(tzDisplayName, 0, sizeof tzDisplayName);
    }
    void TearDown() override {
        native_timezone::reset();
        serviceMode.store(0);
        settings = priorSettings_;
        memcpy(tzDisplayName, priorName_, sizeof priorName_);
        clock_.reset();
        StorageFolder::TearDown();
    }

    // The zone was saved as saved; then the computer changed to current.
    void zones(const TimeZoneInfo& saved, const TimeZoneInfo& current, uint32_t result = TimeZoneIdStandard) {
        settings.savedTimeZone = saved;
        setNativeTimeZone(current, result);
    }
    TimeZoneInfo zoneInForce() {
        TimeZoneInfo z{};
        getTimeZoneInformation(&z);
        return z;
    }
    bool restoreLogged() { return readFile("dLog.txt").find(" : Time Zone Restored\r\n") != std::string::npos; }

    std::unique_ptr<FakeClock> clock_;
    Settings priorSettings_;
    char priorName_[600];
};

TEST_F(TimeZoneLock, LockedZoneOfAnotherBiasIsSetBack) {
    struct Case {
        uint32_t logSyncs, noLog;
        bool logged;
    } cases[] = {{1, 0, true}, {0, 0, false}, {1, 1, false}, {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "logSyncs " << c.logSyncs << " noLog " << c.noLog);
        native_timezone::reset();
        fileDelete(path("dLog.txt").c_str());
        settings.logSyncs = c.logSyncs;
        settings.noLog = c.noLog;
        zones(Berlin, NewYork);

        refreshTimeZone(MainWindow);

        EXPECT_EQ(native_timezone::setCalls(), 1);
        EXPECT_TRUE(sameZone(native_timezone::lastSet(), Berlin));
        EXPECT_TRUE(sameZone(zoneInForce(), Berlin));
        EXPECT_EQ(native_timezone::settingChangeBroadcasts(), 1);
        EXPECT_EQ(restoreLogged(), c.logged);
        // The refresh that follows reads the restored zone back.
        EXPECT_TRUE(sameZone(settings.savedTimeZone, Berlin));
        EXPECT_EQ(native_timezone::windowTitle(MainWindow), "Zentick 1.4 - W. Europe Standard Time");
    }
}

TEST_F(TimeZoneLock, ChangesTheLockKeepsBecomeTheSavedZone) {
    struct Case {
        const char* what;
        uint32_t lock;
        TimeZoneInfo saved, current;
        bool refused;
        int setCalls;
    } cases[] = {
        {"same bias under another name", 1, Berlin, Prague, false, 0},
        // Only the bias is compared: other rules and names of the same bias stay.
        {"same bias, other rules", 1, Berlin, zone(-60, "W. Europe Standard Time", "", NoRule, NoRule), false, 0},
        {"set refused", 1, Berlin, NewYork, true, 1},
        {"lock off", 0, Berlin, NewYork, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        native_timezone::reset();
        native_timezone::refuseSets(c.refused);
        settings.lockTimeZone = c.lock;
        zones(c.saved, c.current);

        refreshTimeZone(MainWindow);

        EXPECT_EQ(native_timezone::setCalls(), c.setCalls);
        EXPECT_TRUE(sameZone(zoneInForce(), c.current));
        EXPECT_TRUE(sameZone(settings.savedTimeZone, c.current));
        EXPECT_EQ(native_timezone::settingChangeBroadcasts(), 0);
        EXPECT_FALSE(exists("dLog.txt"));
    }
}

TEST_F(TimeZoneLock, PhaseTitleAndDisplayName) {
    native_timezone::setDisplay("W. Europe Standard Time", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna");
    native_timezone::setDisplay("India Standard Time", "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi");
    struct Case {
        TimeZoneInfo zone;
        uint32_t result, phase;
        const char* title;
        const char* display;
    } cases[] = {
        {Berlin, TimeZoneIdStandard, 0, "Zentick 1.4 - W. Europe Standard Time",
         "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
        {Berlin, TimeZoneIdDaylight, 1, "Zentick 1.4 - W. Europe Daylight Time",
         "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
        // A zone without daylight time is on standard time.
        {Kolkata, TimeZoneIdUnknown, 0, "Zentick 1.4 - India Standard Time",
         "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
        // No display name in the registry: the zone's own name, not the last zone's.
        {NewYork, TimeZoneIdStandard, 0, "Zentick 1.4 - Eastern Standard Time", "Eastern Standard Time"},
    };
    settings.lockTimeZone = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        setNativeTimeZone(c.zone, c.result);
        currentPhase.store(7);
        refreshTimeZone(MainWindow);
        EXPECT_EQ(currentPhase.load(), c.phase);
        EXPECT_EQ(native_timezone::windowTitle(MainWindow), c.title);
        EXPECT_STREQ(tzDisplayName, c.display);
        // The stored record's share of the name is filled by the settings save.
        EXPECT_TRUE(sameZone(settings.savedTimeZone, c.zone));
    }
}

TEST_F(TimeZoneLock, ServiceAndUnreadableZone) {
    native_timezone::setDisplay("Eastern Standard Time", "(UTC-05:00) Eastern Time (US & Canada)");

    // The service has no title to set, but keeps the zone and its name.
    serviceMode.store(1);
    zones(Berlin, NewYork);
    settings.lockTimeZone = 0;
    refreshTimeZone(MainWindow);
    EXPECT_EQ(native_timezone::windowTitle(MainWindow), "");
    EXPECT_TRUE(sameZone(settings.savedTimeZone, NewYork));
    EXPECT_STREQ(tzDisplayName, "(UTC-05:00) Eastern Time (US & Canada)");

    // A zone that cannot be read changes nothing, and the lock has nothing to compare.
    serviceMode.store(0);
    settings.lockTimeZone = 1;
    zones(Berlin, NewYork, TimeZoneIdInvalid);
    currentPhase.store(1);
    refreshTimeZone(MainWindow);
    EXPECT_EQ(native_timezone::setCalls(), 0);
    EXPECT_TRUE(sameZone(settings.savedTimeZone, Berlin));
    EXPECT_EQ(currentPhase.load(), 1u);
    EXPECT_EQ(native_timezone::windowTitle(MainWindow), "");
    EXPECT_STREQ(tzDisplayName, "(UTC-05:00) Eastern Time (US & Canada)");
}

TEST_F(TimeZoneLock, DisplayNamesUpTo599Characters) {
    std::string longName(700, 'x');
    native_timezone::setDisplay("Long Standard Time", std::string(599, 'L'));
    native_timezone::setDisplay("Too Long Standard Time", longName);
    settings.lockTimeZone = 0;

    setNativeTimeZone(zone(0, "Long Standard Time", ""), TimeZoneIdStandard);
    refreshTimeZone(MainWindow);
    EXPECT_EQ(std::string(tzDisplayName), std::string(599, 'L'));

    // A value that does not fit in 600 bytes is not read at all.
    setNativeTimeZone(zone(0, "Too Long Standard Time", ""), TimeZoneIdStandard);
    refreshTimeZone(MainWindow);
    EXPECT_STREQ(tzDisplayName, "Too Long Standard Time");
}

// A refresh on the status thread (the service's runs) meets a settings save:
// the zone and the display name are written so that the save's word-by-word
// copy stays well defined (this test matters most under ThreadSanitizer).
TEST_F(TimeZoneLock, RefreshWhileSettingsAreSaved) {
    native_timezone::setDisplay("W. Europe Standard Time", "(UTC+01:00) Amsterdam, Berlin");
    native_timezone::setDisplay("Eastern Standard Time", "(UTC-05:00) Eastern Time (US & Canada)");
    settings.lockTimeZone = 0;
    std::thread refresher([] {
        for (int i = 0; i < 200; ++i) {
            setNativeTimeZone(i % 2 ? Berlin : NewYork, TimeZoneIdStandard);
            refreshTimeZone(MainWindow);
        }
    });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(writeSettings(folder_.c_str()));
    refresher.join();
    EXPECT_EQ(readFile("dSync.dat").size(), size_t(SettingsFileSize));
    EXPECT_TRUE(sameZone(settings.savedTimeZone, Berlin));
    EXPECT_STREQ(tzDisplayName, "(UTC+01:00) Amsterdam, Berlin");
}
