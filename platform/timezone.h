// Reading the time zone in force (GetTimeZoneInformation). Natively the zone is
// a fixed record that tests can replace.
#pragma once
#include <cstdint>
#include "platform/time_types.h"

// GetTimeZoneInformation's results.
inline constexpr uint32_t TimeZoneIdUnknown = 0, TimeZoneIdStandard = 1, TimeZoneIdDaylight = 2,
                          TimeZoneIdInvalid = 0xFFFFFFFFu;

// Fills out with the zone in force and returns one of the ids above; on
// TimeZoneIdInvalid out may be left as it was.
uint32_t getTimeZoneInformation(TimeZoneInfo* out);

#ifndef _WIN32
// Native builds: the zone that getTimeZoneInformation reports from now on
// (UTC, "Coordinated Universal Time", TimeZoneIdUnknown until set).
void setNativeTimeZone(const TimeZoneInfo& zone, uint32_t result);
#endif
