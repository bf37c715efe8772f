// The history file: its line format both ways, the reader's tolerance of
// torn and foreign lines, the bound with the older readings moved aside,
// and the held file waited for.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/time_convert.h"
#include "storage/history.h"
#include "tests/unit/file_holder.h"
#include "tests/unit/storage_fixture.h"

namespace {
uint64_t at(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms) {
    return systemTimeToFileTime(SystemTime{y, mo, 0, d, h, mi, s, ms});
}

HistoryReading reading(const char* kind, const char* protocol, int64_t offset, ReadingAction action,
                       int64_t correction = 0) {
    HistoryReading r;
    r.when = at(2027, 1, 2, 20, 26, 8, 123);
    r.kind = kind;
    r.server = "time.example.org";
    r.address = "127.0.0.1";
    r.protocol = protocol;
    r.hasOffset = action != ReadingAction::Failed;
    r.offset = offset;
    r.hasRoundTrip = action != ReadingAction::Failed;
    r.roundTripMs = 12;
    r.action = action;
    r.correction = correction;
    return r;
}
}  // namespace

TEST(HistoryLine, FormatTable) {
    HistoryReading failed = reading("AutoSync", "SNTP", 0, ReadingAction::Failed);
    failed.text = "No response from server";
    HistoryReading quoted = reading("Check", "NTS", -5, ReadingAction::Checked);
    quoted.server = "odd \"name\", with comma";
    quoted.text = "two\r\nlines";
    HistoryReading v6 = reading("/q", "SNTP", 0, ReadingAction::Checked);
    v6.address = "::1";
    struct Case {
        HistoryReading r;
        std::string line;
    } cases[] = {
        {reading("Check", "SNTP", 12345, ReadingAction::Checked),
         "2027-01-02T20:26:08.123Z,Check,time.example.org,127.0.0.1,SNTP,0.0012345,0.012,checked,,"},
        // A negative offset under a second keeps its sign; a correction its amount.
        {reading("Correct", "SNTP", -2500000, ReadingAction::Corrected, -2500000),
         "2027-01-02T20:26:08.123Z,Correct,time.example.org,127.0.0.1,SNTP,-0.2500000,0.012,corrected,-0.2500000,"},
        // Whole seconds for RFC-868, rounded.
        {reading("AutoCheck", "RFC-868", -36000000, ReadingAction::Checked),
         "2027-01-02T20:26:08.123Z,AutoCheck,time.example.org,127.0.0.1,RFC-868,-4,0.012,checked,,"},
        {reading("Service", "RFC-868", 4000000, ReadingAction::Checked),
         "2027-01-02T20:26:08.123Z,Service,time.example.org,127.0.0.1,RFC-868,0,0.012,checked,,"},
        {failed, "2027-01-02T20:26:08.123Z,AutoSync,time.example.org,127.0.0.1,SNTP,,,failed,,No response from server"},
        {quoted,
         "2027-01-02T20:26:08.123Z,Check,\"odd \"\"name\"\", with comma\",127.0.0.1,NTS,-0.0000005,0.012,checked,,two  lines"},
        {v6, "2027-01-02T20:26:08.123Z,/q,time.example.org,::1,SNTP,0.0000000,0.012,checked,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = formatHistoryLine(c.r);
        EXPECT_EQ(line, c.line);
        HistoryReading back;
        ASSERT_TRUE(parseHistoryLine(line.data(), line.size(), &back));
        EXPECT_EQ(back.when, c.r.when);
        EXPECT_EQ(back.kind, c.r.kind);
        EXPECT_EQ(back.protocol, c.r.protocol);
        EXPECT_EQ(back.hasOffset, c.r.hasOffset);
        if (c.r.protocol != "RFC-868") {
            EXPECT_EQ(back.offset, c.r.offset);
        }
        EXPECT_EQ(back.action, c.r.action);
        EXPECT_EQ(back.correction, c.r.correction);
        EXPECT_EQ(back.roundTripMs, c.r.hasRoundTrip ? 12u : 0u);
    }
    EXPECT_EQ(formatHistoryLine(quoted).find('\n'), std::string::npos);
    std::string q = formatHistoryLine(quoted);
    HistoryReading back;
    ASSERT_TRUE(parseHistoryLine(q.data(), q.size(), &back));
    EXPECT_EQ(back.server, quoted.server);
    EXPECT_STREQ(readingKindName(ReadingKind::QuickRun), "/q");
    EXPECT_STREQ(readingKindName(ReadingKind::Console), "zcheck");
}

TEST(HistoryLine, ReaderRejectsWhatIsNoReading) {
    const char* bad[] = {
        HistoryHeader,
        "",
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,0.1,0.012,checked,",            // a field short
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,0.1,0.012,checked,,,",          // one too many
        "2027-01-02 20:26:08.123Z,Check,s,a,SNTP,0.1,0.012,checked,,",           // not ISO 8601
        "2027-13-02T20:26:08.123Z,Check,s,a,SNTP,0.1,0.012,checked,,",           // no such month
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,0,1,0.012,checked,,",           // a decimal comma
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,x,0.012,checked,,",
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,0.1,0.012,done,,",
        "2027-01-02T20:26:08.123Z,Correct,s,a,SNTP,0.1,0.012,corrected,,",       // corrected by nothing
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,0.1,-0.012,checked,,",          // a negative round trip
        "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,-999999999999,0.012,checked,,", // beyond 100-ns units in 64 bits
    };
    for (const char* line : bad) {
        HistoryReading r;
        EXPECT_FALSE(parseHistoryLine(line, strlen(line), &r)) << line;
    }
    // More than 7 decimals are cut; CR LF and LF alike; a torn last line is
    // no reading, and a foreign line between good ones costs only itself.
    std::string text = std::string(HistoryHeader) + "\r\n" +
                       "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,1.123456789,0.012,checked,,\r\n" +
                       "garbage\n" + "2027-01-02T20:27:08.000Z,Check,s,a,SNTP,-2,,checked,,\n" +
                       "2027-01-02T20:28:08.000Z,Check,s,a,SNTP,3";
    std::vector<HistoryReading> got;
    parseHistoryText(text.data(), text.size(), &got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].offset, 11234567);
    EXPECT_EQ(got[1].offset, -20000000);
    EXPECT_FALSE(got[1].hasRoundTrip);
    const char* largest = "2027-01-02T20:26:08.123Z,Check,s,a,SNTP,-99999999999.9999999,0.012,checked,,";
    HistoryReading r;
    ASSERT_TRUE(parseHistoryLine(largest, strlen(largest), &r));
    EXPECT_EQ(r.offset, -999999999999999999);
}

class HistoryFile : public StorageFolder {};

TEST_F(HistoryFile, AppendsHeaderThenWholeLinesAndReadsThemBack) {
    int told = 0;
    static int* counter;
    counter = &told;
    setHistoryListener([] { ++*counter; });
    ASSERT_TRUE(appendHistory(reading("Check", "SNTP", 10, ReadingAction::Checked)));
    ASSERT_TRUE(appendHistory(reading("Correct", "SNTP", 20, ReadingAction::Corrected, 20)));
    setHistoryListener(nullptr);
    EXPECT_EQ(told, 2);
    std::string bytes = readFile("dHistory.csv");
    EXPECT_EQ(bytes.rfind(std::string(HistoryHeader) + "\r\n2027-01-02T20:26:08.123Z,Check,", 0), 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    std::vector<HistoryReading> got = readHistory();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].kind, "Correct");
    EXPECT_EQ(got[1].correction, 20);
}

TEST_F(HistoryFile, ATornLineIsClosedOffAndEarlierLinesStay) {
    // A kill in the middle of a write leaves part of a line: the next reading
    // starts on a line of its own, and every whole line before is read.
    ASSERT_TRUE(appendHistory(reading("Check", "SNTP", 1, ReadingAction::Checked)));
    std::string bytes = readFile("dHistory.csv");
    writeFile("dHistory.csv", bytes + "2027-01-02T20:26:09.000Z,Check,time.exa");
    ASSERT_TRUE(appendHistory(reading("Check", "SNTP", 2, ReadingAction::Checked)));
    std::vector<HistoryReading> got = readHistory();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].offset, 1);
    EXPECT_EQ(got[1].offset, 2);
}

TEST_F(HistoryFile, BoundedWithTheOlderReadingsMovedAside) {
    // A file already at the bound (written by another process, so counted).
    std::string full = std::string(HistoryHeader) + "\r\n";
    std::string line = formatHistoryLine(reading("AutoCheck", "SNTP", 5, ReadingAction::Checked)) + "\r\n";
    for (size_t i = 0; i < HistoryMaxLines; ++i) full += line;
    writeFile("dHistory.csv", full);
    ASSERT_TRUE(appendHistory(reading("Check", "SNTP", 7, ReadingAction::Checked)));
    EXPECT_EQ(readFile("dHistoryOld.csv"), full);
    std::vector<HistoryReading> fresh;
    std::string now = readFile("dHistory.csv");
    parseHistoryText(now.data(), now.size(), &fresh);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(now.rfind(HistoryHeader, 0), 0u);
    // Both files give the newest readings, the newest last.
    std::vector<HistoryReading> got = readHistory();
    ASSERT_EQ(got.size(), HistoryMaxLines);
    EXPECT_EQ(got.back().offset, 7);
    EXPECT_EQ(readHistory(3).size(), 3u);
    // Below the bound, an append made by this process counts on from its own.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(appendHistory(reading("Check", "SNTP", i, ReadingAction::Checked)));
    EXPECT_EQ(readFile("dHistoryOld.csv"), full);
}

TEST_F(HistoryFile, AHeldFileIsWaitedForButNotBeyondTheWait) {
    ASSERT_TRUE(appendHistory(reading("Check", "SNTP", 1, ReadingAction::Checked)));
    {
        FileHolder holder(path("dHistory.csv"), 300, FileOpen::ReadWriteAlways);
        ASSERT_TRUE(holder.holding());
        long long ms = msTaken([] { EXPECT_TRUE(appendHistory(reading("Check", "SNTP", 2, ReadingAction::Checked))); });
        EXPECT_GE(ms, 250);
    }
    EXPECT_EQ(readHistory().size(), 2u);
    {
        FileHolder holder(path("dHistory.csv"), int(FileWaitMs) + 600, FileOpen::ReadWriteAlways);
        EXPECT_FALSE(appendHistory(reading("Check", "SNTP", 3, ReadingAction::Checked)));
    }
    EXPECT_EQ(readHistory().size(), 2u);
}
