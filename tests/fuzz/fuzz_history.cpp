// Fuzz target for the history file's reader: the input is a whole
// dHistory.csv. Every reading read must write back to a line that reads as
// the same reading, with no line break in it, and the drift fitted to them
// must stay finite.
#include <cmath>
#include "fuzz_support.h"
#include "storage/history.h"
#include "sync/drift.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<HistoryReading> readings;
    parseHistoryText(reinterpret_cast<const char*>(data), size, &readings);
    std::vector<DriftEvent> events;
    for (const HistoryReading& r : readings) {
        std::string line = formatHistoryLine(r);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        HistoryReading back;
        FUZZ_CHECK(parseHistoryLine(line.data(), line.size(), &back));
        FUZZ_CHECK(formatHistoryLine(back) == line);
        FUZZ_CHECK(back.when == r.when && back.action == r.action && back.hasOffset == r.hasOffset);
        DriftEvent e;
        e.when = r.when;
        e.hasOffset = r.hasOffset;
        e.offsetSeconds = double(r.offset) / 1e7;
        e.correctionSeconds = double(r.correction) / 1e7;
        e.coarse = r.coarse();
        events.push_back(e);
    }
    Drift d = fitDrift(events.data(), events.size());
    FUZZ_CHECK(std::isfinite(d.ratePpm) && std::isfinite(d.uncertaintyPpm) && d.uncertaintyPpm >= 0);
    return 0;
}
