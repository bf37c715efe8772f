// The program's time values: FILETIME counts (100 ns since 1601, UTC unless a
// name says local) and SYSTEMTIME-shaped calendar fields, in both builds.
#pragma once
#include <cstdint>

// Byte-for-byte the Windows SYSTEMTIME.
struct SystemTime {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// A FILETIME as Windows stores it: low word first. Used inside stored records,
// where a 64-bit field would not be naturally aligned.
struct FileTimeWords {
    uint32_t low;
    uint32_t high;
    uint64_t value() const { return (uint64_t(high) << 32) | low; }
    void set(uint64_t v) { low = uint32_t(v); high = uint32_t(v >> 32); }
};
static_assert(sizeof(FileTimeWords) == 8);

// Byte-for-byte the Windows TIME_ZONE_INFORMATION (names are UTF-16 units).
struct TimeZoneInfo {
    int32_t Bias;
    uint16_t StandardName[32];
    SystemTime StandardDate;
    int32_t StandardBias;
    uint16_t DaylightName[32];
    SystemTime DaylightDate;
    int32_t DaylightBias;
};
static_assert(sizeof(TimeZoneInfo) == 172);

// 1900-01-01 00:00:00 UTC, where both time protocols count from.
inline constexpr uint64_t Epoch1900 = 0x014F373BFDE04000ull;
inline constexpr uint64_t TicksPerSecond = 10000000ull;
