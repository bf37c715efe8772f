// The Windows clock driver: the system clock as a FILETIME (the precise
// reading where Windows has it), SetSystemTime, the tick count, and the
// locale's time and date formats.
#include <windows.h>
#include <cstring>
#include "platform/clock.h"

namespace {
using PreciseReader = VOID(WINAPI*)(LPFILETIME);

// GetSystemTimePreciseAsFileTime exists from Windows 8 on; looked up at run
// time so that the program still starts on older systems.
PreciseReader preciseReader() {
    static const PreciseReader reader = [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        FARPROC p = kernel ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
        return reinterpret_cast<PreciseReader>(reinterpret_cast<void*>(p));
    }();
    return reader;
}

uint64_t toValue(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME toFileTime(uint64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

SYSTEMTIME toWindows(const SystemTime& st) {
    static_assert(sizeof(SYSTEMTIME) == sizeof(SystemTime));
    SYSTEMTIME w;
    memcpy(&w, &st, sizeof w);
    return w;
}

uint64_t readNow() {
    FILETIME ft;
    if (PreciseReader precise = preciseReader()) precise(&ft);
    else GetSystemTimeAsFileTime(&ft);
    return toValue(ft);
}

bool setNow(const SystemTime& st) {
    SYSTEMTIME w = toWindows(st);
    return SetSystemTime(&w) != 0;
}

uint32_t ticks() { return GetTickCount(); }

void sleepFor(uint32_t ms) { Sleep(ms); }

// The performance counter in 100 ns: it runs on whoever sets the clock.
uint64_t monotonicCount() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? uint64_t(f.QuadPart) : 0;
    }();
    LARGE_INTEGER c;
    if (frequency == 0 || !QueryPerformanceCounter(&c)) return GetTickCount64() * 10000;
    uint64_t count = uint64_t(c.QuadPart);
    return count / frequency * 10000000 + count % frequency * 10000000 / frequency;
}

uint64_t toLocal(uint64_t utc) {
    FILETIME in = toFileTime(utc), out;
    return FileTimeToLocalFileTime(&in, &out) ? toValue(out) : utc;
}

uint64_t toUtc(uint64_t local) {
    FILETIME in = toFileTime(local), out;
    return LocalFileTimeToFileTime(&in, &out) ? toValue(out) : local;
}

const ClockDriver windowsClock{readNow, setNow, ticks, sleepFor, toLocal, toUtc, monotonicCount};
}  // namespace

const ClockDriver& platformClock() { return windowsClock; }

int64_t clockIncrement() {
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = TRUE;
    if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) return 156250;
    return int64_t(increment);
}

void formatTime(const SystemTime& st, const char* picture, char* out, size_t size) {
    if (size == 0) return;
    SYSTEMTIME w = toWindows(st);
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &w, picture, out, int(size)) == 0) out[0] = 0;
}

void formatLongDate(const SystemTime& st, char* out, size_t size) {
    if (size == 0) return;
    SYSTEMTIME w = toWindows(st);
    if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &w, nullptr, out, int(size)) == 0) out[0] = 0;
}
