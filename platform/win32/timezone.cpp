// The time zone in force, straight from Windows.
#include <windows.h>
#include "platform/timezone.h"

static_assert(sizeof(TIME_ZONE_INFORMATION) == sizeof(TimeZoneInfo));

uint32_t getTimeZoneInformation(TimeZoneInfo* out) {
    // TimeZoneInfo is laid out byte for byte as TIME_ZONE_INFORMATION.
    return GetTimeZoneInformation(reinterpret_cast<TIME_ZONE_INFORMATION*>(out));
}
