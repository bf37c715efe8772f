// The time-zone lock: puts a saved time zone back when the computer's zone
// has changed, names the zone in force in the main window's title, and turns
// biases and transition rules into the texts the Time Zone dialog shows.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/time_types.h"
#include "platform/window.h"

// 0 while standard time is in force, 1 otherwise (daylight time, or a zone
// that has none); set by each refresh that could read the zone.
extern std::atomic<uint32_t> currentPhase;

// With the lock on, restores a zone whose bias was changed; then makes the
// zone in force the saved one, shows its name in w's title (not in the
// service) and reads its display name into tzDisplayName. Called at start-up,
// before every sync run and when the Time Zone dialog opens.
void refreshTimeZone(Window w);
// The lock itself: when the bias in force differs from the saved zone's, sets
// the saved zone, announces it and logs "Time Zone Restored". A refused set
// changes, shows and logs nothing.
void restoreTimeZone();

// "None" for 0, otherwise the sign, hours and minutes in the strings' units,
// e.g. "+ 9 Hrs 30 Mns". out holds at least 600 bytes.
void formatBias(int64_t minutes, char* out);

// The date a transition rule falls on, seen on the local date today: an
// absolute rule's own date, or a relative rule's n-th (5: last) weekday of
// its month in today's year (next year once its month has gone). The time
// fields are the rule's; the day of week is filled in. False when the rule
// has no transition (month 0) or its fields are out of range.
bool transitionDate(const SystemTime& rule, const SystemTime& today, SystemTime* date);
// The rule's time and short date in the user's locale, "2:00:00 AM 3/14/2021",
// seen from the local date now. Returns whether the rule has a transition; when
// it has none, or its fields are out of range, the text is "None".
bool formatTransition(const SystemTime& rule, char* out);

// Word by word copies of Settings' savedTimeZone, safe against a refresh on
// another thread.
TimeZoneInfo loadSavedTimeZone();
void storeSavedTimeZone(const TimeZoneInfo& zone);
// A copy of tzDisplayName (600 bytes), read the same way.
void loadDisplayName(char out[600]);
