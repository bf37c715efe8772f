#include "sync/clock_phase.h"

#include <algorithm>

namespace {
// Below this distance from each second's start no place of the ticks keeps
// both changes in one wake through the timer's and the clocks' own steps.
constexpr int32_t MinMarginMs = 20;
}  // namespace

uint32_t clockTickDelay(uint32_t localMs, uint32_t serverMs) {
    const int32_t second = 1000, half = int32_t(ClockTickMs);
    int32_t local = int32_t(localMs % 1000);
    // Where the server clock's second begins, counted in the local clock's
    // second: that many ms after the local clock's.
    int32_t apart = serverMs == NoServerClock ? 0 : ((local - int32_t(serverMs % 1000)) % second + second) % second;
    // The two starts lie within one stretch of at most half a second; the
    // ticks go as far from both ends of it as they can: the same margin
    // after the later start and before the earlier one comes round again.
    int32_t later = apart <= half ? apart : second;
    int32_t stretch = apart <= half ? apart : second - apart;
    int32_t margin = (half - stretch) / 2;
    if (margin < MinMarginMs) return 0;
    int32_t target = (later + margin) % half;
    // How late this tick is against the place (early: below zero).
    int32_t late = ((local % half - target) % half + half) % half;
    if (late > half / 2) late -= half;
    int32_t tolerance = std::clamp(margin / 2, 16, 60);
    if (late >= -tolerance && late <= tolerance) return 0;
    return uint32_t(half - late);
}
