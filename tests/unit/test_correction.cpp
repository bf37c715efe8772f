// Clock correction against the fake clock: how the new time is formed, the
// offset setting, minutes-only, refused changes, the result texts and the
// correction and check lines in a real log in a temporary data folder.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include "platform/posix/recording_window.h"
#include "platform/time_convert.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/string_table.h"
#include "sync/correction.h"
#include "sync/sntp.h"
#include "sync/sntp_server.h"
#include "sync/sync_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_folder.h"

namespace {
constexpr int32_t LocalOffsetMinutes = 60;
constexpr uint64_t Minute = 60 * TicksPerSecond, Hour = 60 * Minute;
constexpr uint64_t LocalOffset = LocalOffsetMinutes * Minute;
const uint64_t Start = utcFileTime(2010, 3, 1, 12, 0, 0);

// clockOffset as the query stores it: 100-ns units times 429, rounded.
int64_t offsetOf(double seconds) { return std::llround(seconds * 1e7 * 429.0); }

uint32_t serverSecondsOf(uint64_t utc) { return uint32_t((utc - Epoch1900) / TicksPerSecond); }

std::string timeText(uint64_t ft) {
    SystemTime st = fileTimeToSystemTime(ft);
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

class Correction : public ::testing::Test {
protected:
    FakeClock clock{Start, LocalOffsetMinutes};
    std::string folder;
    size_t setsBefore = 0;  // the clock's record of sets keeps earlier cases' too

    void SetUp() override { prepare(); }
    void TearDown() override { cleanup(); }
    // Each case of a table starts from nothing, as a test of its own would.
    void fresh() {
        cleanup();
        prepare();
    }

    void prepare() {
        clock.setNow(Start);
        std::string pattern = tempPattern("zentick-correction");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = std::string(pattern) + "/";
        snprintf(dataDir, sizeof dataDir, "%s", folder.c_str());
        snprintf(programDir, sizeof programDir, "%s", folder.c_str());
        ASSERT_TRUE(loadStringTable());

        settings = Settings{};
        settings.protocol = 1;
        SyncContext& s = syncContext;
        s.failed = 0;
        s.correctAfterQuery = 0;
        s.clockOffset = 0;
        s.serverSeconds = 0;
        s.replyTick = 0;
        s.roundTripMs = 42;
        s.autoProtocolToggle = 1;
        s.lastSyncTick = 0;
        s.lastSyncShown = 0;
        snprintf(s.serverName, sizeof s.serverName, "time.example");
        s.wakeEvent.reset();
        recording::clear();
        clock.refuseSets(false);
        setsBefore = clock.sets().size();
    }
    void cleanup() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        folder.clear();
        dataDir[0] = programDir[0] = 0;
    }

    // A query result: the server's whole seconds and the measured offset,
    // with the reply msAgo milliseconds before applyResult runs.
    void reply(uint64_t serverTime, int64_t clockOffset, uint32_t msAgo = 0) {
        syncContext.serverSeconds = serverSecondsOf(serverTime);
        syncContext.clockOffset = clockOffset;
        syncContext.replyTick = clock.tick();
        clock.advanceMs(msAgo);
    }
    void correct() {
        syncContext.correctAfterQuery = 1;
        applyResult(true);
    }
    void check() { applyResult(false); }

    // The one time the clock was asked to take since SetUp, as a FILETIME.
    uint64_t setTime() {
        auto sets = clock.sets();
        EXPECT_EQ(sets.size(), setsBefore + 1);
        return sets.size() == setsBefore ? 0 : systemTimeToFileTime(sets.back());
    }
    bool nothingSet() { return clock.sets().size() == setsBefore; }

    // The texts of the log's entries, after the 47-byte time and date.
    std::vector<std::string> logTexts() {
        std::ifstream in(folder + "dLog.txt", std::ios::binary);
        std::string all(std::istreambuf_iterator<char>(in), {});
        std::vector<std::string> texts;
        const std::string header = "Zentick v1.4 Log\r\n \r\n";
        if (all.empty()) return texts;
        EXPECT_EQ(all.compare(0, header.size(), header), 0);
        for (size_t at = header.size(); at < all.size();) {
            size_t end = all.find("\r\n", at);
            if (end == std::string::npos) end = all.size();
            texts.push_back(end - at > 47 ? all.substr(at + 47, end - at - 47) : "");
            at = end + 2;
        }
        return texts;
    }

    std::string resultText(int mode) {
        char out[700];
        memset(out, 'x', sizeof out);
        buildResultText(out, mode);
        EXPECT_LT(strnlen(out, sizeof out), 600u);
        return out;
    }
};

TEST_F(Correction, NewTimeByMethod) {
    const uint64_t server = utcFileTime(2010, 3, 1, 12, 30, 0);
    struct Case {
        const char* name;
        uint32_t protocol;
        int32_t autoToggle;
        bool forced;
        int64_t clockOffset;
        uint32_t msAgo;
        uint64_t expected;  // relative to the clock at the reply, or absolute when the server seconds count
        bool fromServer;
        bool forcedAfter;
    } cases[] = {
        // The measured offset goes on the clock as it is now, the time since the reply included.
        {"SNTP offset", 1, 1, false, offsetOf(2.5), 3000, 3000 * 10000 + 25000000, false, false},
        {"SNTP negative offset", 1, 1, false, offsetOf(-0.25), 0, uint64_t(-2500000), false, false},
        {"Auto on SNTP", 2, 1, false, offsetOf(2.5), 0, 25000000, false, false},
        {"17 days by offset", 1, 1, false, offsetOf(17 * 86400.0), 0, 17 * 24 * Hour, false, false},
        // Whole server seconds, moved on in steps of 1024 ms.
        {"RFC-868 10240 ms", 0, 1, false, 0, 10240, server + 10 * TicksPerSecond, true, false},
        {"RFC-868 1023 ms", 0, 1, false, 0, 1023, server, true, false},
        {"RFC-868 2047 ms", 0, 1, false, 0, 2047, server + TicksPerSecond, true, false},
        {"Auto on RFC-868", 2, 0, false, offsetOf(5), 0, server, true, false},
        {"forced SNTP", 1, 1, true, offsetOf(2.5), 0, server, true, true},
        {"18 days forces RFC-868", 1, 1, false, offsetOf(18 * 86400.0), 0, server, true, true},
        {"-18 days forces RFC-868", 1, 1, false, offsetOf(-18 * 86400.0), 0, server, true, true},
        {"18 days on RFC-868 is not forced", 0, 1, false, offsetOf(18 * 86400.0), 0, server, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        settings.protocol = c.protocol;
        settings.forceTimeProtocol = c.forced;
        syncContext.autoProtocolToggle = c.autoToggle;
        uint64_t atReply = clock.now();
        reply(server, c.clockOffset, c.msAgo);
        correct();
        uint64_t expected = c.fromServer ? c.expected : atReply + c.expected;
        EXPECT_EQ(timeText(setTime()), timeText(expected));
        EXPECT_EQ(settings.forceTimeProtocol, c.forcedAfter ? 1u : 0u);
        EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);
        EXPECT_EQ(syncContext.lastSyncShown.load(), 1u);
        EXPECT_EQ(syncContext.lastSyncTick.load(), clock.tick());
        EXPECT_EQ(lastSyncLocalValue(), expected / 10000 * 10000 + LocalOffset);
        EXPECT_EQ(recording::timeChangeBroadcasts(), 1);
        EXPECT_EQ(syncContext.failed.load(), 0u);
    }
}

// What the internal SNTP server later tells of the clock comes from here: a
// check or a correction made from the last query's exchange.
TEST_F(Correction, TellsTheTimeServersHowFarOffTheClockWas) {
    const uint64_t server = utcFileTime(2010, 3, 1, 12, 30, 0);
    struct Case {
        const char* name;
        uint32_t protocol;
        bool correcting;
        int64_t clockOffset;
        uint32_t offsetAmount;  // seconds
        bool refused;
        bool read;              // a reading is kept
        bool sntp;
        uint64_t residual;
    } cases[] = {
        {"SNTP correction", 1, true, offsetOf(2.5), 0, false, true, true, 0},
        {"SNTP correction with the offset setting", 1, true, offsetOf(2.5), 5, false, true, true, 5 * TicksPerSecond},
        {"SNTP check", 1, false, offsetOf(-0.25), 0, false, true, true, 2500000},
        {"SNTP refused", 1, true, offsetOf(2.5), 0, true, false, false, 0},
        {"SNTP falling back to whole seconds", 1, true, offsetOf(18 * 86400.0), 0, false, true, false, 0},
        {"RFC-868 correction", 0, true, 0, 0, false, true, false, 0},
        // The check of the whole seconds: the clock stands at server - 30 min.
        {"RFC-868 check", 0, false, 0, 0, false, true, false, 30 * 60 * TicksPerSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        forgetTimeReading();
        clock.refuseSets(c.refused);
        settings.protocol = c.protocol;
        settings.offsetAmount = c.offsetAmount;
        uint8_t upstream[SntpPacketSize] = {0x24, 1};
        if (c.protocol) noteSntpUpstream(upstream, ipv4Address(0x0100007F), clock.now(), clock.now());
        else noteTimeProtocolUpstream(ipv4Address(0x0100007F), 3);
        reply(server, c.clockOffset);
        if (c.correcting) correct();
        else check();
        TimeReading r = currentTimeReading();
        EXPECT_EQ(r.when != 0, c.read);
        if (!c.read) continue;
        EXPECT_EQ(r.when, clock.now());
        EXPECT_EQ(r.sntp && !r.wholeSeconds, c.sntp);  // served as SNTP
        EXPECT_TRUE(r.upstreamAddress == ipv4Address(0x0100007F));
        EXPECT_EQ(r.residual, c.residual);
    }
    // A result without an exchange noted (none since the last) tells nothing.
    fresh();
    forgetTimeReading();
    reply(server, offsetOf(1));
    correct();
    EXPECT_EQ(currentTimeReading().when, 0u);
}

TEST_F(Correction, TickCountWrapsBetweenReplyAndResult) {
    const uint64_t server = utcFileTime(2010, 3, 1, 12, 30, 0);
    settings.protocol = 0;
    clock.setTick(0xFFFFF000u);
    reply(server, 0, 10240);
    correct();
    EXPECT_EQ(timeText(setTime()), timeText(server + 10 * TicksPerSecond));
}

TEST_F(Correction, CheckRecordsServerClockOnly) {
    const uint64_t server = utcFileTime(2010, 3, 1, 12, 30, 0);
    struct Case {
        uint32_t protocol;
        int64_t clockOffset;
        bool forcedAfter;
    } cases[] = {
        {1, offsetOf(2.5), false},  // a check of SNTP still counts whole server seconds
        {0, 0, false},
        {1, offsetOf(18 * 86400.0), true},
    };
    for (const auto& c : cases) {
        fresh();
        settings.protocol = c.protocol;
        reply(server, c.clockOffset, 2048);
        check();
        EXPECT_TRUE(nothingSet());
        EXPECT_EQ(recording::timeChangeBroadcasts(), 0);
        EXPECT_EQ(lastSyncLocalValue(), server + 2 * TicksPerSecond + LocalOffset);
        EXPECT_EQ(syncContext.lastSyncTick.load(), clock.tick());
        EXPECT_EQ(syncContext.lastSyncShown.load(), 1u);
        EXPECT_EQ(settings.forceTimeProtocol, c.forcedAfter ? 1u : 0u);
    }
}

TEST_F(Correction, OffsetSettingMovesTheClockAndLeavesServerClock) {
    const uint64_t server = utcFileTime(2010, 3, 1, 12, 30, 0);
    struct Case {
        uint32_t amount, unit, subtract;
        int64_t shift;
    } cases[] = {
        {5, 1, 1, -300},
        {5, 1, 0, 300},
        {30, 0, 0, 30},
        {2, 2, 1, -7200},
        {99, 2, 0, 99 * 3600},
    };
    const uint64_t before = 0x01CAB9A1DEADBEEFull;
    for (const auto& c : cases) {
        for (uint32_t protocol : {0u, 1u}) {
            fresh();
            clock.setNow(server - 5 * TicksPerSecond);
            settings.protocol = protocol;
            settings.offsetAmount = c.amount;
            settings.offsetUnit = c.unit;
            settings.offsetSubtract = c.subtract;
            showServerReading(before, clock.tick());
            reply(server, protocol ? offsetOf(5) : 0);
            correct();
            EXPECT_EQ(timeText(setTime()), timeText(server + uint64_t(c.shift * int64_t(TicksPerSecond))))
                << c.amount << " unit " << c.unit << " protocol " << protocol;
            EXPECT_EQ(lastSyncLocalValue(), before);
            }
    }
}

TEST_F(Correction, MinutesOnlyKeepsTheNearestHour) {
    struct Case {
        uint64_t server, clockNow, expected;
    } cases[] = {
        {utcFileTime(2010, 3, 1, 10, 59, 58), utcFileTime(2010, 3, 1, 11, 0, 1), utcFileTime(2010, 3, 1, 10, 59, 58)},
        {utcFileTime(2010, 3, 1, 11, 0, 1), utcFileTime(2010, 3, 1, 10, 59, 58), utcFileTime(2010, 3, 1, 11, 0, 1)},
        {utcFileTime(2010, 3, 1, 12, 59, 58), utcFileTime(2010, 3, 1, 14, 0, 1), utcFileTime(2010, 3, 1, 13, 59, 58)},
        // No hour boundary between them: the clock's hour stays.
        {utcFileTime(2010, 3, 1, 11, 20, 5), utcFileTime(2010, 3, 1, 14, 20, 0), utcFileTime(2010, 3, 1, 14, 20, 5)},
        // The nearest hour within half an hour either way.
        {utcFileTime(2010, 3, 1, 10, 40, 0), utcFileTime(2010, 3, 1, 11, 0, 0), utcFileTime(2010, 3, 1, 10, 40, 0)},
        {utcFileTime(2010, 3, 1, 10, 20, 0), utcFileTime(2010, 3, 1, 11, 0, 0), utcFileTime(2010, 3, 1, 11, 20, 0)},
        // Across the end of a year, both ways.
        {utcFileTime(2010, 12, 31, 23, 59, 58), utcFileTime(2011, 1, 1, 0, 0, 1), utcFileTime(2010, 12, 31, 23, 59, 58)},
        {utcFileTime(2011, 1, 1, 0, 0, 1), utcFileTime(2010, 12, 31, 23, 59, 58), utcFileTime(2011, 1, 1, 0, 0, 1)},
        // The end of a leap February, a day off.
        {utcFileTime(2012, 2, 28, 23, 59, 59), utcFileTime(2012, 2, 29, 0, 0, 2), utcFileTime(2012, 2, 28, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        fresh();
        settings.minorOnly = 1;
        settings.protocol = 0;
        clock.setNow(c.clockNow);
        reply(c.server, 0);
        correct();
        EXPECT_EQ(timeText(setTime()), timeText(c.expected))
            << "server " << timeText(c.server) << " clock " << timeText(c.clockNow);
        EXPECT_EQ(clock.sets().back().wDayOfWeek, fileTimeToSystemTime(c.expected).wDayOfWeek);
    }
}

TEST_F(Correction, MinutesOnlyKeepsServerMilliseconds) {
    settings.minorOnly = 1;
    clock.setNow(utcFileTime(2010, 3, 1, 11, 0, 1));
    // The server is 3.25 s behind: 10:59:57.750.
    reply(utcFileTime(2010, 3, 1, 10, 59, 57), offsetOf(-3.25));
    correct();
    EXPECT_EQ(timeText(setTime()), timeText(utcFileTime(2010, 3, 1, 10, 59, 57, 750)));
}

TEST_F(Correction, RefusedChange) {
    struct Case {
        uint32_t noLog, logErrors, offsetAmount;
        bool shownBefore;  // the display held a reading before this correction
        bool logged;
    } cases[] = {
        {0, 1, 0, false, true},
        {0, 1, 5, true, true},
        {0, 1, 5, false, true},
        {1, 1, 0, false, false},
        {0, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offsetAmount << " shown " << c.shownBefore);
        fresh();
        clock.refuseSets(true);
        settings.protocol = 0;
        settings.noLog = c.noLog;
        settings.logErrors = c.logErrors;
        settings.logSyncs = 1;
        settings.offsetAmount = c.offsetAmount;
        settings.lastSyncLocal.set(7);  // a stale value from the file, never shown by itself
        if (c.shownBefore) showServerReading(7, clock.tick());
        reply(Start + Hour, 0);
        correct();
        EXPECT_EQ(syncContext.failed.load(), 1u);
        EXPECT_EQ(recording::timeChangeBroadcasts(), 0);
        EXPECT_EQ(clock.now(), Start);
        EXPECT_EQ(syncContext.correctAfterQuery.load(), 0u);
        // The server clock shows the server's reading, not the local clock
        // Windows kept; an offset correction takes no reading and leaves the
        // display as it was, hidden when it had nothing to show.
        EXPECT_EQ(lastSyncLocalValue(), c.offsetAmount ? 7 : Start + Hour + LocalOffset);
        EXPECT_EQ(syncContext.lastSyncShown.load(), c.offsetAmount && !c.shownBefore ? 0u : 1u);
        std::vector<std::string> expected;
        if (c.logged) expected.push_back("Error setting Time Change Privileges");
        EXPECT_EQ(logTexts(), expected) << c.noLog << c.logErrors;
    }
}

TEST_F(Correction, ResultTexts) {
    struct Case {
        double offset;  // seconds; 0: an RFC-868 result
        uint32_t offsetAmount, offsetUnit, offsetSubtract;
        uint32_t logCorrection, logResponse;
        int mode;
        const char* text;
    } cases[] = {
        {1, 0, 0, 0, 0, 0, 1, "Time Corrected by 1.00000 Scs in 42 ms"},
        {-0.25, 0, 0, 0, 0, 0, 1, "Time Corrected by - 0.25000 Scs in 42 ms"},
        {2.5, 0, 0, 0, 0, 0, 1, "Time Corrected by 2.50000 Scs in 42 ms"},
        {-5.3, 0, 0, 0, 0, 0, 1, "Time Corrected by -5.30000 Scs in 42 ms"},
        {60, 0, 0, 0, 0, 0, 1, "Time Corrected by 60.00000 Scs in 42 ms"},
        {0.00007, 0, 0, 0, 0, 0, 1, "Time Corrected by 0.00007 Scs in 42 ms"},
        {-1, 0, 0, 0, 0, 0, 1, "Time Corrected by -1.00000 Scs in 42 ms"},
        {1, 0, 0, 0, 0, 0, 2, "Difference found as 1.00000 Scs"},
        {-0.25, 0, 0, 0, 0, 1, 2, "Difference found as - 0.25000 Scs in 42 ms"},
        {-5.3, 0, 0, 0, 0, 0, 2, "Difference found as -5.30000 Scs"},
        // The correction log detail shows each part only when asked for.
        {1, 0, 0, 0, 0, 0, 0, "Time Corrected"},
        {1, 0, 0, 0, 1, 0, 0, "Time Corrected by 1.00000 Scs"},
        {1, 0, 0, 0, 0, 1, 0, "Time Corrected in 42 ms"},
        {1, 0, 0, 0, 1, 1, 0, "Time Corrected by 1.00000 Scs in 42 ms"},
        // RFC-868: no amount.
        {0, 0, 0, 0, 1, 0, 1, "Time Corrected in 42 ms"},
        {0, 0, 0, 0, 1, 0, 0, "Time Corrected"},
        {0, 0, 0, 0, 1, 0, 2, "Difference found "},
        {0, 0, 0, 0, 1, 1, 2, "Difference found  in 42 ms"},
        // A correction with an offset setting shows the change made to the clock;
        // a check shows the offset it measured.
        {1, 5, 1, 1, 0, 0, 1, "Time Corrected by -299.00000 Scs in 42 ms"},
        {1, 5, 1, 0, 0, 0, 1, "Time Corrected by 301.00000 Scs in 42 ms"},
        {-0.25, 1, 0, 0, 0, 0, 1, "Time Corrected by 0.75000 Scs in 42 ms"},
        {0.25, 1, 0, 1, 0, 0, 1, "Time Corrected by - 0.75000 Scs in 42 ms"},
        {-5.3, 2, 2, 0, 1, 0, 0, "Time Corrected by 7194.70000 Scs"},
        {1, 5, 1, 1, 0, 0, 2, "Difference found as 1.00000 Scs"},
    };
    for (const auto& c : cases) {
        settings.offsetAmount = c.offsetAmount;
        settings.offsetUnit = c.offsetUnit;
        settings.offsetSubtract = c.offsetSubtract;
        settings.logCorrection = c.logCorrection;
        settings.logResponse = c.logResponse;
        syncContext.clockOffset = offsetOf(c.offset);
        syncContext.wakeEvent.reset();
        EXPECT_EQ(resultText(c.mode), c.text) << c.offset << " mode " << c.mode;
        EXPECT_TRUE(syncContext.wakeEvent.wait(0)) << "the status thread is woken";
    }
}

// The status line and the log say what the clock was moved by, also where
// that is not the offset the exchange measured.
TEST_F(Correction, TextsStateTheChangeMade) {
    const int64_t tenYears = 3652ll * 86400, fiveYears = tenYears / 2;
    struct Case {
        const char* name;
        double measured;          // s, what the exchange's four times gave
        int64_t serverAhead;      // s, the server's whole seconds against the clock
        uint32_t offsetAmount;    // minutes added by the setting
        uint32_t minorOnly;
        int64_t changeMs;         // what the clock is moved by
        const char* amount;
    } cases[] = {
        // Receive time right, transmit time ten years ahead: the exchange says
        // five years, the whole seconds that the clock is set by ten.
        {"whole seconds ten years ahead", double(fiveYears), tenYears, 0, 0, tenYears * 1000, "315532800.00000"},
        {"whole seconds 18 days ahead", 18 * 86400.0 + 0.75, 18 * 86400, 0, 0, 18 * 86400 * 1000, "1555200.00000"},
        {"whole seconds 18 days behind", -18 * 86400.0, -18 * 86400, 0, 0, -18 * 86400 * 1000, "-1555200.00000"},
        {"whole seconds with 5 minutes added", 18 * 86400.0, 18 * 86400, 5, 0, (18 * 86400 + 300) * 1000,
         "1555500.00000"},
        // The wrong hour is kept: only the quarter second is changed.
        {"minutes-only an hour and a quarter second off", 3600.25, 3600, 0, 1, 250, "0.25000"},
        {"the offset method", 2.5, 2, 0, 0, 2500, "2.50000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        settings.logSyncs = settings.logCorrection = 1;
        settings.offsetAmount = c.offsetAmount;
        settings.offsetUnit = 1;
        settings.minorOnly = c.minorOnly;
        uint64_t before = clock.now();
        reply(before + uint64_t(c.serverAhead * int64_t(TicksPerSecond)), offsetOf(c.measured));
        correct();
        EXPECT_EQ(int64_t(setTime() - before), c.changeMs * 10000);
        EXPECT_EQ(resultText(1), std::string("Time Corrected by ") + c.amount + " Scs in 42 ms");
        EXPECT_EQ(logTexts(), std::vector<std::string>{std::string("Zenticked, Time Corrected by ") + c.amount +
                                                       " Scs, Server used was time.example"});
    }
}

TEST(FormatFraction, FillsToTheDigitCount) {
    struct Case {
        uint32_t value;
        int digits;
        const char* text;
    } cases[] = {
        {7, 5, ".00007"}, {0, 5, ".00000"}, {99999, 5, ".99999"}, {12, 2, ".12"}, {123456, 5, ".123456"},
    };
    for (const auto& c : cases) {
        char out[16];
        formatFraction(c.value, c.digits, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(Correction, LogLines) {
    struct Case {
        bool correction;
        uint32_t noLog, logSyncs, logChecks, logOldTime, logResponse, logCorrection;
        const char* text;  // nullptr: nothing logged
    } cases[] = {
        {true, 0, 1, 0, 0, 0, 0, "Zenticked, Server used was time.example"},
        {true, 0, 1, 0, 1, 0, 0, "Zenticked, Old time was 1:00:00 PM, Server used was time.example"},
        {true, 0, 1, 0, 0, 0, 1, "Zenticked, Time Corrected by 1.00000 Scs, Server used was time.example"},
        {true, 0, 1, 0, 0, 1, 0, "Zenticked, Time Corrected in 42 ms, Server used was time.example"},
        {true, 0, 1, 0, 1, 1, 1,
         "Zenticked, Old time was 1:00:00 PM, Time Corrected by 1.00000 Scs in 42 ms, Server used was time.example"},
        {true, 1, 1, 1, 0, 0, 0, nullptr},
        {true, 0, 0, 1, 0, 0, 0, nullptr},
        {false, 0, 0, 1, 0, 0, 0, "Time Checked, Difference found as 1.00000 Scs, Server used was time.example"},
        {false, 1, 0, 1, 0, 1, 0,
         "Time Checked, Difference found as 1.00000 Scs in 42 ms, Server used was time.example"},
        {false, 0, 1, 0, 1, 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        fresh();
        settings.noLog = c.noLog;
        settings.logSyncs = c.logSyncs;
        settings.logChecks = c.logChecks;
        settings.logOldTime = c.logOldTime;
        settings.logResponse = c.logResponse;
        settings.logCorrection = c.logCorrection;
        reply(Start + TicksPerSecond, offsetOf(1));
        if (c.correction)
            correct();
        else
            check();
        std::vector<std::string> expected;
        if (c.text) expected.push_back(c.text);
        EXPECT_EQ(logTexts(), expected) << (c.correction ? "correction" : "check") << " noLog " << c.noLog;
    }
}

// A strings file whose texts are the given ones at their slots and fillers
// elsewhere; a long text takes the slots it runs into.
void writeStrings(const std::string& path, const std::vector<std::pair<int, std::string>>& texts) {
    std::string file;
    int next = 0;
    auto add = [&](const std::string& line) {
        file += line + "\r\n";
        next += int((line.size() + SlotSize - 1) / SlotSize);
    };
    for (const auto& [n, text] : texts) {
        EXPECT_LE(next, n) << "slot " << n << " lies inside a longer text";
        while (next < n) add("filler " + std::to_string(next));
        add(text);
    }
    while (next < SlotCount) add("filler " + std::to_string(next));
    std::ofstream(path, std::ios::binary) << file;
}

// Translated texts can run to 599 characters; every line stays within its buffer.
TEST_F(Correction, LongTextsAreCutAt599) {
    const std::string longText(580, 'L');
    writeStrings(folder + "Strings.txt", {{94, longText},
                                          {107, "Zenticked"},
                                          {108, ", Old time was "},
                                          {109, longText},
                                          {180, "Time Checked"},
                                          {181, "Difference found "},
                                          {187, " Scs"},
                                          {190, " by "},
                                          {209, "as "},
                                          {210, " in "}});
    ASSERT_TRUE(loadStringTable());
    ASSERT_EQ(std::string(slot(94)), longText);
    settings.logSyncs = settings.logChecks = settings.logOldTime = 1;
    settings.logResponse = settings.logCorrection = 1;
    syncContext.clockOffset = offsetOf(1);

    std::string status = resultText(1);
    EXPECT_EQ(status.size(), 599u);
    EXPECT_EQ(status, (longText + " by 1.00000 Scs in 42 ms").substr(0, 599));

    reply(Start + TicksPerSecond, offsetOf(1));
    correct();
    reply(Start + TicksPerSecond, offsetOf(1));
    check();
    auto texts = logTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Zenticked, Old time was 1:00:00 PM, " + status.substr(0, 599 - 36));
    EXPECT_EQ(texts[1], ("Time Checked, Difference found as 1.00000 Scs in 42 ms" + longText).substr(0, 599));
}

// The server clock's two words are never seen half updated.
TEST(LastSyncLocal, ReadersSeeWholeValues) {
    const uint64_t a = 0x01CAB9A100000000ull, b = 0x01CAB9A2FFFFFFFFull;
    showServerReading(a, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) showServerReading(i % 2 ? a : b, 0);
        stop = true;
    });
    bool torn = false;
    while (!stop) {
        uint64_t v = lastSyncLocalValue();
        if (v != a && v != b) torn = true;
    }
    writer.join();
    EXPECT_FALSE(torn);
}

TEST(LastSyncLocal, AdvancesByTheTicksSinceLastSync) {
    showServerReading(1000000, 0xFFFFFF00u);
    EXPECT_EQ(advanceLastSyncLocal(0x100), 1000000 + 0x200 * 10000ull);
    EXPECT_EQ(syncContext.lastSyncTick.load(), 0x100u);
    EXPECT_EQ(lastSyncLocalValue(), 1000000 + 0x200 * 10000ull);
}
}  // namespace
