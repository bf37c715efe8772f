// Reading the time zone in force (GetTimeZoneInformation). Natively the zone is
// a fixed record that tests can replace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "platform/time_types.h"
#include "platform/window.h"

// GetTimeZoneInformation's results.
inline constexpr uint32_t TimeZoneIdUnknown = 0, TimeZoneIdStandard = 1, TimeZoneIdDaylight = 2,
                          TimeZoneIdInvalid = 0xFFFFFFFFu;

// Fills out with the zone in force and returns one of the ids above; on
// TimeZoneIdInvalid out may be left as it was.
uint32_t getTimeZoneInformation(TimeZoneInfo* out);

// What the time-zone lock and the Time Zone dialog need besides reading the zone.

// Makes zone the computer's time zone (SetTimeZoneInformation, with the
// time-zone privilege enabled where Windows has one). False when refused.
bool setTimeZoneInformation(const TimeZoneInfo& zone);
// Tells every top-level window that the zone changed (WM_WININICHANGE, both
// parameters 0, to HWND_BROADCAST); a hung window does not hold us up.
void broadcastSettingChange();
// A zone name of up to 32 UTF-16 units (zero-terminated, or ending with the
// field) in the ANSI code page; out is always zero-terminated within size.
void zoneNameToAnsi(const uint16_t* name, char* out, size_t size);
// The "Display" value of a zone: HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time
// Zones\" followed by key, opened for reading only. False when the key or value
// is missing or does not fit in size bytes; out is then left as it was.
bool readTimeZoneDisplay(const char* key, char* out, size_t size);
// SetWindowTextA: a top-level window's title. A null Window changes nothing.
void setWindowTitle(Window w, const char* text);
// GetDateFormatA with the user's default locale and DATE_SHORTDATE; a date
// that cannot be formatted gives "".
void formatShortDate(const SystemTime& st, char* out, size_t size);

#ifndef _WIN32
// Native builds: the zone that getTimeZoneInformation reports from now on
// (UTC, "Coordinated Universal Time", TimeZoneIdUnknown until set).
void setNativeTimeZone(const TimeZoneInfo& zone, uint32_t result);

// The rest of the native time-zone system as tests steer it. At start (and
// after reset) setTimeZoneInformation is accepted, the registry holds no
// display names and nothing has been broadcast or titled.
namespace native_timezone {
// An accepted setTimeZoneInformation becomes the zone in force; a refused one
// changes nothing. Every call is counted either way.
void refuseSets(bool refuse);
int setCalls();
TimeZoneInfo lastSet();
int settingChangeBroadcasts();
void setDisplay(const char* key, const std::string& display);  // the "Display" value of a zone key
std::string windowTitle(Window w);                               // "" when never set
void reset();                                                    // also the zone: back to UTC
}  // namespace native_timezone
#endif
