// The clock, as a small driver table: the platform's real clock by default, a
// fake one in tests (tests/support/fake_clock.h). Every reading and setting of
// the system clock in the program goes through these functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/time_types.h"

struct ClockDriver {
    uint64_t (*now)();                        // UTC FILETIME (GetSystemTime(Precise)AsFileTime)
    bool (*setSystemTime)(const SystemTime&); // UTC fields; false when refused
    uint32_t (*tickCount)();                  // GetTickCount
    void (*sleep)(uint32_t ms);
    uint64_t (*toLocal)(uint64_t utc);        // FileTimeToLocalFileTime
    uint64_t (*toUtc)(uint64_t local);        // LocalFileTimeToFileTime
    uint64_t (*monotonic)();                  // 100 ns of a count that no setting of the clock moves
};

// The platform's own driver, and the one in force (tests install theirs).
const ClockDriver& platformClock();
void installClock(const ClockDriver* driver);  // nullptr: back to the platform's
const ClockDriver& clockDriver();

inline uint64_t clockNow() { return clockDriver().now(); }
inline bool clockSet(const SystemTime& st) { return clockDriver().setSystemTime(st); }
inline uint32_t tickCount() { return clockDriver().tickCount(); }
inline void sleepMs(uint32_t ms) { clockDriver().sleep(ms); }
inline uint64_t monotonicNow() { return clockDriver().monotonic(); }
uint64_t localNow();                 // local FILETIME of now
SystemTime localTime();              // GetLocalTime
SystemTime systemTime();             // GetSystemTime
uint64_t fileTimeToLocal(uint64_t utc);
// The real clock's step in 100 ns (at least 1): the smallest change of the
// platform's clock seen in a short look at the first call, or, where that
// look sees none (a clock that moves only at its tick), the system's tick
// increment (GetSystemTimeAdjustment; clock_getres natively). Not the
// installed driver's: a fake clock has no step of its own.
int64_t clockStep();
// The system's tick increment, in 100 ns; per platform.
int64_t clockIncrement();

// The locale's formatting (GetTimeFormatA / GetDateFormatA with the user's
// default locale). picture nullptr is the locale's default time format.
// Each writes a zero-terminated text of at most size - 1 bytes.
void formatTime(const SystemTime& st, const char* picture, char* out, size_t size);
void formatLongDate(const SystemTime& st, char* out, size_t size);
