// FILETIME <-> calendar conversions against values Windows gives.
#include <gtest/gtest.h>
#include "platform/time_convert.h"

TEST(TimeConvert, KnownInstants) {
    struct Case {
        uint64_t fileTime;
        SystemTime st;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {Epoch1900, {1900, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2024-02-29 23:59:59.999, a Thursday in a leap year
        {133537247999990000ull, {2024, 2, 4, 29, 23, 59, 59, 999}},
        // 2036-02-07 06:28:15, the last second of NTP era 0
        {Epoch1900 + 4294967295ull * TicksPerSecond, {2036, 2, 4, 7, 6, 28, 15, 0}},
    };
    for (const auto& c : cases) {
        SystemTime st = fileTimeToSystemTime(c.fileTime);
        EXPECT_EQ(st.wYear, c.st.wYear) << c.fileTime;
        EXPECT_EQ(st.wMonth, c.st.wMonth) << c.fileTime;
        EXPECT_EQ(st.wDay, c.st.wDay) << c.fileTime;
        EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek) << c.fileTime;
        EXPECT_EQ(st.wHour, c.st.wHour) << c.fileTime;
        EXPECT_EQ(st.wMinute, c.st.wMinute) << c.fileTime;
        EXPECT_EQ(st.wSecond, c.st.wSecond) << c.fileTime;
        EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds) << c.fileTime;
        EXPECT_EQ(systemTimeToFileTime(c.st), c.fileTime);
    }
}

TEST(TimeConvert, RoundTripsEveryDayOverFourCenturies) {
    for (uint64_t day = 0; day < 146097 * 2; day += 1) {
        uint64_t ft = day * 864000000000ull + 12345678ull;
        ASSERT_EQ(systemTimeToFileTime(fileTimeToSystemTime(ft)), ft - 12345678ull % 10000) << day;
    }
}
