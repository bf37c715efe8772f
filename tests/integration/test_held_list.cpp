// A server list that another program holds open during a run: the window's
// thread never waits for it, nor does anything that takes the run lock; a
// step that cannot read the list fails and the round goes on; and a run that
// cannot read its first entry does not ask the last run's server instead.
#include <cstring>
#include <thread>
#include "tests/support/run_fixture.h"
#include "tests/unit/file_holder.h"

namespace {
constexpr int HoldLongerThanTheWait = int(FileWaitMs) + 1000;

class HeldList : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        settings.protocol = 0;  // RFC-868: one query per entry
        settings.logErrors = 1;
        timeProtocolPort = server.port();
    }
    std::string list() const { return folder_ + "ServFile.txt"; }
    // Passes on their own thread, as the status thread makes them, until the
    // run has ended or limit passes were made.
    std::thread statusThread(int limit) {
        return std::thread([this, limit] {
            for (int n = 0; n < limit && syncContext.runState.load() != RunIdle; ++n) pass();
        });
    }
    static bool shown(const std::string& text) {
        for (const std::string& s : statusHistory())
            if (s == text) return true;
        return false;
    }

    // 127.0.0.3 answers with the fake clock's time; so would 127.0.0.9, the
    // server of an earlier run, were it asked.
    TcpTestServer server{[this](int fd, int, int) { sendSeconds(fd, serverNow()); }, {0x7F000003u, 0x7F000009u}};
};

TEST_F(HeldList, AtTheStartTheWindowDoesNotWaitAndTheLastServerIsNotAsked) {
    serverList({"127.0.0.3"});
    strcpy(syncContext.serverName, "127.0.0.9");  // where the last run ended
    {
        FileHolder holder(list(), HoldLongerThanTheWait);
        ASSERT_TRUE(holder.holding());
        EXPECT_LT(msTaken([] { startRun(TestWindow); }), 500);  // the Correct button's thread
        EXPECT_NE(syncContext.runState.load(), RunIdle);
        pass();  // the status thread waits for the list, in vain
        EXPECT_EQ(server.connections(), 0);
    }
    passesToEnd(2000);
    EXPECT_EQ(syncContext.runState.load(), RunIdle);
    EXPECT_TRUE(shown("Unable to sync from")) << status();
    EXPECT_EQ(control(IDC_SERVER_NAME).text, "127.0.0.3");
    EXPECT_EQ(server.order(), std::vector<int>{0});  // never 127.0.0.9
}

TEST_F(HeldList, DuringTheRotationTheLockIsFreeAndTheRoundGoesOn) {
    serverList({"127.0.0.2", "127.0.0.3"});  // nothing answers at .2
    startRun(TestWindow);
    ASSERT_TRUE(waitForQueryEnd());
    std::thread passes;
    long long commandMs = 0;
    {
        // Held across two steps' waits, as an editor might while saving.
        FileHolder holder(list(), 2 * int(FileWaitMs) + 1000);
        ASSERT_TRUE(holder.holding());
        passes = statusThread(40);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The status thread is waiting for the list: Correct meanwhile finds
        // the run active at once.
        commandMs = msTaken([] { EXPECT_FALSE(startCommandRun(TestWindow, true)); });
    }
    passes.join();
    EXPECT_LT(commandMs, 500);
    // The run went on past the held steps instead of ending as if the list
    // were empty, and the next round got the answer.
    ASSERT_NE(syncContext.runState.load(), RunIdle) << status();
    passesToEnd(3000);
    EXPECT_TRUE(shown("Unable to sync from")) << status();
    EXPECT_EQ(control(IDC_SERVER_NAME).text, "127.0.0.3");
    EXPECT_EQ(status().rfind("Time Checked", 0), 0u) << status();
    EXPECT_EQ(server.order(), std::vector<int>{0});
}
}  // namespace
