// NTS end to end on loopback against chronyd -x serving NTS with a
// certificate from a test CA: a query, a burst, cookies running out, and a
// server restarted with new keys (an NTSN kiss, then a new key exchange).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include "storage/locations.h"
#include "sync/nts.h"
#include "tests/integration/test_query_fixture.h"
#include "tests/support/temp_folder.h"

namespace {
// Ports of this process's own (ctest runs tests side by side in one namespace),
// below the ephemeral range.
const uint16_t TestKePort = uint16_t(10000 + getpid() % 10000 * 2), TestNtpPort = uint16_t(TestKePort + 1);
const std::string EntryText = "nts://localhost:" + std::to_string(TestKePort);
const char* const Entry = EntryText.c_str();

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool portOpen(uint16_t port) {
    if (startWinsock() != 0) return false;
    Socket s = netSocket(true);
    bool open = s != InvalidSocket && netConnect(s, ipv4Address(netInetAddr("127.0.0.1")), port);
    if (s != InvalidSocket) netClose(s);
    stopWinsock();
    return open;
}

class NtsTest : public QueryTest {
protected:
    static void SetUpTestSuite() {
        char pattern[256];
        snprintf(pattern, sizeof pattern, "%s", tempPattern("nts").c_str());
        folder_ = mkdtemp(pattern) ? pattern : "";
        const std::string& f = folder_;
        // A test CA and a certificate for localhost signed by it.
        certificates_ =
            !f.empty() &&
            run("cd " + f + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
                " -out ca.pem -days 2 -subj /CN=ZentickTestCA && openssl req -newkey ec -pkeyopt"
                " ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=localhost && printf"
                " 'subjectAltName=DNS:localhost\\n' >ext.cnf && openssl x509 -req -in server.csr -CA ca.pem -CAkey"
                " ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf");
    }
    static void TearDownTestSuite() {
        if (!folder_.empty()) run("rm -rf " + folder_);
    }

    void SetUp() override {
        QueryTest::SetUp();
        if (!certificates_ || !run("command -v chronyd")) GTEST_SKIP() << "no openssl or chronyd";
        settings.protocol = 1;
        snprintf(dataDir, sizeof dataDir, "%s/", folder_.c_str());
        snprintf(programDir, sizeof programDir, "%s/", folder_.c_str());
        ASSERT_TRUE(run("cp " + folder_ + "/ca.pem " + folder_ + "/NtsTrust.pem"));
        strcpy(syncContext.serverName, Entry);
        startChronyd();
    }
    void TearDown() override {
        stopChronyd();
        ntsTrimCookies(Entry, 0);
        QueryTest::TearDown();
        dataDir[0] = programDir[0] = 0;
    }

    // chronyd with NTS on loopback; without a dump folder every start has new keys.
    void startChronyd() {
        std::ofstream(folder_ + "/chrony.conf")
            << "port " << TestNtpPort << "\nbindaddress 127.0.0.1\nallow 127.0.0.0/8\nlocal stratum 8\ncmdport 0\n"
            << "bindcmdaddress /\nntsport " << TestKePort << "\nntsserverkey " << folder_ << "/server.key\n"
            << "ntsservercert " << folder_ << "/server.pem\npidfile " << folder_ << "/chronyd.pid\n";
        pid_ = fork();
        if (pid_ == 0) {
            freopen((folder_ + "/chronyd.out").c_str(), "a", stdout);
            dup2(1, 2);
            execlp("chronyd", "chronyd", "-x", "-d", "-u", "root", "-f", (folder_ + "/chrony.conf").c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(waitFor([] { return portOpen(TestKePort); }))
            << "chronyd serves no NTS-KE: " << std::ifstream(folder_ + "/chronyd.out").rdbuf();
    }
    void stopChronyd() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    // One query; true when it gave an authenticated result.
    bool authenticatedQuery() {
        bool ok = query();
        return ok && syncContext.ntsResult.load() == NtsAuthenticated;
    }

    static std::string folder_;
    static bool certificates_;
    pid_t pid_ = 0;
};
std::string NtsTest::folder_;
bool NtsTest::certificates_ = false;

bool publicServer(const NetAddress&) { return false; }
}  // namespace

TEST_F(NtsTest, AQueryIsAuthenticatedAndKeepsItsCookies) {
    localAddressRule = publicServer;  // one exchange
    int exchanges = ntsKeyExchangeCount();
    ASSERT_TRUE(authenticatedQuery());
    EXPECT_EQ(ntsKeyExchangeCount(), exchanges + 1);
    EXPECT_STREQ(syncContext.serverAddress, "127.0.0.1");  // NTP went to the port the key exchange named
    EXPECT_EQ(ntsCookiesHeld(Entry), size_t(NtsMaxCookies));  // the spent one came back
    // The next query needs no key exchange.
    ASSERT_TRUE(authenticatedQuery());
    EXPECT_EQ(ntsKeyExchangeCount(), exchanges + 1);
}

TEST_F(NtsTest, ABurstSpendsACookieForEachRequestAndGetsOneBack) {
    // A burst's replies must agree within the clocks' steps: against a real
    // server the clock has to run, or each reply would read as another offset.
    const ClockDriver frozen = clockDriver();
    ClockDriver running = frozen;
    running.now = platformClock().now;
    installClock(&running);
    int exchanges = ntsKeyExchangeCount();
    for (int i = 0; i < 3; ++i) {
        bool ok = authenticatedQuery();
        if (!ok) installClock(&frozen);
        ASSERT_TRUE(ok) << i;
    }
    installClock(&frozen);
    EXPECT_EQ(ntsKeyExchangeCount(), exchanges + 1);  // 3 bursts of 8 from the first 8 cookies
    EXPECT_EQ(ntsCookiesHeld(Entry), size_t(NtsMaxCookies));
}

TEST_F(NtsTest, CookiesRunningOutBringANewKeyExchange) {
    localAddressRule = publicServer;
    ASSERT_TRUE(authenticatedQuery());
    int exchanges = ntsKeyExchangeCount();
    // One cookie left: the request asks for the rest with placeholders.
    ntsTrimCookies(Entry, 1);
    ASSERT_TRUE(authenticatedQuery());
    EXPECT_EQ(ntsKeyExchangeCount(), exchanges);
    EXPECT_EQ(ntsCookiesHeld(Entry), size_t(NtsMaxCookies));
    // None left: a new key exchange first.
    ntsTrimCookies(Entry, 0);
    ASSERT_TRUE(authenticatedQuery());
    EXPECT_EQ(ntsKeyExchangeCount(), exchanges + 1);
}

TEST_F(NtsTest, AServerWithNewKeysKissesAndANewKeyExchangeFollows) {
    localAddressRule = publicServer;
    ASSERT_TRUE(authenticatedQuery());
    int exchanges = ntsKeyExchangeCount();
    stopChronyd();
    startChronyd();  // new server keys: our cookies mean nothing to it now
    ASSERT_TRUE(authenticatedQuery());
    EXPECT_EQ(ntsKeyExchangeCount(), exchanges + 1);
}

TEST_F(NtsTest, FailuresOfTheKeyExchangeSayWhat) {
    const std::string byAddress = "nts://127.0.0.1:" + std::to_string(TestKePort);
    struct Case {
        const char* name;
        const char* entry;
        bool trust;
        int32_t result;
    } cases[] = {
        {"no trust anchor", Entry, false, NtsUntrusted},
        {"another name", byAddress.c_str(), true, NtsNameMismatch},
    };
    for (const Case& c : cases) {
        ntsTrimCookies(c.entry, 0);
        if (!c.trust) ASSERT_TRUE(run("rm " + folder_ + "/NtsTrust.pem"));
        else ASSERT_TRUE(run("cp " + folder_ + "/ca.pem " + folder_ + "/NtsTrust.pem"));
        strcpy(syncContext.serverName, c.entry);
        EXPECT_FALSE(query()) << c.name;
        EXPECT_EQ(syncContext.ntsResult.load(), c.result) << c.name;
    }
}

TEST_F(NtsTest, AnNtsEntryIsAskedOverNtsWhateverTheProtocolSettings) {
    localAddressRule = publicServer;
    for (uint32_t protocol : {0u, 2u}) {
        for (uint32_t forced : {0u, 1u}) {
            settings.protocol = protocol;
            settings.forceTimeProtocol = forced;  // as a clock too far off sets it
            EXPECT_TRUE(authenticatedQuery()) << protocol << " " << forced;
        }
    }
}

// Key exchange servers that are no NTS-KE server: one that hangs up at once
// (ended), one that answers with something other than TLS (refused). Neither
// is ever asked without NTS.
TEST_F(QueryTest, KeyExchangeWithWhatIsNoNtsServer) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        int32_t result;
    } cases[] = {
        {"hangs up", {}, NtsEnded},
        {"answers in plain text", std::vector<uint8_t>(64, 'x'), NtsRefused},
    };
    for (const Case& c : cases) {
        SetUp();
        TcpTestServer server([&c](int fd, int, int) {
            if (!c.reply.empty()) sendPieces(fd, {c.reply});
        });
        snprintf(syncContext.serverName, sizeof syncContext.serverName, "nts://127.0.0.1:%u", server.port());
        EXPECT_FALSE(query()) << c.name;
        EXPECT_EQ(syncContext.ntsResult.load(), c.result) << c.name;
        EXPECT_EQ(server.connections(), 1) << c.name;
    }
}
