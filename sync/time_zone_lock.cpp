// The time-zone lock and refresh, and the bias and transition texts of the
// Time Zone dialog.
#include "sync/time_zone_lock.h"
#include <cstring>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/time_convert.h"
#include "platform/timezone.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/sync_context.h"

std::atomic<uint32_t> currentPhase{0};

namespace {
const char* const ProgramTitle = "Zentick 1.4";

constexpr int SlotNone = 103, SlotHours = 185, SlotMinutes = 186, SlotHour = 188, SlotMinute = 189,
              SlotZoneRestored = 173;

// A settings save on the UI thread copies the record word by word while a
// refresh may run on the status thread: the zone is written the same way.
constexpr size_t ZoneWords = sizeof(TimeZoneInfo) / 4;
static_assert(sizeof(TimeZoneInfo) % 4 == 0 && alignof(TimeZoneInfo) >= 4);

uint32_t* savedZoneWords() { return reinterpret_cast<uint32_t*>(&settings.savedTimeZone); }

// The display name is read by the settings save (its first 64 bytes) and by
// the dialog while a refresh may write it.
void storeDisplayName(const char* text) {
    size_t n = strnlen(text, sizeof tzDisplayName - 1);
    for (size_t i = 0; i < sizeof tzDisplayName; ++i)
        std::atomic_ref<char>(tzDisplayName[i]).store(i < n ? text[i] : 0, std::memory_order_relaxed);
}

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned monthLength(unsigned year, unsigned month) {
    static const unsigned char days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

unsigned weekdayOf(SystemTime day) { return fileTimeToSystemTime(systemTimeToFileTime(day)).wDayOfWeek; }
}  // namespace

TimeZoneInfo loadSavedTimeZone() {
    uint32_t words[ZoneWords];
    for (size_t i = 0; i < ZoneWords; ++i)
        words[i] = std::atomic_ref<uint32_t>(savedZoneWords()[i]).load(std::memory_order_relaxed);
    TimeZoneInfo zone;
    memcpy(&zone, words, sizeof zone);
    return zone;
}

void storeSavedTimeZone(const TimeZoneInfo& zone) {
    uint32_t words[ZoneWords];
    memcpy(words, &zone, sizeof words);
    for (size_t i = 0; i < ZoneWords; ++i)
        std::atomic_ref<uint32_t>(savedZoneWords()[i]).store(words[i], std::memory_order_relaxed);
}

void loadDisplayName(char out[600]) {
    for (size_t i = 0; i < sizeof tzDisplayName; ++i)
        out[i] = std::atomic_ref<char>(tzDisplayName[i]).load(std::memory_order_relaxed);
    out[sizeof tzDisplayName - 1] = 0;
}

void restoreTimeZone() {
    TimeZoneInfo current;
    // Without a zone to compare there is nothing to undo.
    if (getTimeZoneInformation(&current) == TimeZoneIdInvalid) return;
    TimeZoneInfo saved = loadSavedTimeZone();
    // Only the bias counts: a zone of the same offset under another name stays.
    if (current.Bias == saved.Bias) return;
    if (!setTimeZoneInformation(saved)) return;
    broadcastSettingChange();
    if (load(settings.logSyncs) && !load(settings.noLog)) appendLog(slot(SlotZoneRestored));
}

void refreshTimeZone(Window w) {
    if (load(settings.lockTimeZone)) restoreTimeZone();

    TimeZoneInfo zone;
    uint32_t result = getTimeZoneInformation(&zone);
    if (result == TimeZoneIdInvalid) return;
    storeSavedTimeZone(zone);

    // Only daylight time in force counts as the daylight phase: a zone
    // without daylight time reports "unknown" and is on standard time.
    bool standard = result != TimeZoneIdDaylight;
    currentPhase.store(standard ? 0 : 1);
    char name[TextSize];
    zoneNameToAnsi(standard ? zone.StandardName : zone.DaylightName, name, sizeof name);
    if (!serviceMode.load()) {
        char title[TextSize];
        copyText(title, ProgramTitle);
        appendText(title, " - ");
        appendText(title, name);
        setWindowTitle(w, title);
    }

    // The zone's key in the registry is its standard name. A zone without a
    // display name there is shown by that name, never by the previous zone's.
    char key[TextSize], display[TextSize];
    zoneNameToAnsi(zone.StandardName, key, sizeof key);
    if (!readTimeZoneDisplay(key, display, sizeof display)) copyText(display, key);
    storeDisplayName(display);
}

void formatBias(int64_t minutes, char* out) {
    if (minutes == 0) {
        copyText(out, slot(SlotNone));
        return;
    }
    copyText(out, minutes < 0 ? "- " : "+ ");
    uint64_t size = minutes < 0 ? uint64_t(0) - uint64_t(minutes) : uint64_t(minutes);
    uint64_t hours = size / 60, rest = size % 60;
    if (hours != 0) {
        appendNumber(out, int64_t(hours));
        appendText(out, slot(hours == 1 ? SlotHour : SlotHours));
    }
    if (rest != 0) {
        // The blank comes even without hours before it: "+  30 Mns".
        appendText(out, " ");
        appendNumber(out, int64_t(rest));
        appendText(out, slot(rest == 1 ? SlotMinute : SlotMinutes));
    }
}

bool transitionDate(const SystemTime& rule, const SystemTime& today, SystemTime* date) {
    if (rule.wMonth == 0 || rule.wMonth > 12) return false;
    // A time of day that no clock shows cannot be formatted either.
    if (rule.wHour > 23 || rule.wMinute > 59 || rule.wSecond > 59 || rule.wMilliseconds > 999) return false;
    SystemTime d{};
    d.wMonth = rule.wMonth;
    d.wHour = rule.wHour;
    d.wMinute = rule.wMinute;
    d.wSecond = rule.wSecond;
    d.wMilliseconds = rule.wMilliseconds;
    if (rule.wYear != 0) {
        // The calendar range of a FILETIME, so the weekday can be found.
        if (rule.wYear < 1601 || rule.wYear > 30827) return false;
        if (rule.wDay < 1 || rule.wDay > monthLength(rule.wYear, rule.wMonth)) return false;
        d.wYear = rule.wYear;
        d.wDay = rule.wDay;
        d.wDayOfWeek = uint16_t(weekdayOf(d));
    } else {
        if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return false;
        // A month earlier in the year than today's has gone: next year's counts.
        // Today's month is this year's, even after its transition day.
        d.wYear = uint16_t(today.wYear + (rule.wMonth < today.wMonth ? 1 : 0));
        unsigned first = rule.wDay == 5 ? monthLength(d.wYear, d.wMonth) - 6 : (rule.wDay - 1u) * 7 + 1;
        d.wDay = uint16_t(first);
        unsigned weekday = weekdayOf(d);
        // Seven days hold every weekday, so the search ends within a week
        // whatever the record says.
        for (int step = 0; step < 7 && weekday != rule.wDayOfWeek; ++step) {
            ++d.wDay;
            weekday = (weekday + 1) % 7;
        }
        d.wDayOfWeek = uint16_t(weekday);
    }
    *date = d;
    return true;
}

bool formatTransition(const SystemTime& rule, char* out) {
    SystemTime date;
    if (!transitionDate(rule, localTime(), &date)) {
        copyText(out, slot(SlotNone));
        return false;
    }
    char timeText[TextSize], dateText[TextSize];
    formatTime(date, nullptr, timeText, sizeof timeText);
    formatShortDate(date, dateText, sizeof dateText);
    copyText(out, timeText);
    appendText(out, " ");
    appendText(out, dateText);
    return true;
}
