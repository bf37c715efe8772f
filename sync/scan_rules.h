// The server scan's fixed rules: when it gives up on a server that does not
// answer, and what a result cell of its list says.
#pragma once
#include <cstdint>

// Once a second the scan takes this much off the query's time-out count
// (which the query starts at syncTimeout x 10) ...
inline constexpr int32_t ScanTickStep = 7;
// ... and gives up once the count is below this.
inline constexpr int32_t ScanGiveUpBelow = 10;

// The count after a tick's step: true when the scan gives up on the query.
// A count that starts below the window (a time-out of 0) gives up at the
// first tick instead of wrapping round.
bool scanGivesUp(int32_t countdownAfterStep);

enum class ScanOutcome { Measured, Failed, TimedOut };

// The cell text of one measurement into out (600 bytes): the response time
// in milliseconds, slot 122 when the query failed, slot 86 "Time out" when
// the scan gave up waiting.
void scanCellText(ScanOutcome outcome, uint32_t roundTripMs, char* out);
