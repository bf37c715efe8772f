// Where the window's clock timer ticks within the second.
//
// The timer ticks every 500 ms, and each clock's text changes once a
// second, at the first tick after its second begins. After a Check the
// server clock runs on from whole server seconds, so its seconds begin at a
// moment of their own; when the two clocks' seconds begin in different
// halves of the timer's period, every second costs two wakes with a repaint
// each where one would do. The timer is moved (never the clocks' texts,
// which still show what they read at the tick) so that both seconds begin
// in the same half: each clock still changes within 500 ms of its second's
// start, and both change in one wake.
#pragma once
#include <cstdint>

inline constexpr uint32_t ClockTickMs = 500;
inline constexpr uint32_t NoServerClock = 0xFFFFFFFF;

// localMs and serverMs: how far into its second each clock is at this tick
// (0..999; serverMs NoServerClock while no server clock runs). Returns the
// milliseconds to the next tick when the timer should move, 0 when its pace
// is right (or no pace would be better).
uint32_t clockTickDelay(uint32_t localMs, uint32_t serverMs);
