// zcheck's arguments and the shape of its lines.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/time_convert.h"
#include "process/zcheck.h"

namespace {

struct ArgumentsCase {
    std::vector<const char*> args;  // after the program's name
    bool ok;
    int servers;
    uint32_t samples, period;
    bool dataOnly;
};

const ArgumentsCase argumentCases[] = {
    {{}, true, 0, 1, 2, false},
    {{"time.example", "127.0.0.1", "[::1]"}, true, 3, 1, 2, false},
    {{"/samples:5", "/period:0", "/dataonly"}, true, 0, 5, 0, true},
    {{"-SAMPLES:100000", "/Period:86400", "/DataOnly", "a.b"}, true, 1, 100000, 86400, true},
    {{"/samples:0"}, false, 0, 1, 2, false},
    {{"/samples:100001"}, false, 0, 1, 2, false},
    {{"/samples:99999999999999999999"}, false, 0, 1, 2, false},
    {{"/samples:"}, false, 0, 1, 2, false},
    {{"/samples:3x"}, false, 0, 1, 2, false},
    {{"/samples:-3"}, false, 0, 1, 2, false},
    {{"/samples"}, false, 0, 1, 2, false},
    {{"/period:86401"}, false, 0, 1, 2, false},
    {{"/dataonly:1"}, false, 0, 1, 2, false},
    {{"/computer:x"}, false, 0, 1, 2, false},
    {{"-"}, false, 0, 1, 2, false},
    {{""}, false, 0, 1, 2, false},
};

TEST(ZcheckArguments, Table) {
    for (const ArgumentsCase& c : argumentCases) {
        std::vector<char*> argv{const_cast<char*>("zcheck")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        CheckArguments out;
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_EQ(parseCheckArguments(int(argv.size()), argv.data(), &out), c.ok) << what;
        if (!c.ok) continue;
        EXPECT_EQ(out.serverCount, c.servers) << what;
        EXPECT_EQ(out.samples, c.samples) << what;
        EXPECT_EQ(out.periodSeconds, c.period) << what;
        EXPECT_EQ(out.dataOnly, c.dataOnly) << what;
    }
}

TEST(ZcheckArguments, ServerLimits) {
    std::string longest(599, 'a'), tooLong(600, 'a');
    std::vector<char*> argv{const_cast<char*>("zcheck"), longest.data()};
    CheckArguments out;
    EXPECT_TRUE(parseCheckArguments(2, argv.data(), &out));
    argv[1] = tooLong.data();
    EXPECT_FALSE(parseCheckArguments(2, argv.data(), &out));

    std::vector<char*> many{const_cast<char*>("zcheck")};
    for (int i = 0; i < CheckMaxServers + 1; ++i) many.push_back(longest.data());
    CheckArguments all;
    EXPECT_TRUE(parseCheckArguments(CheckMaxServers + 1, many.data(), &all));
    EXPECT_EQ(all.serverCount, CheckMaxServers);
    CheckArguments over;
    EXPECT_FALSE(parseCheckArguments(int(many.size()), many.data(), &over));

    std::vector<char*> help{const_cast<char*>("zcheck"), const_cast<char*>("/?")};
    CheckArguments h;
    EXPECT_TRUE(parseCheckArguments(2, help.data(), &h));
    EXPECT_TRUE(h.help);
}

TEST(ZcheckLines, Seconds) {
    struct {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "+00.0000000s"},          {152, "+00.0000152s"},         {-152, "-00.0000152s"},
        {10000000, "+01.0000000s"},   {-99999999, "-09.9999999s"},   {36000000000, "+3600.0000000s"},
        {INT64_MIN, "-922337203685.4775808s"},
    };
    for (const auto& c : cases) {
        char out[64];
        formatCheckSeconds(c.value, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

TEST(ZcheckLines, Samples) {
    CheckSample sample;
    sample.localTime = systemTimeToFileTime(SystemTime{2027, 1, 6, 2, 19, 42, 3, 999});
    sample.answered = true;
    sample.offset = 152;
    sample.roundTrip = 4120;
    char out[128];
    formatCheckSample(sample, true, out, sizeof out);
    EXPECT_STREQ(out, "19:42:03, +00.0000152s");
    formatCheckSample(sample, false, out, sizeof out);
    EXPECT_STREQ(out, "19:42:03, d:+00.0004120s o:+00.0000152s");
    sample.answered = false;
    formatCheckSample(sample, true, out, sizeof out);
    EXPECT_STREQ(out, "19:42:03, error: no answer");
    formatCheckSample(sample, false, out, sizeof out);
    EXPECT_STREQ(out, "19:42:03, error: no answer");
}

TEST(ZcheckLines, Headers) {
    CheckServerInfo info;
    info.name = "time.example";
    info.address = "2001:db8::1";
    info.port = 123;
    info.sntp = true;
    info.stratum = 2;
    info.answered = true;
    info.roundTrip = 123456;
    char out[256];
    formatCheckHeader(info, out, sizeof out);
    EXPECT_STREQ(out, "Tracking time.example (2001:db8::1, port 123), SNTP, stratum 2, round trip +00.0123456s.");
    info.nts = true;
    formatCheckHeader(info, out, sizeof out);
    EXPECT_STREQ(out, "Tracking time.example (2001:db8::1, port 123), NTS, stratum 2, round trip +00.0123456s.");
    info.nts = false;
    info.sntp = false;
    info.port = 37;
    formatCheckHeader(info, out, sizeof out);
    EXPECT_STREQ(out, "Tracking time.example (2001:db8::1, port 37), RFC-868, stratum -, round trip +00.0123456s.");
    info.answered = false;
    formatCheckHeader(info, out, sizeof out);
    EXPECT_STREQ(out, "Tracking time.example (2001:db8::1, port 37), RFC-868, no answer.");
    info.address = "";  // the name never resolved
    formatCheckHeader(info, out, sizeof out);
    EXPECT_STREQ(out, "Tracking time.example, RFC-868, no answer.");
}

}  // namespace
