// The log file: header and line layout, rotation past 1,000,000 bytes and
// its failure, writers on many threads, and View Log looking for it meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "platform/files.h"
#include "storage/locations.h"
#include "storage/log.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/file_holder.h"
#include "tests/unit/storage_fixture.h"

namespace {
const std::string Header = "Zentick v1.4 Log\r\n \r\n";
// Monday 15 January 2024, 14:05:09 local time (UTC+2).
const std::string MondayPrefix = "14 05 09 Monday, January 15, 2024            : ";
}  // namespace

class LogTest : public StorageFolder {
protected:
    void SetUp() override {
        StorageFolder::SetUp();
        clock_ = std::make_unique<FakeClock>(utcFileTime(2024, 1, 15, 12, 5, 9), 120);
    }
    void TearDown() override {
        clock_.reset();
        StorageFolder::TearDown();
    }
    std::unique_ptr<FakeClock> clock_;
};

TEST(LogLine, PrefixFields) {
    const std::string exactDate(35, 'd');
    struct Case {
        const char* time;
        const char* date;
        std::string expected;
    } cases[] = {
        {"14 05 09", "Monday, January 15, 2024", MondayPrefix},
        {"", "", std::string(44, ' ') + " : "},
        {"00 00 00", "Wednesday, September 27, 2023", "00 00 00 Wednesday, September 27, 2023       : "},
        // A long date is cut after 35 bytes; a long time after 9.
        {"12 34 56 PM", "Donnerstag, 28. September 2023 nach Christus", "12 34 56 Donnerstag, 28. September 2023 nach : "},
        {"01 02 03", exactDate.c_str(), "01 02 03 " + exactDate + " : "},
    };
    for (const auto& c : cases) {
        char out[LogPrefixSize + 1];
        logEntryPrefix(c.time, c.date, out);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(std::string(out).substr(44), " : ");
    }
}

TEST(LogLine, PadRight) {
    struct Case {
        const char* text;
        size_t width;
        const char* expected;
    } cases[] = {{"", 3, "   "}, {"ab", 5, "ab   "}, {"abcde", 5, "abcde"}, {"abcdefg", 5, "abcdefg"}};
    for (const auto& c : cases) {
        char buf[16];
        strcpy(buf, c.text);
        padRight(buf, c.width);
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST_F(LogTest, FirstEntryWritesHeader) {
    appendLog("Zenticked");
    EXPECT_EQ(readFile("dLog.txt"), Header + MondayPrefix + "Zenticked\r\n");

    clock_->advanceMs(2 * 86400 * 1000 + 1000);
    appendLog("Time Checked");
    EXPECT_EQ(readFile("dLog.txt"), Header + MondayPrefix + "Zenticked\r\n" +
                                        "14 05 10 Wednesday, January 17, 2024         : Time Checked\r\n");
}

TEST_F(LogTest, ExistingFiles) {
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", Header + MondayPrefix + "x\r\n"},                        // empty: gets the header
        {"old line\r\n", "old line\r\n" + MondayPrefix + "x\r\n"},    // appended to
    };
    for (const auto& c : cases) {
        writeFile("dLog.txt", c.before);
        appendLog("x");
        EXPECT_EQ(readFile("dLog.txt"), c.after);
    }
}

TEST_F(LogTest, RotatesOnlyPastOneMillionBytes) {
    const std::string entry = MondayPrefix + "next\r\n";
    struct Case {
        size_t size;
        bool rotates;
    } cases[] = {{1000000, false}, {1000001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string before(c.size, 'L');
        writeFile("dLog.txt", before);
        writeFile("dLogOld.txt", "previous generation\r\n");
        appendLog("next");
        if (c.rotates) {
            EXPECT_EQ(readFile("dLogOld.txt"), before);
            EXPECT_EQ(readFile("dLog.txt"), Header + entry);
        } else {
            EXPECT_EQ(readFile("dLogOld.txt"), "previous generation\r\n");
            EXPECT_EQ(readFile("dLog.txt"), before + entry);
        }
    }
}

TEST_F(LogTest, FailedRotationKeepsEveryLine) {
    // "dLogOld.txt" cannot be replaced: a folder that is not empty.
    const std::string before(1000001, 'L');
    writeFile("dLog.txt", before);
    ASSERT_EQ(mkdir(path("dLogOld.txt").c_str(), 0755), 0);
    writeFile("dLogOld.txt/inside", "x");

    std::string expected = before;
    for (const char* text : {"one", "two", "three"}) {
        appendLog(text);
        expected += MondayPrefix + text + "\r\n";
    }
    EXPECT_EQ(readFile("dLog.txt"), expected);

    // The next entry after the obstacle is gone rotates the whole content.
    std::filesystem::remove_all(path("dLogOld.txt"));
    appendLog("four");
    EXPECT_EQ(readFile("dLogOld.txt"), expected);
    EXPECT_EQ(readFile("dLog.txt"), Header + MondayPrefix + "four\r\n");
}

TEST_F(LogTest, AnEntryWaitsForAnotherProgramsHoldButNotBeyondTheWait) {
    appendLog("first");
    {
        FileHolder holder(path("dLog.txt"), 100, FileOpen::ReadWriteAlways);
        ASSERT_TRUE(holder.holding());
        appendLog("second");
    }
    {
        FileHolder holder(path("dLog.txt"), int(FileWaitMs) + 500, FileOpen::ReadWriteAlways);
        ASSERT_TRUE(holder.holding());
        appendLog("lost");
    }
    appendLog("fourth");
    EXPECT_EQ(readFile("dLog.txt"), Header + MondayPrefix + "first\r\n" + MondayPrefix + "second\r\n" +
                                        MondayPrefix + "fourth\r\n");
}

TEST_F(LogTest, WithServerCutsAt599) {
    logWithServer("No response from ", "pool.example.org");
    std::string text(590, 't');
    logWithServer(text.c_str(), "pool.example.org");
    EXPECT_EQ(readFile("dLog.txt"), Header + MondayPrefix + "No response from pool.example.org\r\n" + MondayPrefix +
                                        text + "pool.exam\r\n");
}

TEST_F(LogTest, ThreadsLoseNoEntry) {
    constexpr int Threads = 8, Entries = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < Entries; ++i) appendLog(("writer " + std::to_string(t) + " entry " + std::to_string(i)).c_str());
        });
    }
    for (auto& w : writers) w.join();

    std::string log = readFile("dLog.txt");
    ASSERT_EQ(log.substr(0, Header.size()), Header);
    std::set<std::string> seen;
    size_t lines = 0;
    for (size_t pos = Header.size(); pos < log.size();) {
        size_t end = log.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(pos, end - pos);
        ASSERT_EQ(line.substr(0, MondayPrefix.size()), MondayPrefix);
        seen.insert(line.substr(MondayPrefix.size()));
        ++lines;
        pos = end + 2;
    }
    EXPECT_EQ(lines, size_t(Threads * Entries));
    EXPECT_EQ(seen.size(), size_t(Threads * Entries));
}

// View Log finds the log while the status thread writes it: no entry is lost.
TEST_F(LogTest, FindingTheLogLosesNoEntry) {
    constexpr int Entries = 2000;
    std::atomic<bool> done{false};
    std::thread viewer([&] {
        char found[600];
        while (!done) findDataFile("dLog.txt", found);
    });
    for (int i = 0; i < Entries; ++i) appendLog(("entry " + std::to_string(i)).c_str());
    done = true;
    viewer.join();
    std::string log = readFile("dLog.txt");
    size_t lines = 0;
    for (size_t pos = log.find(MondayPrefix); pos != std::string::npos; pos = log.find(MondayPrefix, pos + 1)) ++lines;
    EXPECT_EQ(lines, size_t(Entries));
}
