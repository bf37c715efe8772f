// The native clock driver: CLOCK_REALTIME as a FILETIME, the monotonic clock
// as the tick count, and the C library's local-time rules. It never sets the
// clock: native builds only run tests, and those use the fake clock.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include "platform/clock.h"
#include "platform/time_convert.h"

namespace {
constexpr uint64_t UnixEpochFileTime = 116444736000000000ull;  // 1970-01-01 as a FILETIME

uint64_t realNow() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixEpochFileTime + uint64_t(ts.tv_sec) * TicksPerSecond + uint64_t(ts.tv_nsec) / 100;
}

bool refuseSet(const SystemTime&) { return false; }

uint32_t monotonicTicks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

uint64_t monotonicCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * TicksPerSecond + uint64_t(ts.tv_nsec) / 100;
}

void sleepFor(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Offset of local time from UTC at a given UTC instant, in seconds.
long utcOffsetAt(time_t t) {
    tm local;
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

uint64_t toLocal(uint64_t utc) {
    time_t t = time_t((int64_t(utc) - int64_t(UnixEpochFileTime)) / int64_t(TicksPerSecond));
    return uint64_t(int64_t(utc) + int64_t(utcOffsetAt(t)) * int64_t(TicksPerSecond));
}

uint64_t toUtc(uint64_t local) {
    // Windows applies the current bias; the offset at the local instant read as UTC is close enough.
    time_t t = time_t((int64_t(local) - int64_t(UnixEpochFileTime)) / int64_t(TicksPerSecond));
    return uint64_t(int64_t(local) - int64_t(utcOffsetAt(t)) * int64_t(TicksPerSecond));
}

const ClockDriver nativeClock{realNow, refuseSet, monotonicTicks, sleepFor, toLocal, toUtc, monotonicCount};

tm toTm(const SystemTime& st) {
    tm t{};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_wday = st.wDayOfWeek;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    return t;
}
}  // namespace

const ClockDriver& platformClock() { return nativeClock; }

int64_t clockIncrement() {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME, &res) != 0) return 1;
    int64_t ticks = (int64_t(res.tv_sec) * 1000000000 + res.tv_nsec + 99) / 100;
    return ticks > 0 ? ticks : 1;
}

// Native stand-ins for the Windows formats: the default time format is the
// en-US "h:mm:ss tt"; pictures use the Windows letters H, HH, h, hh, m, mm,
// s, ss, t, tt and 'quoted' literals.
void formatTime(const SystemTime& st, const char* picture, char* out, size_t size) {
    if (size == 0) return;
    if (!picture) picture = "h':'mm':'ss tt";
    std::string text;
    for (const char* p = picture; *p;) {
        char c = *p;
        if (c == '\'') {
            ++p;
            while (*p && *p != '\'') text += *p++;
            if (*p) ++p;
            continue;
        }
        int run = 1;
        while (p[run] == c) ++run;
        char buf[8];
        auto two = [&](int v, bool pad) { snprintf(buf, sizeof buf, pad ? "%02d" : "%d", v); text += buf; };
        switch (c) {
            case 'H': two(st.wHour, run > 1); break;
            case 'h': two(st.wHour % 12 == 0 ? 12 : st.wHour % 12, run > 1); break;
            case 'm': two(st.wMinute, run > 1); break;
            case 's': two(st.wSecond, run > 1); break;
            case 't': text += run > 1 ? (st.wHour < 12 ? "AM" : "PM") : (st.wHour < 12 ? "A" : "P"); break;
            default: text.append(size_t(run), c); break;
        }
        p += run;
    }
    snprintf(out, size, "%s", text.c_str());
}

void formatLongDate(const SystemTime& st, char* out, size_t size) {
    if (size == 0) return;
    tm t = toTm(st);
    char buf[128];
    if (strftime(buf, sizeof buf, "%A, %B %d, %Y", &t) == 0) buf[0] = 0;
    snprintf(out, size, "%s", buf);
}
