// Naming the time servers' clients off the serving path: a queue that the
// server threads fill, drained by one naming thread half a second after it is
// woken, so that a stream of clients costs two wakes, log writes and status
// texts a second instead of some for each client.
#include "sync/served_clients.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "platform/time_convert.h"
#include "storage/log.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/sync_context.h"
#include "sync/time_server.h"

namespace {
constexpr int SlotServerZenticked = 110, SlotNotNamed = 139, SlotTimeProtocolNotNamed = 271;
constexpr uint32_t SettleMs = 500;
// A bound on what may wait for its line (40 bytes each); reached only when
// the names cannot keep up with a flood for a long time.
constexpr size_t QueueLimit = 1u << 20;
// Reverse look-ups are remembered, so a client that asks every minute, or a
// burst from one machine, costs one query of the name service.
constexpr uint32_t NameLifetimeMs = 10 * 60 * 1000;
constexpr size_t NamesKept = 1024;
constexpr uint64_t Hour = 3600ull * TicksPerSecond;
// Reverse look-ups at once: a slow name service then holds the names of a
// busy batch up a quarter as long, and one name that takes seconds leaves
// the others to the other look-ups.
constexpr int LookUpsAtOnce = 4;

struct Pending {
    uint64_t servedAt;
    NetAddress address;
    ServedBy protocol;
};

// The queue, the count of server threads and whether the naming thread runs.
std::mutex queueLock;
std::vector<Pending> queue;
int serverThreads = 0;
bool namerRunning = false;
// Clients the full queue turned away, per protocol, for the next line that
// counts the clients not named.
uint32_t droppedClients[2] = {0, 0};
WakeEvent namerWake;
// Cuts the wait for a batch short: the servers end, or a flush wants the rest.
WakeEvent namerHurry;

// One writer of lines at a time, the naming thread or a flush, so the lines
// keep the order of the clients. Nothing is looked up under it.
std::mutex writeLock;
std::atomic<int> flushing{0};

struct KnownName {
    std::string name;
    uint32_t tick;
};
std::unordered_map<NetAddress, KnownName, NetAddressHash> knownNames;  // under writeLock
// Both protocols' clients are logged once an hour per address, with the same
// bound: no load of either can push the checks and errors out of the log.
HourlyLogRule sntpLogRule, timeLogRule;              // under writeLock
// The batch whose names the naming thread is looking up, and which of its
// clients get a line (decided once: the hourly rule counts what it allows).
// A flush meanwhile writes it, by address, rather than wait for the names.
std::vector<Pending> naming;  // under writeLock
std::vector<bool> namingLogged;

std::mutex statusLock;
char statusText[TextSize];
bool statusFresh = false;

std::vector<Pending> takeQueue() {
    std::lock_guard<std::mutex> g(queueLock);
    std::vector<Pending> batch;
    batch.swap(queue);
    return batch;
}

// The client's host name as last looked up, or its address when there is
// none (yet). The caller holds writeLock.
const KnownName* knownName(const NetAddress& address) {
    auto found = knownNames.find(address);
    return found != knownNames.end() && tickCount() - found->second.tick < NameLifetimeMs ? &found->second
                                                                                           : nullptr;
}
const std::string& nameOf(const NetAddress& address, std::string& scratch) {
    if (const KnownName* known = knownName(address)) return known->name;
    char name[TextSize];
    netAddressText(address, name);
    return scratch = name;
}

bool logged(const Pending& p) {
    if (load(settings.noLog)) return false;
    // RFC-868 use is logged as a sync, as it always was; SNTP clients ask
    // every few minutes, so theirs follow the Server box.
    if (p.protocol == ServedBy::TimeProtocol) return load(settings.logSyncs) && timeLogRule.due(p.address, p.servedAt);
    return load(settings.logServer) && sntpLogRule.due(p.address, p.servedAt);
}

// The count of one protocol's clients served but not named (and those the
// full queue dropped), as a log line; false when there are none (or logging
// is off). The caller holds writeLock.
bool unnamedText(ServedBy protocol, bool current, char* out) {
    const bool sntp = protocol == ServedBy::Sntp;
    bool more = false;
    uint32_t count = (sntp ? sntpLogRule : timeLogRule).takeUnnamed(current, &more);
    uint32_t dropped = 0;
    if (count != 0 || current) {
        std::lock_guard<std::mutex> g(queueLock);
        std::swap(dropped, droppedClients[sntp]);
    }
    count += dropped;
    if (count == 0 || load(settings.noLog) || !load(sntp ? settings.logServer : settings.logSyncs)) return false;
    copyText(out, slot(sntp ? SlotNotNamed : SlotTimeProtocolNotNamed));
    appendNumber(out, count);
    if (more) appendText(out, "+");
    return true;
}

// Writes a batch's log lines (logs: which of them) in one go and leaves the
// newest name for the status line. The caller holds writeLock.
void writeBatch(const std::vector<Pending>& batch, const std::vector<bool>& logs) {
    if (batch.empty()) return;
    std::vector<std::string> texts;
    std::vector<LogEntry> entries;
    texts.reserve(batch.size() + 1);
    std::string scratch;
    char text[TextSize];
    // One conversion to local time for the batch: its clients came within
    // moments of each other.
    const uint64_t toLocal = fileTimeToLocal(batch.front().servedAt) - batch.front().servedAt;
    // The line for the clients of an hour that had no room for them, once
    // the next hour has begun (in this batch or an earlier one).
    char unnamed[TextSize];
    for (ServedBy protocol : {ServedBy::TimeProtocol, ServedBy::Sntp}) {
        if (!unnamedText(protocol, false, unnamed)) continue;
        texts.emplace_back(unnamed);
        entries.push_back({fileTimeToSystemTime(batch.front().servedAt + toLocal), nullptr});
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        const Pending& p = batch[i];
        bool log = logs[i];
        if (!log && i + 1 < batch.size()) continue;  // only the newest is shown
        copyText(text, slot(SlotServerZenticked));
        appendText(text, nameOf(p.address, scratch).c_str());
        if (!log) continue;
        texts.emplace_back(text);
        entries.push_back({fileTimeToSystemTime(p.servedAt + toLocal), nullptr});
    }
    for (size_t i = 0; i < entries.size(); ++i) entries[i].text = texts[i].c_str();
    if (!entries.empty()) appendLogEntries(entries.data(), entries.size());
    std::lock_guard<std::mutex> g(statusLock);
    copyText(statusText, text);
    statusFresh = true;
}

// The names of addresses, a few looked up at once; an address for the names
// not found, and for every one not begun when a flush comes.
std::vector<std::string> lookUpNames(const std::vector<NetAddress>& addresses) {
    std::vector<std::string> names(addresses.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < addresses.size();) {
            char name[TextSize];
            if (flushing.load() != 0 || !netNameOf(addresses[i], name, sizeof name)) netAddressText(addresses[i], name);
            names[i] = name;
        }
    };
    std::vector<std::thread> helpers;
    size_t helpersWanted = std::min(addresses.size(), size_t(LookUpsAtOnce)) - (addresses.empty() ? 0 : 1);
    for (size_t k = 0; k < helpersWanted; ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to spare: fewer at once
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
    return names;
}

void namerThread(void*) {
    for (;;) {
        namerWake.wait(UINT32_MAX);
        namerWake.reset();
        // Whoever comes in the meantime joins this batch; once the servers
        // are gone there is nobody to wait for.
        bool serving;
        {
            std::lock_guard<std::mutex> g(queueLock);
            serving = serverThreads > 0;
        }
        if (serving && flushing.load() == 0) namerHurry.wait(SettleMs);
        namerHurry.reset();
        bool last;
        std::vector<NetAddress> unnamed;
        {
            std::lock_guard<std::mutex> w(writeLock);
            {
                std::lock_guard<std::mutex> g(queueLock);
                naming.swap(queue);
                last = serverThreads == 0;
                if (naming.empty() && last) {
                    namerRunning = false;
                    break;
                }
            }
            namingLogged.clear();
            for (size_t i = 0; i < naming.size(); ++i) {
                bool log = logged(naming[i]);
                namingLogged.push_back(log);
                // Only the lines and the newest client (the status line) need a name.
                const NetAddress& address = naming[i].address;
                if ((log || i + 1 == naming.size()) && !knownName(address) &&
                    std::find(unnamed.begin(), unnamed.end(), address) == unnamed.end())
                    unnamed.push_back(address);
            }
        }
        // The look-ups, which may take seconds each, hold up no line: a flush
        // meanwhile writes this batch by address.
        std::vector<std::string> names = lookUpNames(unnamed);
        {
            std::lock_guard<std::mutex> w(writeLock);
            if (knownNames.size() + unnamed.size() > NamesKept) knownNames.clear();
            for (size_t i = 0; i < unnamed.size(); ++i) knownNames[unnamed[i]] = {names[i], tickCount()};
            writeBatch(naming, namingLogged);  // nothing left when a flush wrote it
            naming.clear();
            namingLogged.clear();
        }
        // The status thread shows the name at its next pass; with the window
        // shown that pass comes now.
        if (windowMode.load() == 0) syncContext.wakeEvent.set();
        if (last) namerWake.set();  // the servers are gone: once more to see that nothing is left
    }
    timeServerThreads.fetch_sub(1);
}
}  // namespace

void noteServedClient(const NetAddress& address, ServedBy protocol, uint64_t servedAt) {
    bool first;
    {
        std::lock_guard<std::mutex> g(queueLock);
        first = queue.empty();
        if (queue.size() < QueueLimit) queue.push_back({servedAt, plainAddress(address), protocol});
        else ++droppedClients[protocol == ServedBy::Sntp];
    }
    if (first) namerWake.set();
}

void serverThreadStarting() {
    std::lock_guard<std::mutex> g(queueLock);
    ++serverThreads;
    timeServerThreads.fetch_add(1);
    if (namerRunning) return;
    namerRunning = true;
    timeServerThreads.fetch_add(1);
    ThreadHandle h = startThread(namerThread, nullptr);
    if (h) {
        closeThreadHandle(h);  // never joined
    } else {
        namerRunning = false;
        timeServerThreads.fetch_sub(1);
    }
}

void serverThreadEnded() {
    {
        std::lock_guard<std::mutex> g(queueLock);
        --serverThreads;
    }
    namerHurry.set();
    namerWake.set();
    timeServerThreads.fetch_sub(1);
}

void flushServedClients(uint32_t maxMs) {
    flushing.fetch_add(1);
    namerHurry.set();
    namerWake.set();
    // The naming thread finishes its batch first; it looks nothing up now.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    std::unique_lock<std::mutex> w(writeLock, std::try_to_lock);
    while (!w.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.try_lock();
    }
    if (w.owns_lock()) {
        // First the batch whose names are still being looked up, then the rest.
        writeBatch(naming, namingLogged);
        naming.clear();
        namingLogged.clear();
        std::vector<Pending> rest = takeQueue();
        std::vector<bool> logs;
        for (const Pending& p : rest) logs.push_back(logged(p));
        writeBatch(rest, logs);
        // The servers stop: the clients of this hour not named so far are told now.
        char unnamed[TextSize];
        for (ServedBy protocol : {ServedBy::TimeProtocol, ServedBy::Sntp})
            if (unnamedText(protocol, true, unnamed)) appendLog(unnamed);
    }
    flushing.fetch_sub(1);
}

bool takeServedClientText(char* out) {
    std::lock_guard<std::mutex> g(statusLock);
    if (!statusFresh) return false;
    copyText(out, statusText);
    statusFresh = false;
    return true;
}

void forgetServedClients() {
    std::lock_guard<std::mutex> w(writeLock);
    knownNames.clear();
    sntpLogRule = HourlyLogRule();
    timeLogRule = HourlyLogRule();
    std::lock_guard<std::mutex> q(queueLock);
    droppedClients[0] = droppedClients[1] = 0;
    std::lock_guard<std::mutex> g(statusLock);
    statusFresh = false;
}

bool HourlyLogRule::due(const NetAddress& address, uint64_t fileTime) {
    // Within the hour either way: a clock set back does not bring a line.
    auto near = [fileTime](uint64_t at) { return (fileTime >= at ? fileTime - at : at - fileTime) < Hour; };
    if (!started_ || !near(hourStart_)) {
        // A new hour: the one that ended is kept for the once-an-hour rule of
        // its addresses, and its unnamed clients are ready to be told.
        ended_ += uint32_t(unnamed_.size());
        endedMore_ = endedMore_ || unnamedMore_;
        unnamed_.clear();
        unnamedMore_ = false;
        lastHour_.swap(thisHour_);
        thisHour_.clear();
        hourStart_ = fileTime;
        started_ = true;
    }
    if (thisHour_.count(address)) return false;
    auto before = lastHour_.find(address);
    if (before != lastHour_.end() && near(before->second)) return false;
    if (thisHour_.size() >= capacity_) {
        if (unnamed_.size() < unnamedCapacity_) {
            unnamed_.insert(address);
        } else if (!unnamed_.count(address)) {
            unnamedMore_ = true;
        }
        return false;
    }
    thisHour_[address] = fileTime;
    return true;
}

uint32_t HourlyLogRule::takeUnnamed(bool current, bool* more) {
    uint32_t count = ended_;
    *more = endedMore_;
    ended_ = 0;
    endedMore_ = false;
    if (current) {
        count += uint32_t(unnamed_.size());
        *more = *more || unnamedMore_;
        unnamed_.clear();
        unnamedMore_ = false;
    }
    return count;
}
