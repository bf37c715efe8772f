// The History window's chart rules: each span's range and its time ticks,
// the offset axis and its unit, where readings land, and the drift texts.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "platform/time_convert.h"
#include "storage/string_table.h"
#include "ui/history_chart.h"

namespace {
uint64_t local(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0) {
    return systemTimeToFileTime(SystemTime{y, mo, 0, d, h, mi, 0, 0});
}
constexpr uint64_t Hour = 36000000000ull, Day = 24 * Hour;

struct TickCase {
    const char* name;
    HistorySpan span;
    uint64_t oldest, newest;
    size_t count;
    uint64_t first, step;  // step 0: not evenly spaced (months)
    TickLabel firstLabel;
};
}  // namespace

TEST(HistoryChart, TicksForEachSpan) {
    ASSERT_TRUE(loadDefaultStrings());
    const uint64_t newest = local(2027, 1, 2, 20, 26);  // a Saturday
    TickCase cases[] = {
        // A day: every 3 hours from midnight; midnight shows the date.
        {"day", HistorySpan::Day, 0, newest, 8, local(2027, 1, 1, 21), 3 * Hour, TickLabel::Time},
        // A week: every day at midnight.
        {"week", HistorySpan::Week, 0, newest, 7, local(2026, 12, 27), Day, TickLabel::Day},
        // 30 days: every week, on Mondays.
        {"month", HistorySpan::Month, 0, newest, 4, local(2027, 1, 2) - 5 * Day - 21 * Day, 7 * Day, TickLabel::Day},
        // All of two years: on the first of every quarter.
        {"all, two years", HistorySpan::All, local(2025, 2, 10), newest, 8, local(2025, 4, 1), 0, TickLabel::Month},
        // All of under an hour: every 10 minutes (an hour at least is shown).
        {"all, minutes", HistorySpan::All, newest - Hour / 6, newest, 6, local(2027, 1, 2, 19, 30), Hour / 6,
         TickLabel::Time},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimeRange r = spanRange(c.span, c.oldest ? c.oldest : newest, c.newest);
        // The newest reading inside, with a small margin after it.
        EXPECT_GT(r.to, newest);
        EXPECT_LE(r.to - newest, (r.to - r.from) / 40);
        std::vector<TimeTick> ticks = timeTicks(r, 8);
        ASSERT_EQ(ticks.size(), c.count);
        EXPECT_EQ(ticks[0].at, c.first);
        EXPECT_EQ(ticks[0].label, c.firstLabel);
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i].at, r.from);
            EXPECT_LE(ticks[i].at, r.to);
            if (c.step && i) {
                EXPECT_EQ(ticks[i].at - ticks[i - 1].at, c.step);
            }
        }
    }
    // The day span's midnight tick names the day; the quarters start in April.
    std::vector<TimeTick> day = timeTicks(spanRange(HistorySpan::Day, newest, newest), 8);
    EXPECT_EQ(day[1].at, local(2027, 1, 2));
    EXPECT_EQ(day[1].label, TickLabel::Day);
    EXPECT_EQ(day[2].label, TickLabel::Time);
    std::vector<TimeTick> all = timeTicks(spanRange(HistorySpan::All, local(2025, 2, 10), newest), 8);
    EXPECT_EQ(all[1].at, local(2025, 7, 1));
    EXPECT_EQ(all[3].at, local(2026, 1, 1));
    // Ten years: whole years, every other.
    std::vector<TimeTick> decade = timeTicks(spanRange(HistorySpan::All, local(2017, 5, 1), newest), 8);
    ASSERT_FALSE(decade.empty());
    EXPECT_EQ(decade[0].at, local(2018, 1, 1));
    EXPECT_EQ(decade[0].label, TickLabel::Year);
    EXPECT_EQ(decade[1].at, local(2020, 1, 1));
}

TEST(HistoryChart, OffsetAxisTable) {
    struct Case {
        double low, high;
        double axisLow, axisHigh, step;
        const char* unit;
        int decimals;
    } cases[] = {
        {0.1, 0.3, 0, 0.3, 0.05, "ms", 0},           // zero stays inside
        {-0.0000042, 0.0000131, -0.000005, 0.000015, 0.000005, "\xB5s", 0},
        {-2.5, 1.2, -3, 2, 1, "s", 0},
        {0.0012, 0.0015, 0, 0.0015, 0.0005, "ms", 1},
        {-40, -12, -40, 0, 10, "s", 0},
        {0, 0, 0, 0.000001, 0.0000002, "\xB5s", 1},   // nothing but zeros
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " .. " << c.high);
        OffsetAxis a = offsetAxis(c.low, c.high, 8);
        EXPECT_NEAR(a.low, c.axisLow, 1e-12);
        EXPECT_NEAR(a.high, c.axisHigh, 1e-12);
        EXPECT_NEAR(a.step, c.step, 1e-12);
        EXPECT_STREQ(a.unitName, c.unit);
        EXPECT_EQ(a.decimals, c.decimals);
        EXPECT_LE(a.low, std::min(0.0, c.low));
        EXPECT_GE(a.high, std::max(0.0, c.high));
        EXPECT_LE((a.high - a.low) / a.step, 8.0 + 1e-9);
    }
    OffsetAxis ms = offsetAxis(0.0012, 0.0015, 8);
    EXPECT_EQ(offsetLabel(0.0014, ms), "1.4");  // the reading, in the axis' unit
    EXPECT_EQ(offsetLabel(-1e-12, ms), "0.0");
    EXPECT_EQ(offsetLabel(-2, offsetAxis(-2.5, 1.2, 8)), "-2");
}

TEST(HistoryChart, ReadingsLandWhereTheirValuesSay) {
    OffsetAxis a = offsetAxis(-0.1, 0.3, 8);  // -0.1 .. 0.3 in steps of 0.05
    EXPECT_EQ(chartY(a.high, a, 10, 400), 10);
    EXPECT_EQ(chartY(a.low, a, 10, 400), 410);
    EXPECT_EQ(chartY(0, a, 10, 400), 310);
    EXPECT_EQ(chartY(0.2, a, 10, 400), 110);
    TimeRange r{local(2027, 1, 1), local(2027, 1, 2)};
    EXPECT_EQ(chartX(r.from, r, 50, 480), 50);
    EXPECT_EQ(chartX(r.to, r, 50, 480), 530);
    EXPECT_EQ(chartX(local(2027, 1, 1, 6), r, 50, 480), 170);
}

TEST(HistoryChart, DriftTexts) {
    ASSERT_TRUE(loadDefaultStrings());
    char out[600];
    Drift gains{true, 12.25, 0.4, 48, 86400};
    driftText(gains, out);
    EXPECT_STREQ(out, "Drift: the clock gains 1.06 s a day (12.25 \xB1 0.40 ppm)");
    driftTip(gains, out);
    EXPECT_STREQ(out, "Drift +1.06 s a day");
    Drift loses{true, -3.5, 0.02, 48, 86400};
    driftText(loses, out);
    EXPECT_STREQ(out, "Drift: the clock loses 302 ms a day (-3.50 \xB1 0.02 ppm)");
    Drift unknown{false, 30, 9, 3, 3600};
    driftText(unknown, out);
    EXPECT_STREQ(out, "Drift not known yet: it needs 5 readings over 6 h");
    driftTip(unknown, out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(offsetText(-0.01234), "-12.3 ms");
    EXPECT_EQ(offsetText(0.0000042), "4.20 \xB5s");
    EXPECT_EQ(offsetText(3600), "3600 s");
}

TEST(HistoryChart, DriftOfTheHistoryTakesOutItsCorrections) {
    // A clock 10 ppm slow, corrected every 12 hours, read every hour.
    std::vector<HistoryReading> readings;
    double applied = 0;
    for (int i = 0; i < 48; ++i) {
        HistoryReading r;
        r.when = local(2027, 1, 1) + uint64_t(i) * Hour;
        r.protocol = "SNTP";
        r.hasOffset = true;
        double offset = 10e-6 * i * 3600 - applied;
        r.offset = int64_t(std::llround(offset * 1e7));
        if (i % 12 == 11) {
            r.action = ReadingAction::Corrected;
            r.correction = r.offset;
            applied += offset;
        }
        readings.push_back(r);
    }
    Drift d = historyDrift(readings);
    EXPECT_TRUE(d.known);
    EXPECT_NEAR(d.ratePpm, -10, 0.01);
}
