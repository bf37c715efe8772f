// The server scan's give-up rule and its result cell texts.
#include "sync/scan_rules.h"
#include "base/text.h"
#include "storage/string_table.h"

namespace {
constexpr int SlotTimeOutCell = 86, SlotFailedCell = 122;
}

bool scanGivesUp(int32_t countdownAfterStep) { return countdownAfterStep < ScanGiveUpBelow; }

void scanCellText(ScanOutcome outcome, uint32_t roundTripMs, char* out) {
    switch (outcome) {
        case ScanOutcome::Measured:
            out[0] = 0;
            appendNumber(out, roundTripMs);
            break;
        case ScanOutcome::Failed: copyText(out, slot(SlotFailedCell)); break;
        case ScanOutcome::TimedOut: copyText(out, slot(SlotTimeOutCell)); break;
    }
}
