// The server list: reading rules in fill and fetch mode, the built-in
// default, where the list is found, readers that meet, and the fall-back to
// Manual A.
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "platform/posix/recording_combo.h"
#include "platform/resources.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "sync/sync_context.h"
#include "tests/unit/file_holder.h"
#include "tests/unit/text_files_fixture.h"

namespace {

constexpr Window OptionsPage = 0x6200;
// The built-in list: national time services' servers, then the pool's names,
// then public NTS servers.
constexpr size_t DefaultListEntries = 27;

class ServerListTest : public TextFilesTest {
protected:
    void SetUp() override {
        TextFilesTest::SetUp();
        serverListUnusable = 0;
        settings.serverSource = 0;
        settings.serverIndex = 0;
        recording::clearCombos();
    }
    std::vector<std::string> fill() {
        refreshServerCombo(OptionsPage);
        return recording::combo(OptionsPage, ServerComboId).items;
    }
};

struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> entries;
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> cases = {
    {"CR LF, 3 characters make an entry", "ab\r\nabc\r\nhost.example\r\n", {"abc", "host.example"}},
    {"a comment anywhere skips the line", "#list\r\nhost.example #old\r\n#\r\nnext.example\r\n", {"next.example"}},
    {"taken unchanged", " sp ace \r\n10.0.0.1\r\n", {" sp ace ", "10.0.0.1"}},
    {"CR only", "one.example\rtwo.example\r", {"one.example", "two.example"}},
    {"LF only", "one.example\ntwo.example\n", {"one.example", "two.example"}},
    {"last line without a line end", "one.example\r\ntwo.example", {"one.example", "two.example"}},
    {"over 599 characters cut at 599", std::string(700, 'h') + "\r\nnext.example\r\n",
     {std::string(599, 'h'), "next.example"}},
    {"empty", "", {}},
    {"no entry among comments and short lines", "#Add as many as you like!\r\nab\r\n\r\n", {}},
};

class ServerListFile : public ServerListTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ServerListFile, FillAndFetch) {
    const Case& c = GetParam();
    writeFile(data_ + "ServFile.txt", c.file);
    EXPECT_EQ(fill(), c.entries);
    EXPECT_EQ(serverListUnusable.load(), c.entries.empty() ? 1u : 0u);
    for (size_t i = 0; i < c.entries.size(); ++i) {
        char out[600] = "before";
        EXPECT_TRUE(readServerList(int(i) + 1, out)) << "entry " << i + 1;
        EXPECT_EQ(out, c.entries[i]);
    }
    char out[600] = "before";
    EXPECT_FALSE(readServerList(int(c.entries.size()) + 1, out));
    EXPECT_STREQ(out, "before");
}

INSTANTIATE_TEST_SUITE_P(Files, ServerListFile, ::testing::ValuesIn(cases),
                         [](const auto& info) { return caseName(info.param.name); });

// With DefSet.txt the program folder may be read-only: the default list is
// made in the data folder, where the reads then find it.
TEST_F(ServerListTest, MissingListGetsTheDefaultInDataDir) {
    createServerListIfMissing();
    EXPECT_EQ(serverListUnusable.load(), 0u);
    EXPECT_FALSE(exists(program_ + "ServFile.txt"));
    const char* data;
    int size;
    ASSERT_TRUE(defaultResource(DefaultServersResource, &data, &size));
    EXPECT_EQ(readFile(data_ + "ServFile.txt"), std::string(data, size_t(size)));

    std::vector<std::string> entries = fill();
    ASSERT_EQ(entries.size(), DefaultListEntries);
    for (const auto& e : entries) EXPECT_EQ(e.find('#'), std::string::npos);
    char out[600];
    ASSERT_TRUE(readServerList(1, out));
    EXPECT_EQ(out, entries[0]);
    EXPECT_TRUE(readServerList(int(DefaultListEntries), out));
    EXPECT_EQ(out, entries.back());
    EXPECT_STREQ(out, "nts://ptbtime2.ptb.de");
    EXPECT_FALSE(readServerList(int(DefaultListEntries) + 1, out));
    EXPECT_EQ(out, entries.back());
}

TEST_F(ServerListTest, ExistingListKept) {
    for (const std::string& folder : {data_, program_}) {
        writeFile(folder + "ServFile.txt", "mine.example\r\n");
        createServerListIfMissing();
        EXPECT_EQ(readFile(folder + "ServFile.txt"), "mine.example\r\n");
        // A list beside the program is not hidden behind a new default.
        EXPECT_EQ(exists(data_ + "ServFile.txt"), folder == data_);
        std::filesystem::remove(folder + "ServFile.txt");
    }
    EXPECT_FALSE(exists(program_ + "ServFile.txt"));
}

TEST_F(ServerListTest, ListThatCannotBeCreatedIsUnusable) {
    snprintf(dataDir, sizeof dataDir, "%s", (root_ + "read-only/").c_str());
    createServerListIfMissing();
    EXPECT_EQ(serverListUnusable.load(), 1u);
    char out[600] = "before";
    EXPECT_FALSE(readServerList(1, out));
    EXPECT_STREQ(out, "before");
    EXPECT_EQ(fillServerList(OptionsPage, ServerComboId), 0);
}

// The sheet's Refresh and the status thread's fetch meet often; neither may
// find the list "missing" because the other has it open.
TEST_F(ServerListTest, ReadersNeverShutEachOtherOut) {
    writeFile(data_ + "ServFile.txt", "one.example\r\ntwo.example\r\n");
    constexpr int Rounds = 3000;
    std::atomic<int> fetchFailures{0};
    std::thread fetcher([&] {
        char out[600];
        for (int i = 0; i < Rounds; ++i)
            if (!readServerList(2, out)) ++fetchFailures;
    });
    int refreshFailures = 0;
    for (int i = 0; i < Rounds; ++i)
        if (refreshServerCombo(OptionsPage) != 2) ++refreshFailures;
    fetcher.join();
    EXPECT_EQ(fetchFailures.load(), 0);
    EXPECT_EQ(refreshFailures, 0);
    EXPECT_EQ(serverListUnusable.load(), 0u);
    EXPECT_EQ(settings.serverSource, 0u);
}

// Another program holding the list (an editor saving it): a brief hold is
// waited out; a long one is no reason to give up the list for Manual A.
TEST_F(ServerListTest, ListHeldByAnotherProgram) {
    writeFile(data_ + "ServFile.txt", "one.example\r\n");
    {
        FileHolder holder(data_ + "ServFile.txt", 300);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(fill(), std::vector<std::string>{"one.example"});
    }
    {
        FileHolder holder(data_ + "ServFile.txt", 300);
        char out[600] = "before";
        EXPECT_TRUE(readServerList(1, out));
        EXPECT_STREQ(out, "one.example");
    }
    {
        FileHolder holder(data_ + "ServFile.txt", int(FileWaitMs) + 500);
        EXPECT_EQ(refreshServerCombo(OptionsPage), 0);
    }
    {
        // A fetch tells the hold from an entry that is not there.
        FileHolder holder(data_ + "ServFile.txt", int(FileWaitMs) + 500);
        char out[600] = "before";
        FileError why = FileError::None;
        EXPECT_FALSE(readServerList(1, out, &why));
        EXPECT_EQ(why, FileError::Held);
        EXPECT_STREQ(out, "before");
    }
    char out[600] = "before";
    FileError why = FileError::Held;
    EXPECT_FALSE(readServerList(2, out, &why));
    EXPECT_EQ(why, FileError::None);
    EXPECT_EQ(serverListUnusable.load(), 0u);
    EXPECT_EQ(settings.serverSource, 0u);
}

TEST_F(ServerListTest, FoundInDataDirFirstThenProgramDir) {
    writeFile(program_ + "ServFile.txt", "program.example\r\n");
    char out[600];
    ASSERT_TRUE(readServerList(1, out));
    EXPECT_STREQ(out, "program.example");
    writeFile(data_ + "ServFile.txt", "data.example\r\n");
    ASSERT_TRUE(readServerList(1, out));
    EXPECT_STREQ(out, "data.example");
    EXPECT_EQ(fill(), std::vector<std::string>{"data.example"});
}

TEST_F(ServerListTest, EntryNumbersStartAtOne) {
    writeFile(data_ + "ServFile.txt", "one.example\r\n");
    char out[600] = "before";
    EXPECT_FALSE(readServerList(0, out));
    EXPECT_FALSE(readServerList(-1, out));
    EXPECT_STREQ(out, "before");
}

TEST_F(ServerListTest, EmptyListFallsBackToManualA) {
    struct {
        uint32_t source, expected;
    } sources[] = {{0, 1}, {1, 1}, {2, 2}};
    for (const auto& s : sources) {
        writeFile(data_ + "ServFile.txt", "#nothing\r\n");
        settings.serverSource = s.source;
        EXPECT_EQ(refreshServerCombo(OptionsPage), 0);
        EXPECT_EQ(serverListUnusable.load(), 1u);
        EXPECT_EQ(settings.serverSource, s.expected) << "from " << s.source;

        // Once the list has entries again the flag clears; the source stays.
        writeFile(data_ + "ServFile.txt", "one.example\r\n");
        EXPECT_EQ(refreshServerCombo(OptionsPage), 1);
        EXPECT_EQ(serverListUnusable.load(), 0u);
        EXPECT_EQ(settings.serverSource, s.expected);
    }
}

TEST_F(ServerListTest, RefreshReplacesItemsAndSelectsServerIndex) {
    writeFile(data_ + "ServFile.txt", "one.example\r\ntwo.example\r\nthree.example\r\n");
    settings.serverIndex = 1;
    refreshServerCombo(OptionsPage);
    refreshServerCombo(OptionsPage);
    recording::Combo c = recording::combo(OptionsPage, ServerComboId);
    EXPECT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.selection, 1);
    // An index past the end of a shortened list selects nothing.
    writeFile(data_ + "ServFile.txt", "one.example\r\n");
    refreshServerCombo(OptionsPage);
    c = recording::combo(OptionsPage, ServerComboId);
    EXPECT_EQ(c.items, std::vector<std::string>{"one.example"});
    EXPECT_EQ(c.selection, -1);
}

}  // namespace
