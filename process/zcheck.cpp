// zcheck's arguments, its lines and its run over the program's query thread.
#include "process/zcheck.h"
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/time_convert.h"
#include "storage/server_list.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "sync/controller.h"
#include "sync/nts.h"
#include "sync/query.h"
#include "sync/sntp.h"
#include "sync/sntp_server.h"
#include "sync/sync_context.h"

const char* const CheckUsage =
    "Usage: zcheck [server ...] [/samples:N] [/period:S] [/dataonly]\n"
    "Asks each server for the time, the way Zentick does, and prints one line per sample:\n"
    "  HH:MM:SS, d:+00.0004120s o:+00.0000152s   (round trip and offset of the server's clock)\n"
    "  server ...    names or addresses to ask (default: every entry of Zentick's server list)\n"
    "  /samples:N    samples per server, 1 to 100000 (default 1)\n"
    "  /period:S     seconds from one sample to the next, 0 to 86400 (default 2)\n"
    "  /dataonly     only the lines HH:MM:SS, +00.0000152s\n"
    "Protocol, time-out and date range come from Zentick's settings. The clock is never changed.\n"
    "Exit code: 0 every server answered, 1 a server did not, 2 bad arguments.\n";

namespace {
// "/name:value" or "-name:value", the name in any case; value nullptr when
// the argument is not that switch.
const char* switchValue(const char* argument, const char* name) {
    if (argument[0] != '/' && argument[0] != '-') return nullptr;
    const char* a = argument + 1;
    for (; *name; ++a, ++name)
        if (*a == 0 || (*a | 0x20) != *name) return nullptr;  // names are lower case letters and ':'
    return a;
}

bool readNumber(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    if (!*text) return false;
    uint64_t value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + uint64_t(*text - '0');
        if (value > high) return false;
    }
    if (value < low) return false;
    *out = uint32_t(value);
    return true;
}

void formatClockTime(uint64_t localTime, char* out, size_t size) {
    SystemTime st = fileTimeToSystemTime(localTime);
    snprintf(out, size, "%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
}

// 100 ns from clockOffset's 100 ns x 429, rounded to nearest.
int64_t offsetFromScaled(int64_t scaled) {
    return scaled >= 0 ? (scaled + 214) / 429 : -((-scaled + 214) / 429);
}

// One sample of server name: the query (SNTP first and then RFC-868 when the
// settings say automatic, as a run of the program goes on with the same server).
bool takeSample(const char* name, uint32_t timeoutSeconds, CheckSample* sample, CheckServerInfo* info) {
    SyncContext& c = syncContext;
    copyText(c.serverName, name, sizeof c.serverName);
    c.serverAddress[0] = 0;
    uint32_t protocol = load(settings.protocol);
    // An NTS entry is asked over NTS whatever the protocol setting says.
    std::string host;
    uint16_t kePort = 0;
    bool nts = parseNtsEntry(name, &host, &kePort);
    int tries = protocol == 2 && !nts ? 2 : 1;
    bool answered = false;
    bool sntp = false;
    for (int t = 0; t < tries && !answered; ++t) {
        if (protocol == 2) c.autoProtocolToggle.store(t == 0 ? 1 : 0);
        sntp = nts || (protocol == 2 ? t == 0 : protocol == 1);
        answered = checkQuery(timeoutSeconds);
        // An implausible local clock makes the query fall back to RFC-868.
        sntp = nts || (sntp && !load(settings.forceTimeProtocol));
    }
    info->sntp = sntp;
    info->nts = nts;
    info->port = sntp ? sntpPort : timeProtocolPort;
    sample->answered = answered;
    if (!answered) return false;
    TimeReading reading = queriedReading();
    if (sntp) {
        sample->offset = offsetFromScaled(c.clockOffset.load());
    } else {
        // The local clock at the moment the reply arrived.
        uint64_t atReply = clockNow() - uint64_t(tickCount() - c.replyTick.load()) * 10000;
        sample->offset = int64_t(serverSecondsToFileTime(c.serverSeconds.load(), atReply) - atReply);
    }
    sample->roundTrip = reading.roundTrip;
    info->stratum = reading.upstreamStratum;
    return true;
}
}  // namespace

bool parseCheckArguments(int argc, char** argv, CheckArguments* out) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value;
        if (!strcmp(a, "/?") || !strcmp(a, "-?")) {
            out->help = true;
        } else if ((value = switchValue(a, "samples:"))) {
            if (!readNumber(value, 1, 100000, &out->samples)) return false;
        } else if ((value = switchValue(a, "period:"))) {
            if (!readNumber(value, 0, 86400, &out->periodSeconds)) return false;
        } else if ((value = switchValue(a, "dataonly")) && !*value) {
            out->dataOnly = true;
        } else if (a[0] == '/' || a[0] == '-') {
            return false;
        } else {
            size_t n = strlen(a);
            if (n == 0 || n >= sizeof syncContext.serverName || out->serverCount == CheckMaxServers) return false;
            out->servers[out->serverCount++] = a;
        }
    }
    return true;
}

void formatCheckSeconds(int64_t value, char* out, size_t size) {
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    snprintf(out, size, "%c%02" PRIu64 ".%07" PRIu64 "s", value < 0 ? '-' : '+', magnitude / TicksPerSecond,
             magnitude % TicksPerSecond);
}

void formatCheckSample(const CheckSample& sample, bool dataOnly, char* out, size_t size) {
    char clock[32], offset[32], roundTrip[32];
    formatClockTime(sample.localTime, clock, sizeof clock);
    formatCheckSeconds(sample.offset, offset, sizeof offset);
    formatCheckSeconds(int64_t(sample.roundTrip), roundTrip, sizeof roundTrip);
    if (!sample.answered) snprintf(out, size, "%s, error: no answer", clock);
    else if (dataOnly) snprintf(out, size, "%s, %s", clock, offset);
    else snprintf(out, size, "%s, d:%s o:%s", clock, roundTrip, offset);
}

void formatCheckHeader(const CheckServerInfo& info, char* out, size_t size) {
    char where[128] = "";
    if (info.address[0]) snprintf(where, sizeof where, " (%s, port %u)", info.address, unsigned(info.port));
    const char* protocol = info.nts ? "NTS" : info.sntp ? "SNTP" : "RFC-868";
    if (!info.answered) {
        snprintf(out, size, "Tracking %s%s, %s, no answer.", info.name, where, protocol);
        return;
    }
    char stratum[16] = "-", roundTrip[32];
    if (info.sntp) snprintf(stratum, sizeof stratum, "%d", info.stratum);
    formatCheckSeconds(int64_t(info.roundTrip), roundTrip, sizeof roundTrip);
    snprintf(out, size, "Tracking %s%s, %s, stratum %s, round trip %s.", info.name, where, protocol, stratum,
             roundTrip);
}

bool checkQuery(uint32_t timeoutSeconds) {
    SyncContext& c = syncContext;
    store(settings.forceTimeProtocol, 0);
    store(settings.abortRequested, 0);
    c.failed.store(0);
    c.phase.store(0);
    c.clockOffset.store(0);
    c.runState.store(RunArmed);
    // This thread answers the query's signals as the status thread does.
    c.wakeEvent.listen(true);
    if (!startQueryThread()) {
        c.wakeEvent.listen(false);
        return false;
    }
    uint32_t start = tickCount();
    while (c.queryThreadHandle.load() != 0) {
        if (tickCount() - start > timeoutSeconds * 1000) {
            abortQuery();
            c.failed.store(1);
            break;
        }
        c.wakeEvent.wait(100);
        c.wakeEvent.reset();
    }
    c.wakeEvent.listen(false);
    c.runState.store(RunIdle);
    return !c.failed.load() && c.phase.load() == 6;
}

int runCheck(const CheckArguments& arguments, void (*line)(const char*), void (*error)(const char*)) {
    static char listed[CheckMaxServers][TextSize];
    const char* names[CheckMaxServers];
    int count = arguments.serverCount;
    for (int i = 0; i < count; ++i) names[i] = arguments.servers[i];
    if (count == 0) {
        FileError why = FileError::None;
        while (count < CheckMaxServers && readServerList(count + 1, listed[count], &why)) {
            names[count] = listed[count];
            ++count;
        }
        if (why == FileError::Held) {
            error("zcheck: the server list is held by another program.");
            return CheckNotAnswered;
        }
        if (count == 0) {
            error("zcheck: no server to ask (the server list has no entry).");
            return CheckNotAnswered;
        }
    }

    // Every server as a list entry; the clock is only read, and the sockets
    // library goes with each query.
    settings.serverSource = 0;
    store(settings.timeServerEnabled, 0);
    syncContext.correctAfterQuery.store(0);
    uint32_t timeout = load(settings.syncTimeout);
    if (timeout == 0) timeout = 1;  // a hand-edited 0 still gets its one look

    bool everyAnswered = true;
    for (int s = 0; s < count; ++s) {
        CheckServerInfo info;
        info.name = names[s];
        bool anyAnswered = false;
        uint32_t sampleStart = tickCount();
        for (uint32_t k = 0; k < arguments.samples; ++k) {
            if (k > 0) {
                uint32_t due = sampleStart + arguments.periodSeconds * 1000;
                int32_t wait = int32_t(due - tickCount());
                if (wait > 0) sleepMs(uint32_t(wait));
                sampleStart = tickCount();
            }
            CheckSample sample;
            sample.localTime = localNow();
            bool answered = takeSample(names[s], timeout, &sample, &info);
            anyAnswered = anyAnswered || answered;
            char text[TextSize];
            if (k == 0 && !arguments.dataOnly) {
                info.address = syncContext.serverAddress;
                info.answered = answered;
                info.roundTrip = sample.roundTrip;
                formatCheckHeader(info, text, sizeof text);
                line(text);
            }
            formatCheckSample(sample, arguments.dataOnly, text, sizeof text);
            line(text);
        }
        everyAnswered = everyAnswered && anyAnswered;
    }
    return everyAnswered ? CheckAnswered : CheckNotAnswered;
}
