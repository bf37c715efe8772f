// The Options sheet's rules: number commits and their clamps, the scheduler
// step of the Auto page, the enabling rules and the service buttons.
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include "base/text.h"
#include "resources/resource.h"
#include "storage/options_rules.h"
#include "storage/settings.h"

namespace {

// Each text goes through all three parsers, which share the ceiling of 99 but differ in their
// floor: 1 for the count, 5 for the time-out, 0 for the offset. Text that is no number gives the
// floor, so "12a" expects 1, 5 and 0. A minus sign is read only for the offset: "-5" gives 99
// there, while "-0" stays 0.
TEST(OptionsRules, NumberEditsClampOnCommit) {
    struct Case {
        const char* text;
        uint32_t count, timeout, offset;
    };
    const Case cases[] = {
        {"", 1, 5, 0},
        {"0", 1, 5, 0},
        {"1", 1, 5, 1},
        {"3", 3, 5, 3},
        {"5", 5, 5, 5},
        {"007", 7, 7, 7},
        {"99", 99, 99, 99},
        {"100", 99, 99, 99},
        {"120", 99, 99, 99},
        {"150", 99, 99, 99},
        {" 42 ", 42, 42, 42},
        // A count or a time-out has no sign: a pasted negative is no number.
        {"-5", 1, 5, 99},
        {"-0", 1, 5, 0},
        {"+12", 1, 5, 12},
        {"-99999999999999999999", 1, 5, 99},
        {"99999999999999999999", 99, 99, 99},
        {"4294967297", 99, 99, 99},  // 2^32 + 1 must not wrap to 1
        {"12a", 1, 5, 0},
        {"abc", 1, 5, 0},
        {"1 2", 1, 5, 0},
        {"-", 1, 5, 0},
    };
    for (const Case& c : cases) {
        // The quotes make the empty text and the blanks around " 42 " visible in a failure
        // message.
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(autoCountFromText(c.text), c.count);
        EXPECT_EQ(syncTimeoutFromText(c.text), c.timeout);
        EXPECT_EQ(offsetAmountFromText(c.text), c.offset);
    }
}

// An accepted text is parsed, formatted and parsed again. A field takes up to three decimal
// digits, leading zeros included, so "010" is 10 and not octal 8, while "0004" is refused. Blanks
// are not trimmed here, unlike in the number edits.
TEST(OptionsRules, AddressFieldsShowDottedQuads) {
    struct Case {
        const char* text;
        bool parsed;
        uint8_t fields[4];
    };
    const Case cases[] = {
        {"129.6.15.28", true, {129, 6, 15, 28}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"010.001.0.9", true, {10, 1, 0, 9}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"1.2.3.0004", false, {}},
        {"time.example.org", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t fields[4] = {};
        // This must be fatal: the fields mean something only if the verdict was the expected one.
        // A wrong verdict therefore ends the whole test, not just this row.
        ASSERT_EQ(parseDottedQuad(c.text, fields), c.parsed);
        // What a refused text leaves in the fields is not part of the rule, so it is not compared.
        if (!c.parsed) continue;
        EXPECT_EQ(memcmp(fields, c.fields, 4), 0);
        char back[16];
        formatDottedQuad(fields, back);
        uint8_t again[4] = {};
        EXPECT_TRUE(parseDottedQuad(back, again)) << back;
        EXPECT_EQ(memcmp(again, c.fields, 4), 0);
    }
    // Four fields of three digits and three dots make 15 characters, which with the terminator
    // fill the 16 bytes exactly.
    const uint8_t widest[4] = {255, 255, 255, 255};
    char out[16];
    formatDottedQuad(widest, out);
    EXPECT_STREQ(out, "255.255.255.255");
}

// An index of -1 stands for no selection and gives back the stored 7. Index 0 is a real choice and
// must not be taken for none.
TEST(OptionsRules, ListWithoutSelectionKeepsTheStoredValue) {
    EXPECT_EQ(committedSelection(-1, 7), 7u);
    EXPECT_EQ(committedSelection(0, 7), 0u);
    EXPECT_EQ(committedSelection(2, 7), 2u);
}

// The first argument of autoCommitStep is the new state of the function being committed, the
// second the state of the other one. Switching a function off while the other is on must rearm
// rather than just disarm, or the other would lose its timer.
TEST(OptionsRules, SchedulerStepOfOneFunction) {
    struct Case {
        bool x, y, armed;
        AutoStep step;
    };
    // The eight rows are every combination of the three flags.
    const Case cases[] = {
        {false, false, false, AutoStep::None},  {false, true, false, AutoStep::None},
        {false, false, true, AutoStep::Disarm}, {false, true, true, AutoStep::DisarmAndRearm},
        {true, false, false, AutoStep::Arm},    {true, true, false, AutoStep::Arm},
        {true, false, true, AutoStep::None},    {true, true, true, AutoStep::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " armed " << c.armed);
        EXPECT_EQ(autoCommitStep(c.x, c.y, c.armed), c.step);
    }
}

// The Auto page commits AutoSync, then AutoCheck, each against the other as
// Settings hold it at that moment. Whatever the states before and after, the
// scheduler ends armed exactly when one of the two is on. (With one function
// on, every commit re-arms it for that one; the period starts are kept, so
// its due time stays.)
TEST(OptionsRules, PageCommitLeavesTheSchedulerConsistent) {
    // The four low bits give every mix of old and new states. With bits 6, sync goes on and check
    // goes off: the scheduler starts armed, the sync commit yields None, the check commit yields
    // DisarmAndRearm, and it ends armed as sync requires.
    for (int bits = 0; bits < 16; ++bits) {
        bool syncOld = bits & 1, checkOld = bits & 2, syncNew = bits & 4, checkNew = bits & 8;
        SCOPED_TRACE(testing::Message() << "sync " << syncOld << "->" << syncNew << " check " << checkOld << "->"
                                        << checkNew);
        bool armed = syncOld || checkOld;
        auto run = [&](AutoStep step) {
            // Disarming is applied before arming, so DisarmAndRearm, which matches both
            // conditions, ends armed. In the other order it would end disarmed.
            if (step == AutoStep::Disarm || step == AutoStep::DisarmAndRearm) armed = false;
            if (step == AutoStep::Arm || step == AutoStep::DisarmAndRearm) armed = true;
        };
        // The check is not committed yet, so the sync is judged against its old state; the next
        // call already sees the new sync state.
        run(autoCommitStep(syncNew, checkOld, armed));
        run(autoCommitStep(checkNew, syncNew, armed));
        EXPECT_EQ(armed, syncNew || checkNew);
    }
}

// An id without a row is reported as a failure, so the false returned for it cannot pass for a
// disabled control.
bool enabled(const Settings& s, bool installed, int id) {
    ControlEnabling rows[OptionsEnablingRows];
    optionsEnabling(s, installed, rows);
    for (const ControlEnabling& r : rows)
        if (r.id == id) return r.enabled;
    ADD_FAILURE() << "control " << id << " has no enabling rule";
    return false;
}

// Clearing the bytes overrides whatever the declaration left in the record. This requires Settings
// to stay plain data: a member such as std::string would be corrupted.
Settings neutral() {
    Settings s;
    memset(&s, 0, sizeof s);
    return s;
}

// Each row applies one change to a fresh neutral record, so a difference from the base set comes
// from that change alone.
TEST(OptionsRules, EnablingFollowsTheSettings) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(Settings&);
        bool installed;
        std::set<int> on;  // every other governed control is disabled
    };
    const std::set<int> listControls = {IDC_OPT_DEFAULT_ONLY, IDC_OPT_EDIT_LIST, IDC_OPT_REFRESH_LIST, IDC_OPT_SCAN,
                                        IDC_OPT_SERVER_LIST};
    const std::set<int> logDetails = {IDC_OPT_LOG_SYNCS,      IDC_OPT_LOG_ERRORS,   IDC_OPT_LOG_SERVER,
                                      IDC_OPT_LOG_CHECKS,     IDC_OPT_LOG_CORRECTION, IDC_OPT_LOG_RESPONSE,
                                      IDC_OPT_LOG_OLD};
    // The first set is taken by value, so extending it leaves the shared sets as they were.
    auto with = [](std::set<int> a, const std::set<int>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    // The neutral record: list source, logging on, no tray, no range.
    const std::set<int> base = with(listControls, logDetails);
    const Case cases[] = {
        {"neutral", [](Settings&) {}, false, base},
        {"manual A", [](Settings& s) { s.serverSource = 1; }, false, with(logDetails, {IDC_OPT_ADDRESS_A})},
        {"manual B", [](Settings& s) { s.serverSource = 2; }, false, with(logDetails, {IDC_OPT_ADDRESS_B})},
        {"no log", [](Settings& s) { s.noLog = 1; }, false, listControls},
        {"tray", [](Settings& s) { s.useTray = 1; }, false, with(base, {IDC_OPT_RESIDENT})},
        {"range", [](Settings& s) { s.rangeEnabled = 1; }, false,
         with(base, {IDC_OPT_RANGE_LOW, IDC_OPT_RANGE_HIGH, IDC_OPT_RANGE_RESET, IDC_OPT_RANGE_AUTO_RESET})},
        {"autosync", [](Settings& s) { s.autoSyncEnabled = 1; }, false,
         with(base, {IDC_OPT_AUTOSYNC_EVERY, IDC_OPT_AUTOSYNC_UNIT, IDC_OPT_AUTOSYNC_RESET})},
        {"autocheck", [](Settings& s) { s.autoCheckEnabled = 1; }, false,
         with(base, {IDC_OPT_AUTOCHECK_EVERY, IDC_OPT_AUTOCHECK_UNIT, IDC_OPT_AUTOCHECK_RESET})},
        {"service installed", [](Settings&) {}, true, with(base, {IDC_OPT_SERVICE_RUN})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = neutral();
        c.change(s);
        ControlEnabling rows[OptionsEnablingRows];
        optionsEnabling(s, c.installed, rows);
        std::set<int> ids;
        for (const ControlEnabling& r : rows) {
            ids.insert(r.id);
            EXPECT_EQ(r.enabled, c.on.count(r.id) == 1) << "control " << r.id;
        }
        // The set drops duplicates, so its size equals the number of rows only if every id is
        // distinct.
        EXPECT_EQ(ids.size(), OptionsEnablingRows) << "a control is governed twice";
        EXPECT_EQ(ids.count(IDC_OPT_SERVICE_INSTALL), 0u) << "Install/Remove is only disabled by its action";
    }
}

// A control that must stay enabled has no row at all, so the test looks for absent ids, not for
// enabled flags.
TEST(OptionsRules, ProtocolAndUpDownsAreNeverDisabled) {
    Settings s = neutral();
    ControlEnabling rows[OptionsEnablingRows];
    optionsEnabling(s, false, rows);
    for (const ControlEnabling& r : rows)
        for (int id : {IDC_OPT_PROTOCOL, IDC_OPT_AUTOSYNC_SPIN, IDC_OPT_AUTOCHECK_SPIN, IDC_OPT_TIMEOUT_SPIN,
                       IDC_OPT_OFFSET_SPIN})
            EXPECT_NE(r.id, id);
    EXPECT_TRUE(enabled(s, false, IDC_OPT_SERVER_LIST));
}

// The running flag counts only when the service is installed. Lacking the privilege changes both
// tips to 212 and sets the shield, but leaves the captions and runEnabled alone; runEnabled
// follows installed.
TEST(OptionsRules, ServiceButtonsByState) {
    struct Case {
        bool installed, running, privilege;
        // The rows fill this by position, so reordering the members of ServiceButtons means
        // reordering the numbers in the table too.
        ServiceButtons expected;
    };
    const Case cases[] = {
        {false, false, true, {177, 202, 176, 0, false, false}},
        {false, true, true, {177, 202, 176, 0, false, false}},  // a stale running flag changes nothing
        {true, false, true, {174, 203, 176, 204, true, false}},
        {true, true, true, {174, 203, 175, 205, true, false}},
        {false, false, false, {177, 212, 176, 212, false, true}},
        {true, false, false, {174, 212, 176, 212, true, true}},
        {true, true, false, {174, 212, 175, 212, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "installed " << c.installed << " running " << c.running << " privilege "
                                        << c.privilege);
        ServiceButtons b = serviceButtons(c.installed, c.running, c.privilege);
        EXPECT_EQ(b.installCaption, c.expected.installCaption);
        EXPECT_EQ(b.installTip, c.expected.installTip);
        EXPECT_EQ(b.runCaption, c.expected.runCaption);
        EXPECT_EQ(b.runTip, c.expected.runTip);
        EXPECT_EQ(b.runEnabled, c.expected.runEnabled);
        EXPECT_EQ(b.shield, c.expected.shield);
    }
}

// The quotes enclose only the program path, with the switch after them, so a space in the
// directory does not split the path.
TEST(OptionsRules, ServiceCommandLineQuotesThePath) {
    char out[TextSize];
    serviceCommandLine("C:\\Program Files\\Zentick\\", out);
    EXPECT_STREQ(out, "\"C:\\Program Files\\Zentick\\Zentick.exe\" /x");

    // This directory is meant to overfill the buffer: the result must be cut to TextSize - 1
    // characters plus the terminator, and still begin with the opening quote and the start of the
    // path.
    std::string longDir(590, 'd');
    serviceCommandLine(longDir.c_str(), out);
    EXPECT_EQ(strlen(out), TextSize - 1);
    EXPECT_EQ(std::string(out, 9), "\"" + std::string(8, 'd'));
}

}  // namespace
