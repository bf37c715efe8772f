// Where the window's clock timer ticks within the second.
//
// Each clock's text changes once a second. After a Check the server clock
// runs on from whole server seconds, so its seconds begin at a moment of
// their own. The timer ticks once a second, just after the later of the two
// clocks' seconds has begun (the two beginnings lie within half a second of
// each other one way round): both texts change in that one wake, read as
// they stand at the tick. A timer on a blind half-second pace would wake
// twice a second, and, with the clocks' seconds beginning in different
// halves of it, repaint in both wakes.
#pragma once
#include <cstdint>

inline constexpr uint32_t ClockTickMs = 1000;
// How long after the later beginning the tick comes: more than the steps of
// the tick count and the clocks (15.625 ms on Windows), so that a tick is
// never taken for one before it.
inline constexpr uint32_t ClockTickMarginMs = 40;
// A tick this close to its place stays where it is.
inline constexpr uint32_t ClockTickToleranceMs = 20;
inline constexpr uint32_t NoServerClock = 0xFFFFFFFF;

// localMs and serverMs: how far into its second each clock is at this tick
// (0..999; serverMs NoServerClock while no server clock runs). Returns the
// milliseconds to the next tick when the timer is out of place (the next
// tick then comes at the right moment, never more than a second away), 0
// while it is in place.
uint32_t clockTickDelay(uint32_t localMs, uint32_t serverMs);
