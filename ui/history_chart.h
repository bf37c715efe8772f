// The History window's chart as plain values: the range a span shows, the
// ticks of its local-time axis, the offset axis with its unit, where a
// reading lands, and the drift and reading texts. No window is needed, so
// the tests compute what the window draws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "storage/history.h"
#include "sync/drift.h"

enum class HistorySpan { Day, Week, Month, All };

// Local FILETIMEs, from <= to.
struct TimeRange {
    uint64_t from, to;
};
// Day, Week and Month end at the newest reading and reach back 1, 7 or 30
// days; All reaches back to the oldest, and at least an hour. The open ends
// get a margin of a fiftieth of the span.
TimeRange spanRange(HistorySpan span, uint64_t oldestLocal, uint64_t newestLocal);

// What a tick's label shows: the time of day, the date, the month, the year.
enum class TickLabel { Time, Day, Month, Year };
struct TimeTick {
    uint64_t at;  // local FILETIME
    TickLabel label;
};
// Ticks on whole local steps (minutes and hours from midnight, days at
// midnight, weeks on Mondays, months and years on their first day): the
// finest step that gives at most maxTicks within the range. A time-of-day
// tick at midnight shows the date.
std::vector<TimeTick> timeTicks(TimeRange range, int maxTicks);

// The offset axis: zero always inside, ends and step on 1, 2 or 5 of a
// power of ten, the unit that suits the larger end.
struct OffsetAxis {
    double low, high, step;  // seconds
    double unit;             // 1e-6, 1e-3 or 1
    const char* unitName;    // "\xB5s", "ms", "s"
    int decimals;            // in labels, in the unit
};
OffsetAxis offsetAxis(double lowSeconds, double highSeconds, int maxTicks);
// A tick's value in the axis' unit, e.g. "-2.5".
std::string offsetLabel(double seconds, const OffsetAxis& axis);

// Where a time or an offset lands in a plot of left/top and width/height
// pixels; later times to the right, larger offsets higher up.
int chartX(uint64_t localTime, TimeRange range, int left, int width);
int chartY(double seconds, const OffsetAxis& axis, int top, int height);

// The readings' drift, fitted from their offsets and corrections.
Drift historyDrift(const std::vector<HistoryReading>& readings);
// "Drift: the clock gains 1.06 s a day (12.3 \xB1 0.4 ppm)", or why it is
// not known yet. At most 599 characters.
void driftText(const Drift& drift, char* out);
// For the tray tip: "Drift +1.06 s a day", nothing when not known.
void driftTip(const Drift& drift, char* out);
// An amount of seconds in the unit that suits it, e.g. "-12.35 ms".
std::string offsetText(double seconds);
