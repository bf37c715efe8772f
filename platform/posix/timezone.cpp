// The native time zone: a fixed record, UTC unless a test sets another, so
// nothing depends on the zone of the machine the tests run on. Setting the
// zone, the registry's display names, broadcasts and titles are recorded.
#include "platform/timezone.h"
#include <cstdio>
#include <map>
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

bool refuse = false;
int sets = 0;
TimeZoneInfo lastSetZone{};
int broadcasts = 0;
std::map<std::string, std::string> displays;
std::map<Window, std::string> titles;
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

bool setTimeZoneInformation(const TimeZoneInfo& z) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    ++sets;
    lastSetZone = z;
    if (refuse) return false;
    zone = z;
    // A zone without daylight time reads back as "unknown", as on Windows;
    // otherwise the phase stays as it was (standard after a failed read).
    if (z.DaylightDate.wMonth == 0) zoneResult = TimeZoneIdUnknown;
    else if (zoneResult != TimeZoneIdDaylight) zoneResult = TimeZoneIdStandard;
    return true;
}

void broadcastSettingChange() {
    std::lock_guard<std::mutex> lock(zoneMutex);
    ++broadcasts;
}

void zoneNameToAnsi(const uint16_t* name, char* out, size_t size) {
    if (size == 0) return;
    // Latin-1 maps onto the first 256 code points; the rest has no byte here.
    size_t n = 0;
    for (size_t i = 0; i < 32 && name[i] && n + 1 < size; ++i) out[n++] = name[i] < 0x100 ? char(name[i]) : '?';
    out[n] = 0;
}

bool readTimeZoneDisplay(const char* key, char* out, size_t size) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    auto it = displays.find(key);
    if (it == displays.end() || it->second.size() + 1 > size) return false;
    snprintf(out, size, "%s", it->second.c_str());
    return true;
}

void setWindowTitle(Window w, const char* text) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(zoneMutex);
    titles[w] = text;
}

// The en-US short date, as GetDateFormatA gives it there.
void formatShortDate(const SystemTime& st, char* out, size_t size) {
    if (size == 0) return;
    snprintf(out, size, "%u/%u/%u", unsigned(st.wMonth), unsigned(st.wDay), unsigned(st.wYear));
}

namespace native_timezone {
void refuseSets(bool r) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    refuse = r;
}
int setCalls() {
    std::lock_guard<std::mutex> lock(zoneMutex);
    return sets;
}
TimeZoneInfo lastSet() {
    std::lock_guard<std::mutex> lock(zoneMutex);
    return lastSetZone;
}
int settingChangeBroadcasts() {
    std::lock_guard<std::mutex> lock(zoneMutex);
    return broadcasts;
}
void setDisplay(const char* key, const std::string& display) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    displays[key] = display;
}
std::string windowTitle(Window w) {
    std::lock_guard<std::mutex> lock(zoneMutex);
    auto it = titles.find(w);
    return it == titles.end() ? std::string() : it->second;
}
void reset() {
    std::lock_guard<std::mutex> lock(zoneMutex);
    zone = utcZone();
    zoneResult = TimeZoneIdUnknown;
    refuse = false;
    sets = 0;
    lastSetZone = TimeZoneInfo{};
    broadcasts = 0;
    displays.clear();
    titles.clear();
}
}  // namespace native_timezone
