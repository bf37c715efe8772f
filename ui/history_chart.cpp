// The History window's axes, ticks, placements and texts, as plain functions.
#include "ui/history_chart.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "base/text.h"
#include "platform/time_convert.h"
#include "storage/string_table.h"

namespace {
constexpr int SlotGains = 304, SlotLoses = 305, SlotADay = 306, SlotPpm = 307, SlotNotKnown = 308,
              SlotDriftTip = 313;
constexpr uint64_t Second = TicksPerSecond, Minute = 60 * Second, Hour = 60 * Minute, Day = 24 * Hour;

// The steps of the time axis, finest first; months and years are counted
// in calendar months.
struct Step {
    uint64_t ticks;  // 0 for calendar months
    int months;
    TickLabel label;
};
const Step Steps[] = {
    {Minute, 0, TickLabel::Time},      {2 * Minute, 0, TickLabel::Time}, {5 * Minute, 0, TickLabel::Time},
    {10 * Minute, 0, TickLabel::Time}, {15 * Minute, 0, TickLabel::Time}, {30 * Minute, 0, TickLabel::Time},
    {Hour, 0, TickLabel::Time},        {2 * Hour, 0, TickLabel::Time},   {3 * Hour, 0, TickLabel::Time},
    {6 * Hour, 0, TickLabel::Time},    {12 * Hour, 0, TickLabel::Time},  {Day, 0, TickLabel::Day},
    {2 * Day, 0, TickLabel::Day},      {7 * Day, 0, TickLabel::Day},     {0, 1, TickLabel::Month},
    {0, 2, TickLabel::Month},          {0, 3, TickLabel::Month},         {0, 6, TickLabel::Month},
    {0, 12, TickLabel::Year},          {0, 24, TickLabel::Year},         {0, 60, TickLabel::Year},
    {0, 120, TickLabel::Year},         {0, 600, TickLabel::Year},
};

uint64_t monthStart(int year, int month) {  // month 0-based, may exceed 11
    year += month / 12;
    month %= 12;
    return systemTimeToFileTime(SystemTime{uint16_t(year), uint16_t(month + 1), 0, 1, 0, 0, 0, 0});
}

std::vector<TimeTick> ticksOf(const Step& s, TimeRange r) {
    std::vector<TimeTick> ticks;
    if (s.ticks) {
        // Local FILETIMEs count from a local midnight that was a Monday.
        for (uint64_t t = (r.from + s.ticks - 1) / s.ticks * s.ticks; t <= r.to; t += s.ticks) {
            TickLabel label = s.label == TickLabel::Time && t % Day == 0 ? TickLabel::Day : s.label;
            ticks.push_back({t, label});
        }
        return ticks;
    }
    SystemTime st = fileTimeToSystemTime(r.from);
    int year = st.wYear, month = st.wMonth - 1;
    if (monthStart(year, month) < r.from) ++month;
    // Whole multiples of the step from January (of year 0 for years).
    int index = year * 12 + month;
    index = (index + s.months - 1) / s.months * s.months;
    for (;; index += s.months) {
        uint64_t t = monthStart(index / 12, index % 12);
        if (t > r.to) break;
        ticks.push_back({t, s.label});
    }
    return ticks;
}

void appendFixed(char* out, double value, int decimals) {
    char number[64];
    snprintf(number, sizeof number, "%.*f", decimals, value);
    appendText(out, number);
}

double niceStep(double raw) {
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw * (1 - 1e-9)) return m * power;
    return 10 * power;
}
}  // namespace

TimeRange spanRange(HistorySpan span, uint64_t oldestLocal, uint64_t newestLocal) {
    uint64_t back = span == HistorySpan::Day ? Day : span == HistorySpan::Week ? 7 * Day : 30 * Day;
    bool all = span == HistorySpan::All;
    if (all) back = std::max<uint64_t>(newestLocal - std::min(oldestLocal, newestLocal), Hour);
    // A margin of a fiftieth on the open sides, so no point sits half outside the plot.
    uint64_t margin = back / 50;
    uint64_t from = newestLocal > back ? newestLocal - back : 0;
    if (all) from = from > margin ? from - margin : 0;
    return {from, newestLocal + margin};
}

std::vector<TimeTick> timeTicks(TimeRange range, int maxTicks) {
    for (const Step& s : Steps) {
        // A cheap bound first: most steps are far too fine for the range.
        uint64_t approx = s.ticks ? s.ticks : uint64_t(s.months) * 28 * Day;
        if ((range.to - range.from) / approx > uint64_t(maxTicks) + 1) continue;
        std::vector<TimeTick> ticks = ticksOf(s, range);
        if (int(ticks.size()) <= maxTicks) return ticks;
    }
    return {};
}

OffsetAxis offsetAxis(double lowSeconds, double highSeconds, int maxTicks) {
    double low = std::min(0.0, lowSeconds), high = std::max(0.0, highSeconds);
    if (high - low < 1e-6) high = low + 1e-6;  // a flat history still gets a scale
    OffsetAxis a{};
    a.step = niceStep((high - low) / std::max(1, maxTicks - 1));
    a.low = std::floor(low / a.step + 1e-9) * a.step;
    a.high = std::ceil(high / a.step - 1e-9) * a.step;
    double larger = std::max(std::fabs(a.low), std::fabs(a.high));
    if (larger < 1e-3) {
        a.unit = 1e-6;
        a.unitName = "\xB5s";
    } else if (larger < 1) {
        a.unit = 1e-3;
        a.unitName = "ms";
    } else {
        a.unit = 1;
        a.unitName = "s";
    }
    double inUnit = a.step / a.unit;
    a.decimals = inUnit >= 1 ? 0 : int(std::ceil(-std::log10(inUnit) - 1e-9));
    return a;
}

std::string offsetLabel(double seconds, const OffsetAxis& axis) {
    char out[64];
    double v = seconds / axis.unit;
    if (std::fabs(v) < axis.step / axis.unit / 2) v = 0;  // no "-0"
    snprintf(out, sizeof out, "%.*f", axis.decimals, v);
    return out;
}

int chartX(uint64_t localTime, TimeRange range, int left, int width) {
    if (range.to <= range.from) return left + width;
    double f = (double(localTime) - double(range.from)) / double(range.to - range.from);
    return left + int(std::lround(f * width));
}

int chartY(double seconds, const OffsetAxis& axis, int top, int height) {
    double f = (axis.high - seconds) / (axis.high - axis.low);
    return top + int(std::lround(f * height));
}

Drift historyDrift(const std::vector<HistoryReading>& readings) {
    std::vector<DriftEvent> events;
    events.reserve(readings.size());
    for (const HistoryReading& r : readings) {
        DriftEvent e;
        e.when = r.when;
        e.hasOffset = r.hasOffset;
        e.offsetSeconds = double(r.offset) / double(TicksPerSecond);
        if (r.action == ReadingAction::Corrected) e.correctionSeconds = double(r.correction) / double(TicksPerSecond);
        e.coarse = r.coarse();
        events.push_back(e);
    }
    return fitDrift(events.data(), events.size());
}

void driftText(const Drift& d, char* out) {
    if (!d.known) {
        copyText(out, slot(SlotNotKnown));
        return;
    }
    copyText(out, slot(d.ratePpm >= 0 ? SlotGains : SlotLoses));
    appendText(out, offsetText(std::fabs(d.ratePpm) * DriftSecondsPerDayPerPpm).c_str());
    appendText(out, slot(SlotADay));
    appendText(out, " (");
    appendFixed(out, d.ratePpm, 2);
    appendText(out, " \xB1 ");
    appendFixed(out, d.uncertaintyPpm, 2);
    appendText(out, slot(SlotPpm));
    appendText(out, ")");
}

void driftTip(const Drift& d, char* out) {
    out[0] = 0;
    if (!d.known) return;
    copyText(out, slot(SlotDriftTip));
    appendText(out, d.ratePpm >= 0 ? "+" : "-");
    appendText(out, offsetText(std::fabs(d.ratePpm) * DriftSecondsPerDayPerPpm).c_str());
    appendText(out, slot(SlotADay));
}

std::string offsetText(double seconds) {
    double m = std::fabs(seconds);
    const char* unit = m < 1e-3 ? "\xB5s" : m < 1 ? "ms" : "s";
    double scaled = seconds / (m < 1e-3 ? 1e-6 : m < 1 ? 1e-3 : 1);
    char out[64];
    // Three significant figures at least, whatever the unit.
    double a = std::fabs(scaled);
    snprintf(out, sizeof out, "%.*f %s", a >= 100 ? 0 : a >= 10 ? 1 : 2, scaled, unit);
    return out;
}
