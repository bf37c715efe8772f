#include "sync/clock_phase.h"

uint32_t clockTickDelay(uint32_t localMs, uint32_t serverMs) {
    const int32_t second = 1000, half = second / 2;
    int32_t local = int32_t(localMs % 1000);
    // Where the server clock's second begins, counted in the local clock's
    // second: that many ms after the local clock's.
    int32_t apart = serverMs == NoServerClock ? 0 : ((local - int32_t(serverMs % 1000)) % second + second) % second;
    // The later of the two beginnings, within half a second of the other.
    int32_t later = apart <= half ? apart : 0;
    int32_t place = (later + int32_t(ClockTickMarginMs)) % second;
    int32_t wait = ((place - local) % second + second) % second;
    const int32_t tolerance = int32_t(ClockTickToleranceMs);
    if (wait <= tolerance || wait >= second - tolerance) return 0;
    return uint32_t(wait);
}
