// The strings file: reading rules, slot numbering, the built-in default and
// the control tables.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "platform/files.h"
#include "platform/posix/recording_window.h"
#include "platform/resources.h"
#include "storage/string_table.h"
#include "tests/unit/text_files_fixture.h"

namespace {

// Lines "text from" .. "text to-1", each ended by end.
std::string texts(int from, int to, const std::string& end = "\r\n") {
    // The range is half open, so texts(0, 250) fills slots 0 to 249. Each line is longer than one
    // character and far shorter than 51, so it takes exactly one slot and its number matches its
    // slot.
    std::string s;
    for (int i = from; i < to; ++i) s += "text " + std::to_string(i) + end;
    return s;
}
// A text of n characters that shows where it was cut.
std::string longText(size_t n) {
    // The letters run A to Z and start over, so characters out of place where a text crosses into
    // the next slot show in a comparison. None of them is #, so they cannot turn the line into a
    // comment.
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('A' + i % 26);
    return s;
}

// The failing cases list no slots, so they check the result and the untouched file but claim
// nothing about the table after a failed load.
struct Case {
    const char* name;
    std::string file;
    bool loads;
    std::vector<std::pair<int, std::string>> slots;  // expected slot texts
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A load needs 250 filled slots, not 250 lines: with the 51-character text 249 lines are enough,
// because that text takes slots 5 and 6. In these cases the slots taken are the length divided by
// 50, rounded up. So 700 characters, cut to 599, take 12 slots, 5 to 16, and the next line must be
// "text 17". Keep this sum right when adding a case, or the later numbers shift.
const std::vector<Case> cases = {
    {"CR LF", texts(0, 250), true, {{0, "text 0"}, {249, "text 249"}, {250, ""}}},
    {"CR only", texts(0, 250, "\r"), true, {{0, "text 0"}, {249, "text 249"}}},
    {"CR CR LF reads as before", texts(0, 250, "\r\r\n"), true, {{0, "text 0"}, {249, "text 249"}}},
    {"LF only", texts(0, 250, "\n"), true, {{0, "text 0"}, {249, "text 249"}}},
    {"CR LF then LF only", texts(0, 100) + texts(100, 250, "\n"), true, {{99, "text 99"}, {100, "text 100"}}},
    {"last line without a line end", texts(0, 249) + "text 249", true, {{248, "text 248"}, {249, "text 249"}}},
    {"too few lines", texts(0, 249), false, {}},
    {"empty", "", false, {}},
    {"comment lines take no slot",
     texts(0, 11) + "# a translator's note\r\ntext 11 # marked\r\n#\r\n" + texts(11, 250), true,
     {{10, "text 10"}, {11, "text 11"}, {249, "text 249"}}},
    {"short lines take no slot", texts(0, 5) + "x\r\n\r\n \r\n" + texts(5, 250), true,
     {{4, "text 4"}, {5, "text 5"}}},
    {"two characters make a text", texts(0, 5) + "ab\r\n" + texts(6, 250), true, {{5, "ab"}, {6, "text 6"}}},
    {"51 characters take two slots", texts(0, 5) + longText(51) + "\r\n" + texts(7, 250), true,
     {{5, longText(51)}, {7, "text 7"}, {249, "text 249"}}},
    {"50 characters read whole and alone", texts(0, 5) + longText(50) + "\r\n" + texts(6, 250), true,
     {{4, "text 4"}, {5, longText(50)}, {6, "text 6"}}},
    {"100 characters read whole and alone", texts(0, 5) + longText(100) + "\r\n" + texts(7, 250), true,
     {{5, longText(100)}, {7, "text 7"}}},
    {"over 599 characters cut at 599", texts(0, 5) + longText(700) + "\r\n" + texts(17, 250), true,
     {{5, longText(599)}, {17, "text 17"}, {249, "text 249"}}},
    {"a # past the cut still makes a comment", texts(0, 5) + longText(650) + "#\r\n" + texts(5, 250), true,
     {{5, "text 5"}}},
    {"lines after slot 250 fill the slots after it", texts(0, 260), true,
     {{250, "text 250"}, {251, "text 251"}, {259, "text 259"}}},
    {"a long text may start at slot 250", texts(0, 250) + longText(599) + "\r\ntext x\r\n", true,
     {{250, longText(599)}, {262, "text x"}}},
    {"a long text at slot 249 takes two slots", texts(0, 249) + longText(60) + "\r\ntext x\r\n", true,
     {{249, longText(60)}, {251, "text x"}}},
};

class StringsFile : public TextFilesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(StringsFile, ReadsSlots) {
    const Case& c = GetParam();
    writeFile(data_ + "Strings.txt", c.file);
    EXPECT_EQ(loadStringTable(), c.loads);
    for (const auto& [n, text] : c.slots) EXPECT_EQ(slot(n), text) << "slot " << n;
    // A file that is there is never replaced, even a damaged one.
    EXPECT_EQ(readFile(data_ + "Strings.txt"), c.file);
}

// GoogleTest allows only letters, digits and underscores in a test name and wants each name unique
// in its suite, so the readable case names pass through caseName.
INSTANTIATE_TEST_SUITE_P(Files, StringsFile, ::testing::ValuesIn(cases),
                         [](const auto& info) { return caseName(info.param.name); });

std::string builtInStrings() {
    const char* data;
    int size;
    // The size comes with the data, so the copy does not rely on a terminator. A missing resource
    // gives an empty string.
    if (!defaultResource(DefaultStringsResource, &data, &size)) return {};
    return std::string(data, size_t(size));
}

using StringTableTest = TextFilesTest;

TEST_F(StringTableTest, MissingFileGetsTheDefaultInDataDir) {
    ASSERT_TRUE(loadStringTable());
    EXPECT_EQ(readFile(data_ + "Strings.txt"), builtInStrings());
    EXPECT_FALSE(exists(program_ + "Strings.txt"));

    const std::pair<int, const char*> expected[] = {
        {0, "Check"},
        {5, "How long Zentick will wait for a respose"},
        {9, "Ready"},
        {104, "Zentick v1.3 Log"},
        {180, "Time Checked"},
        {211, "Internet Time Synchronisation"},
        {212, "Runs Zentick as an administrator so Service settings can be changed"},
        {242, "Ensure that the Time Zone settings are not changed."},
        {248, "Runs Zentick as an administrator so the time can be set"},
        {250, "END OF NEEDED STUFF"},
        {251, "aaaa"},  // the filler lines come after slot 250
        {268, "aaaa"},
    };
    // Both sides are C strings here, so EXPECT_EQ would compare addresses; EXPECT_STREQ compares
    // the characters.
    for (const auto& [n, text] : expected) EXPECT_STREQ(slot(n), text) << "slot " << n;
    // Every slot keeps its number: one slot per text up to 211, two from 212.
    for (int n = 0; n < 212; ++n) {
        // A line under two characters takes no slot and one over 50 takes two, so either would
        // renumber all the texts after it.
        EXPECT_GE(strlen(slot(n)), 2u) << "slot " << n;
        EXPECT_LE(strlen(slot(n)), 50u) << "slot " << n;
    }
    // These 19 texts start at the even slots 212 to 248, and the last also takes 249, which puts
    // the end mark at 250. The text at 242 has just 51 characters: one fewer and it would take a
    // single slot, moving every later text down by one.
    for (int n = 212; n < 250; n += 2) {
        EXPECT_GT(strlen(slot(n)), 50u) << "slot " << n;
        EXPECT_LE(strlen(slot(n)), 100u) << "slot " << n;
    }
}

TEST_F(StringTableTest, BuiltInDefaultReadsTheSameWithoutAFile) {
    ASSERT_TRUE(loadStringTable());
    // The texts are copied before the second load, so the comparison does not depend on pointers
    // that slot returned earlier.
    std::vector<std::string> fromFile;
    for (int n = 0; n < TableSlots; ++n) fromFile.push_back(slot(n));
    ASSERT_TRUE(loadDefaultStrings());
    for (int n = 0; n < TableSlots; ++n) EXPECT_EQ(slot(n), fromFile[size_t(n)]) << "slot " << n;
}

TEST_F(StringTableTest, ProgramDirFileUsedAndNothingWritten) {
    writeFile(program_ + "Strings.txt", texts(0, 250));
    ASSERT_TRUE(loadStringTable());
    EXPECT_STREQ(slot(0), "text 0");
    EXPECT_FALSE(exists(data_ + "Strings.txt"));
}

TEST_F(StringTableTest, DataDirWinsOverProgramDir) {
    writeFile(program_ + "Strings.txt", texts(0, 250));
    // The two files differ only in slot 0, so that slot tells which one was read.
    writeFile(data_ + "Strings.txt", "data\r\n" + texts(1, 250));
    ASSERT_TRUE(loadStringTable());
    EXPECT_STREQ(slot(0), "data");
}

TEST_F(StringTableTest, BuiltInTextsWhenNoneExistsAndNoneCanBeWritten) {
    writeFile(program_ + "Strings.txt", texts(0, 250));
    ASSERT_TRUE(loadStringTable());
    fileDelete((program_ + "Strings.txt").c_str());
    // With the program folder's file deleted and the data folder pointing at a path that does not
    // exist, both reading and writing fail. The earlier load left "text 0" in the table, so
    // finding "Check" proves that the table was filled again.
    snprintf(dataDir, sizeof dataDir, "%s", (root_ + "missing/").c_str());
    EXPECT_TRUE(loadStringTable());
    EXPECT_STREQ(slot(0), "Check");  // the built-in text, nothing stale from before
    EXPECT_STREQ(slot(250), "END OF NEEDED STUFF");
    EXPECT_FALSE(exists(root_ + "missing/Strings.txt"));
}

TEST_F(StringTableTest, ResetReplacesTheFileButNotTheTexts) {
    writeFile(data_ + "Strings.txt", texts(0, 250));
    ASSERT_TRUE(loadStringTable());
    // Writing the default touches only the file; the table keeps its texts until the next load.
    ASSERT_TRUE(writeDefaultStrings((data_ + "Strings.txt").c_str()));
    EXPECT_EQ(readFile(data_ + "Strings.txt"), builtInStrings());
    EXPECT_STREQ(slot(0), "text 0");
    EXPECT_FALSE(writeDefaultStrings((root_ + "missing/Strings.txt").c_str()));
}

TEST_F(StringTableTest, AddedSlotsAFileLeavesOutTakeTheBuiltInTexts) {
    ASSERT_TRUE(loadDefaultStrings());
    const std::string added = slot(AddedSlotFirst), added1 = slot(AddedSlotFirst + 1);
    ASSERT_FALSE(added.empty());
    // A file made for 1.4: its 250 texts, then the fillers, nothing after.
    std::string old = texts(0, 251);
    // Slots 0 to 250 are filled above and these 18 lines take 251 to 268, so the next line in the
    // file, "mine" below, lands in AddedSlotFirst.
    for (int n = 0; n < 18; ++n) old += "aaaa\r\n";
    writeFile(data_ + "Strings.txt", old);
    ASSERT_TRUE(loadStringTable());
    EXPECT_STREQ(slot(0), "text 0");
    EXPECT_STREQ(slot(251), "aaaa");
    EXPECT_EQ(slot(AddedSlotFirst), added);
    // A file that has the added text uses its own.
    writeFile(data_ + "Strings.txt", old + "mine\r\n");
    ASSERT_TRUE(loadStringTable());
    EXPECT_STREQ(slot(AddedSlotFirst), "mine");
    // A long text whose end (here its terminator alone) falls into an added
    // slot keeps it: that slot is the file's.
    writeFile(data_ + "Strings.txt", texts(0, AddedSlotFirst - 1) + longText(51) + "\r\n");
    ASSERT_TRUE(loadStringTable());
    // The 51 characters fill the slot before the added ones completely, and the terminator is the
    // first byte of AddedSlotFirst. A built-in text put there would overwrite it and the long text
    // would run on into that text. The slot after it is untouched by the file and takes the
    // built-in text.
    EXPECT_EQ(slot(AddedSlotFirst - 1), longText(51));
    EXPECT_EQ(slot(AddedSlotFirst + 1), added1);
}

TEST_F(StringTableTest, ATextThatWouldRunPastTheTableEndsTheReading) {
    // These lines leave two slots free. The 120 characters need three, so the text is dropped
    // whole, not cut, and "last" is not read although it would fit. The load still succeeds, as
    // the needed slots are filled.
    std::string file = texts(0, TableSlots - 2);
    file += std::string(120, 'x') + "\r\nlast\r\n";  // three slots from TableSlots - 2
    writeFile(data_ + "Strings.txt", file);
    ASSERT_TRUE(loadStringTable());
    EXPECT_EQ(std::string(slot(TableSlots - 3)), "text " + std::to_string(TableSlots - 3));
    EXPECT_STREQ(slot(TableSlots - 2), "");
    EXPECT_STREQ(slot(TableSlots - 1), "");
}

TEST_F(StringTableTest, SlotsOutsideTheTableAreEmpty) {
    ASSERT_TRUE(loadDefaultStrings());
    // An index outside the table gives an empty string, not a null pointer, so callers can use the
    // result unchecked.
    EXPECT_STREQ(slot(-1), "");
    EXPECT_STREQ(slot(TableSlots), "");
    // This slot is inside the table, but the built-in strings do not reach it.
    EXPECT_STREQ(slot(TableSlots - 1), "");
}

TEST_F(StringTableTest, ControlTablesPutSlotTextsOnControls) {
    ASSERT_TRUE(loadDefaultStrings());
    recording::clear();
    // The table carries no length, so the reading stops at SlotTableEnd. The control number beside
    // the mark is there to show that it is not used.
    const SlotControl table[] = {{0, 1001}, {3, 1002}, {250, 1003}, {SlotTableEnd, 1004}};
    // Texts go to window w and tips to w + 1, so the records of the two calls stay apart even
    // though the control numbers are the same.
    const Window w = 0x5100;
    applyControlTexts(w, table);
    applyControlTips(w + 1, table);
    EXPECT_EQ(recording::control(w, 1001).text, "Check");
    EXPECT_EQ(recording::control(w, 1002).text, "Time Zone");
    EXPECT_EQ(recording::control(w, 1003).text, "END OF NEEDED STUFF");
    EXPECT_TRUE(recording::control(w, 1004).history.empty());  // the end mark is no pair
    EXPECT_EQ(recording::control(w + 1, 1001).tip, "Check");
    EXPECT_EQ(recording::control(w + 1, 1003).tip, "END OF NEEDED STUFF");
    EXPECT_TRUE(recording::control(w + 1, 1001).history.empty());  // tips only
    EXPECT_TRUE(recording::control(w + 1, 1004).tip.empty());
}

}  // namespace
