// The native time zone: a fixed record, UTC unless a test sets another, so
// nothing depends on the zone of the machine the tests run on.
#include "platform/timezone.h"
#include <mutex>

namespace {
std::mutex zoneMutex;

TimeZoneInfo utcZone() {
    TimeZoneInfo z{};
    const char* name = "Coordinated Universal Time";
    for (int i = 0; name[i] && i < 31; ++i) z.StandardName[i] = uint16_t(name[i]);
    return z;
}

TimeZoneInfo zone = utcZone();
uint32_t zoneResult = TimeZoneIdUnknown;
}  // namespace

uint32_t getTimeZoneInformation(TimeZoneInfo* out) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    if (zoneResult != TimeZoneIdInvalid) *out = zone;
    return zoneResult;
}

void setNativeTimeZone(const TimeZoneInfo& z, uint32_t result) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    zone = z;
    zoneResult = result;
}
