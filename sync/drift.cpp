// The drift fit: the offsets with the corrections before them added back
// (the clock as it would have run untouched), then the median of the slopes
// between every pair of readings, which one wild reading cannot move, with
// the rank interval of those slopes as its uncertainty.
#include "sync/drift.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double TicksPerSecond = 1e7;
// Beyond this many readings, neighbours are merged into their medians first,
// so the pairs stay few enough to sort quickly.
constexpr size_t MaxFitPoints = 400;
constexpr double Z95 = 1.959964;

struct Point {
    double t;       // seconds before the newest reading (negative)
    double offset;  // with the corrections before it added back
};

double medianOf(std::vector<double>& v) {
    size_t n = v.size(), mid = n / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    double upper = v[mid];
    if (n % 2) return upper;
    double lower = *std::max_element(v.begin(), v.begin() + mid);
    return (lower + upper) / 2;
}

std::vector<Point> mergeNeighbours(const std::vector<Point>& points) {
    std::vector<Point> merged;
    size_t n = points.size();
    std::vector<double> ts, offsets;
    for (size_t k = 0; k < MaxFitPoints; ++k) {
        size_t from = k * n / MaxFitPoints, to = (k + 1) * n / MaxFitPoints;
        if (from == to) continue;
        ts.clear();
        offsets.clear();
        for (size_t i = from; i < to; ++i) {
            ts.push_back(points[i].t);
            offsets.push_back(points[i].offset);
        }
        merged.push_back({medianOf(ts), medianOf(offsets)});
    }
    return merged;
}
}  // namespace

Drift fitDrift(const DriftEvent* events, size_t count) {
    Drift d;
    uint64_t newest = 0;
    size_t fine = 0;
    for (size_t i = 0; i < count; ++i)
        if (events[i].hasOffset) newest = std::max(newest, events[i].when);
    const double windowStart = -DriftWindowDays * 86400;

    // The corrections made so far, summed in the order they happened.
    std::vector<Point> finePoints, allPoints;
    double corrected = 0;
    for (size_t i = 0; i < count; ++i) {
        const DriftEvent& e = events[i];
        double t = (double(e.when) - double(newest)) / TicksPerSecond;
        if (e.hasOffset && t >= windowStart && std::isfinite(e.offsetSeconds)) {
            Point p{t, e.offsetSeconds + corrected};
            allPoints.push_back(p);
            if (!e.coarse) {
                finePoints.push_back(p);
                ++fine;
            }
        }
        if (std::isfinite(e.correctionSeconds)) corrected += e.correctionSeconds;
    }
    std::vector<Point>& points = fine >= size_t(DriftMinReadings) ? finePoints : allPoints;
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.t < b.t; });
    d.readings = int(points.size());
    if (points.size() < 2) return d;
    d.spanSeconds = points.back().t - points.front().t;

    std::vector<Point> fitted = points.size() > MaxFitPoints ? mergeNeighbours(points) : points;
    std::vector<double> slopes;
    size_t n = fitted.size();
    slopes.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            double dt = fitted[j].t - fitted[i].t;
            if (dt > 0) slopes.push_back((fitted[j].offset - fitted[i].offset) / dt);
        }
    if (slopes.empty()) return d;

    // The offset grows as the clock falls behind: its slope is minus the rate.
    std::vector<double>& sorted = slopes;
    std::sort(sorted.begin(), sorted.end());
    size_t m = sorted.size();
    double slope = m % 2 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
    d.ratePpm = -slope * 1e6;

    // The slopes ranked (m - C) / 2 and (m + C) / 2 bound the 95 % interval,
    // C from the variance of Kendall's statistic for n points.
    double c = Z95 * std::sqrt(double(n) * double(n - 1) * double(2 * n + 5) / 18);
    double lowRank = std::max(0.0, std::floor((double(m) - c) / 2)), highRank = std::ceil((double(m) + c) / 2);
    size_t lo = std::min(size_t(lowRank), m - 1), hi = std::min(size_t(highRank), m - 1);
    d.uncertaintyPpm = (sorted[hi] - sorted[lo]) / 2 / Z95 * 1e6;

    d.known = d.readings >= DriftMinReadings && d.spanSeconds >= DriftMinSpanHours * 3600 &&
              d.uncertaintyPpm <= DriftMaxUncertaintyPpm;
    return d;
}
