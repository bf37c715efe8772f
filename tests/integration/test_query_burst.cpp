// The SNTP burst on loopback: up to eight exchanges with a local server, of
// those that agree the one with the shortest round trip kept, and no single
// bad reply deciding the result; the burst's end at a kiss-o'-death,
// a refused or a missing reply; one exchange for a public server; and no
// signal of ours inside an exchange.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include "storage/shared_access.h"
#include "sync/sntp.h"
#include "tests/integration/test_query_fixture.h"

namespace {
using Datagrams = std::vector<std::vector<uint8_t>>;

// How the server answers one request of the burst.
struct Answer {
    uint32_t delayMs = 10;  // fake time that passes before the reply arrives
    int offsetS = 0;        // the server's clock against ours
    enum Kind {
        Good,
        KissOfDeath,
        WrongOrigin,
        Silent,
        Twice,
        NegativeRoundTrip,  // received 10 s before it is sent back
        TransmitAhead,      // sent back ten years after it came
        TenYearsAhead,      // received and sent back ten years ahead, consistently
    } kind = Good;
};

constexpr uint64_t TenYears = 3652ull * 86400 * TicksPerSecond;

class BurstTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        settings.protocol = 1;
    }

    // A server that answers the n-th request as answers[n] (the last one
    // for any further request); it records every transmit timestamp.
    std::unique_ptr<UdpTestServer> serve(std::vector<Answer> answers) {
        auto server = std::make_unique<UdpTestServer>([this, answers](const std::vector<uint8_t>& request) {
            size_t n;
            {
                std::lock_guard<std::mutex> g(mutex_);
                n = transmits_.size();
                transmits_.push_back(std::vector<uint8_t>(request.begin() + 40, request.end()));
            }
            const Answer& a = answers[std::min(n, answers.size() - 1)];
            uint64_t at = clock.now() + int64_t(a.offsetS) * TicksPerSecond;
            uint64_t received = fileTimeToNtp(at), transmit = received;
            if (a.kind == Answer::NegativeRoundTrip) received = fileTimeToNtp(at - 10 * TicksPerSecond);
            if (a.kind == Answer::TransmitAhead) transmit = fileTimeToNtp(at + TenYears);
            if (a.kind == Answer::TenYearsAhead) received = transmit = fileTimeToNtp(at + TenYears);
            clock.advanceMs(a.delayMs);  // the way there and back, as the client's clock sees it
            std::vector<uint8_t> reply = sntpReply(request, received, transmit);
            switch (a.kind) {
                case Answer::KissOfDeath:
                    reply[1] = 0;
                    memcpy(&reply[12], "RATE", 4);
                    break;
                case Answer::WrongOrigin: reply[31] ^= 1; break;
                case Answer::Silent: return Datagrams{};
                case Answer::Twice: return Datagrams{reply, reply};  // the copy comes 15 ms later
                default: break;
            }
            return Datagrams{reply};
        });
        useSntpServer(*server);
        return server;
    }
    std::vector<std::vector<uint8_t>> transmits() {
        std::lock_guard<std::mutex> g(mutex_);
        return transmits_;
    }
    // The offset that the n-th answer gives: its server offset, less half of
    // the round trip that all lands on the way back.
    static int64_t offsetOf(const Answer& a) {
        return (int64_t(a.offsetS) * TicksPerSecond - int64_t(a.delayMs) * 10000 / 2) * 429;
    }

    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> transmits_;
};
}  // namespace

TEST_F(BurstTest, KeepsTheExchangeWithTheShortestRoundTrip) {
    std::vector<Answer> answers;
    const uint32_t delays[SntpBurstSize] = {30, 20, 40, 5, 10, 25, 15, 35};
    for (int i = 0; i < SntpBurstSize; ++i) answers.push_back({delays[i], 2});
    auto server = serve(answers);
    uint32_t firstTick = clock.tick();
    ASSERT_TRUE(query());
    EXPECT_EQ(server->requests(), SntpBurstSize);
    // The fourth exchange, 5 ms: its offset, its server seconds, its round trip.
    EXPECT_EQ(syncContext.clockOffset.load(), offsetOf(answers[3]));
    EXPECT_EQ(syncContext.serverSeconds.load(), uint32_t((utcFileTime(2024, 5, 1, 12, 0, 2) - Epoch1900) / TicksPerSecond));
    EXPECT_EQ(syncContext.roundTripMs.load(), 5u);
    EXPECT_EQ(syncContext.replyTick.load(), firstTick + 30 + 20 + 40 + 5);
    EXPECT_EQ(syncContext.phase.load(), 6);
    // Each request carries its own transmit time, which its reply echoes.
    auto sent = transmits();
    EXPECT_EQ(std::set<std::vector<uint8_t>>(sent.begin(), sent.end()).size(), size_t(SntpBurstSize));
}

TEST_F(BurstTest, EndsAtTheFirstRefusedOrMissingReplyAndUsesWhatItHas) {
    const Answer slow{30, 1}, fast{10, 1}, faster{1, 1};
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        int requests;  // that reach the server
        bool ok;
        int64_t offset;
    } cases[] = {
        {"a kiss-o'-death in the middle", {slow, fast, {1, 0, Answer::KissOfDeath}, faster}, 3, true,
         offsetOf(fast)},
        {"a reply that does not echo our request", {slow, fast, {1, 0, Answer::WrongOrigin}, faster}, 3, true,
         offsetOf(fast)},
        // The copy of the first reply comes while the second is awaited.
        {"a late copy of an earlier reply", {{30, 1, Answer::Twice}, faster}, 2, true, offsetOf({30, 1})},
        {"no reply within the burst's wait", {fast, {1, 0, Answer::Silent}, faster}, 2, true, offsetOf(fast)},
        {"a kiss-o'-death first", {{1, 0, Answer::KissOfDeath}, faster}, 1, false, 0},
        {"a refused reply first", {{1, 0, Answer::WrongOrigin}, faster}, 1, false, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        transmits_.clear();
        auto server = serve(c.answers);
        EXPECT_EQ(query(), c.ok) << c.name;
        EXPECT_EQ(syncContext.clockOffset.load(), c.offset) << c.name;
        EXPECT_TRUE(waitFor([&] { return server->requests() >= c.requests; })) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // nothing more comes
        EXPECT_EQ(server->requests(), c.requests) << c.name;
    }
}

// One bad reply among eight never decides: the result is what the others
// say, or, when they are split, the query fails and the rotation moves on.
TEST_F(BurstTest, OneBadReplyNeverDecides) {
    const uint32_t delays[SntpBurstSize] = {30, 20, 40, 5, 10, 25, 15, 35};
    auto burst = [&](std::vector<std::pair<int, Answer::Kind>> bad, uint32_t badDelay = 1) {
        std::vector<Answer> answers;
        for (int i = 0; i < SntpBurstSize; ++i) answers.push_back({delays[i], 1});
        for (auto [i, kind] : bad) answers[size_t(i)] = {badDelay, 1, kind};
        return answers;
    };
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        bool ok;
        uint32_t keptDelay;  // of the exchange whose offset is the result
    } cases[] = {
        {"all agreeing", burst({}), true, 5},
        {"a negative round trip first", burst({{0, Answer::NegativeRoundTrip}}), true, 5},
        {"a negative round trip in the middle", burst({{4, Answer::NegativeRoundTrip}}), true, 5},
        {"a negative round trip last", burst({{7, Answer::NegativeRoundTrip}}), true, 5},
        {"a transmit time ten years ahead", burst({{4, Answer::TransmitAhead}}), true, 5},
        {"the fifth ten years ahead with the shortest round trip", burst({{4, Answer::TenYearsAhead}}), true, 5},
        {"half of them ten years ahead",
         burst({{1, Answer::TenYearsAhead}, {3, Answer::TenYearsAhead}, {5, Answer::TenYearsAhead},
                {7, Answer::TenYearsAhead}}),
         false, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        transmits_.clear();
        auto server = serve(c.answers);
        EXPECT_EQ(query(), c.ok) << c.name;
        EXPECT_EQ(server->requests(), SntpBurstSize) << c.name;
        EXPECT_EQ(syncContext.clockOffset.load(), c.ok ? offsetOf({c.keptDelay, 1}) : 0) << c.name;
        if (c.ok) {
            EXPECT_EQ(syncContext.serverSeconds.load(),
                      uint32_t((utcFileTime(2024, 5, 1, 12, 0, 1) - Epoch1900) / TicksPerSecond)) << c.name;
        }
    }
}

TEST_F(BurstTest, APublicServerGetsExactlyOneRequest) {
    localAddressRule = [](const NetAddress&) { return false; };
    auto server = serve({{20, 1}, {1, 2}});
    ASSERT_TRUE(query());
    EXPECT_EQ(syncContext.clockOffset.load(), offsetOf({20, 1}));
    EXPECT_EQ(syncContext.roundTripMs.load(), 20u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server->requests(), 1);
}

TEST_F(BurstTest, AnAbortDuringTheBurstLeavesNoResult) {
    auto server = serve({{10, 1}, {1, 0, Answer::Silent}});
    start();
    ASSERT_TRUE(waitFor([&] { return server->requests() == 2; }));
    abortQuery();
    EXPECT_EQ(syncContext.failed.load(), 1u);
    EXPECT_EQ(syncContext.phase.load(), 4);
    EXPECT_EQ(syncContext.clockOffset.load(), 0);
}

TEST_F(BurstTest, NothingOfOursRunsInsideAnExchange) {
    // A stand-in for the status thread: each signal costs it some work, as
    // a progress text costs the window a message and a repaint.
    std::atomic<bool> stop{false}, working{false};
    std::atomic<int> woken{0};
    syncContext.wakeEvent.reset();
    syncContext.wakeEvent.listen(true);
    std::thread status([&] {
        while (!stop.load()) {
            if (!syncContext.wakeEvent.wait(20)) continue;
            working.store(true);
            syncContext.wakeEvent.reset();
            woken.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            working.store(false);
        }
    });
    // Between T1 and T4 of each exchange, at the server: no work of that
    // thread under way, no signal waiting for it.
    std::atomic<int> busyInside{0};
    UdpTestServer server([&](const std::vector<uint8_t>& request) {
        if (working.load() || syncContext.wakeEvent.wait(0)) busyInside.fetch_add(1);
        uint64_t t = fileTimeToNtp(clock.now());
        return Datagrams{sntpReply(request, t, t)};
    });
    useSntpServer(server);
    bool ok = query();
    stop.store(true);
    status.join();
    syncContext.wakeEvent.listen(false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(server.requests(), SntpBurstSize);
    EXPECT_EQ(busyInside.load(), 0);
    EXPECT_GE(woken.load(), 1);  // the progress was still signalled
}
