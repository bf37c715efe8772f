// The server scan's give-up rule, tick by tick against the time-out, and the
// texts of its result cells.
#include <gtest/gtest.h>
#include <string>
#include "base/text.h"
#include "storage/string_table.h"
#include "sync/scan_rules.h"

namespace {
// Ticks until the scan gives up on a query that never ends, the count
// starting where the query starts it; -1 if it never does within 1000.
int ticksToGiveUp(uint32_t syncTimeout, bool* wentNegative) {
    int32_t count = int32_t(syncTimeout * 10);
    *wentNegative = false;
    for (int tick = 1; tick <= 1000; ++tick) {
        count -= ScanTickStep;
        if (scanGivesUp(count)) return tick;
        if (count < 0) *wentNegative = true;
    }
    return -1;
}

struct GiveUpCase {
    uint32_t syncTimeout;
    int ticks;
};
class ScanGiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(ScanGiveUp, AfterTheTicksTheTimeOutAllows) {
    bool negative;
    EXPECT_EQ(ticksToGiveUp(GetParam().syncTimeout, &negative), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanGiveUp,
                         ::testing::Values(GiveUpCase{15, 21}, GiveUpCase{5, 6}, GiveUpCase{99, 141},
                                           GiveUpCase{1, 1},
                                           // A count that starts below the window gives up at once.
                                           GiveUpCase{0, 1}));

// Every time-out the settings allow: ceil((10 t - 9) / 7) ticks, and the count
// reaches the window before it could go below zero.
TEST(ScanGiveUpRange, IsTheCeilingOfTheCountOverTheStepForEveryTimeOut) {
    for (uint32_t t = 1; t <= 99; ++t) {
        bool negative;
        int expected = int((10 * t - 9 + 6) / 7);
        EXPECT_EQ(ticksToGiveUp(t, &negative), expected) << t;
        EXPECT_FALSE(negative) << t;
    }
}

struct CellCase {
    ScanOutcome outcome;
    uint32_t roundTripMs;
    const char* text;
};
class ScanCell : public ::testing::TestWithParam<CellCase> {
protected:
    void SetUp() override { ASSERT_TRUE(loadDefaultStrings()); }
};

TEST_P(ScanCell, SaysWhatTheMeasurementGave) {
    char out[TextSize];
    memset(out, 'x', sizeof out);  // no text of an earlier cell may show through
    scanCellText(GetParam().outcome, GetParam().roundTripMs, out);
    EXPECT_EQ(std::string(out), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanCell,
    ::testing::Values(CellCase{ScanOutcome::Measured, 0, "0"}, CellCase{ScanOutcome::Measured, 37, "37"},
                      CellCase{ScanOutcome::Measured, 4294967295u, "4294967295"},
                      // The round trip of a failed or abandoned query is not shown.
                      CellCase{ScanOutcome::Failed, 12, "How long a server is given to reply"},
                      CellCase{ScanOutcome::TimedOut, 12, "Time out"}));
}  // namespace
