// zcheck, the console check: asks time servers through the program's own
// query (settings, list entries, checks and burst rule as the program has
// them) and prints one line per sample (its time, round trip and offset). It never
// sets the clock.
#pragma once
#include <cstddef>
#include <cstdint>

// Exit codes: every server answered; one did not; the arguments were bad.
inline constexpr int CheckAnswered = 0, CheckNotAnswered = 1, CheckBadArguments = 2;
inline constexpr int CheckMaxServers = 64;

extern const char* const CheckUsage;

struct CheckArguments {
    const char* servers[CheckMaxServers] = {};  // argv's own texts; none: the server list
    int serverCount = 0;
    uint32_t samples = 1;
    uint32_t periodSeconds = 2;  // from the start of one sample to the next
    bool dataOnly = false;
    bool help = false;  // "/?": the usage text, nothing asked
};

// False for a switch it does not know, a number out of range or a server
// name too long for a list entry; out then holds what was read before it.
bool parseCheckArguments(int argc, char** argv, CheckArguments* out);

// One sample as it is printed.
struct CheckSample {
    bool answered = false;
    uint64_t localTime = 0;  // local FILETIME of the sample's start
    int64_t offset = 0;      // 100 ns: the server's clock minus ours
    uint64_t roundTrip = 0;  // 100 ns
};
// Seconds with 7 decimals, sign always, at least 2 integer digits: "+00.0000152s".
void formatCheckSeconds(int64_t value, char* out, size_t size);
// "19:42:03, +00.0000152s" (data only), "19:42:03, d:+00.0004120s o:+00.0000152s",
// or "19:42:03, error: no answer".
void formatCheckSample(const CheckSample& sample, bool dataOnly, char* out, size_t size);

// What the header tells about the server, from its first sample.
struct CheckServerInfo {
    const char* name = "";
    const char* address = "";  // "" when it was never reached
    uint16_t port = 0;
    bool sntp = false;       // SNTP, or NTS (SNTP protected)
    bool nts = false;
    int stratum = 0;         // SNTP and NTS only
    bool answered = false;   // the first sample answered: stratum and round trip hold
    uint64_t roundTrip = 0;  // 100 ns
};
// "Tracking NAME (ADDRESS, port P), SNTP, stratum S, round trip +00.0004120s."
// or, unanswered, "Tracking NAME (ADDRESS, port P), RFC-868, no answer."
void formatCheckHeader(const CheckServerInfo& info, char* out, size_t size);

// One query of the program through its query thread, this thread answering
// its signals as the status thread does; false when it gave no result
// within timeoutSeconds (the query is then aborted).
bool checkQuery(uint32_t timeoutSeconds);

// The whole check over the loaded settings and list; each line goes to
// line (no line end), errors to error. Returns the exit code.
int runCheck(const CheckArguments& arguments, void (*line)(const char*), void (*error)(const char*));
