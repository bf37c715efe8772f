// Days-from-civil arithmetic (proleptic Gregorian calendar) for FILETIME values.
#include "platform/time_convert.h"

namespace {
// Days since 1601-01-01 for a civil date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 584694;  // 584694: days from 0000-03-01 to 1601-01-01
}
}  // namespace

SystemTime fileTimeToSystemTime(uint64_t ft) {
    uint64_t totalMs = ft / 10000;
    int64_t days = int64_t(totalMs / 86400000ull);
    uint32_t msOfDay = uint32_t(totalMs % 86400000ull);
    SystemTime st{};
    st.wDayOfWeek = uint16_t((days + 1) % 7);  // 1601-01-01 was a Monday
    int64_t z = days + 584694;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    st.wYear = uint16_t(int64_t(yoe) + era * 400 + (m <= 2));
    st.wMonth = uint16_t(m);
    st.wDay = uint16_t(d);
    st.wHour = uint16_t(msOfDay / 3600000);
    st.wMinute = uint16_t(msOfDay / 60000 % 60);
    st.wSecond = uint16_t(msOfDay / 1000 % 60);
    st.wMilliseconds = uint16_t(msOfDay % 1000);
    return st;
}

uint64_t systemTimeToFileTime(const SystemTime& st) {
    int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay);
    uint64_t ms = uint64_t(days) * 86400000ull + st.wHour * 3600000ull + st.wMinute * 60000ull +
                  st.wSecond * 1000ull + st.wMilliseconds;
    return ms * 10000ull;
}
