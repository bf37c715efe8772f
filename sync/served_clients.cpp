// Naming the time servers' clients off the serving path: a queue that the
// server threads fill, drained by one naming thread half a second after it is
// woken, so that a stream of clients costs two wakes, log writes and status
// texts a second instead of some for each client.
#include "sync/served_clients.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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
constexpr int SlotServerZenticked = 110;
constexpr uint32_t SettleMs = 500;
// A bound on what may wait for its line (40 bytes each); reached only when
// the names cannot keep up with a flood for a long time.
constexpr size_t QueueLimit = 1u << 20;
// Reverse look-ups are remembered, so a client that asks every minute, or a
// burst from one machine, costs one query of the name service.
constexpr uint32_t NameLifetimeMs = 10 * 60 * 1000;
constexpr size_t NamesKept = 1024;
constexpr uint64_t Hour = 3600ull * TicksPerSecond;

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
WakeEvent namerWake;
// Cuts the wait for a batch short: the servers end, or a flush wants the rest.
WakeEvent namerHurry;

// One writer of lines at a time, the naming thread or a flush, so the lines
// keep the order of the clients.
std::mutex writeLock;
std::atomic<int> flushing{0};

struct KnownName {
    std::string name;
    uint32_t tick;
};
std::unordered_map<NetAddress, KnownName, NetAddressHash> knownNames;  // under writeLock
HourlyLogRule sntpLogRule;                           // under writeLock

std::mutex statusLock;
char statusText[TextSize];
bool statusFresh = false;

std::vector<Pending> takeQueue() {
    std::lock_guard<std::mutex> g(queueLock);
    std::vector<Pending> batch;
    batch.swap(queue);
    return batch;
}

// The client's host name, or its address when the look-up fails (or must
// not wait, during a flush).
const std::string& nameOf(const NetAddress& address, bool lookUp, std::string& scratch) {
    uint32_t now = tickCount();
    auto found = knownNames.find(address);
    if (found != knownNames.end() && now - found->second.tick < NameLifetimeMs) return found->second.name;
    char name[TextSize];
    bool named = lookUp && netNameOf(address, name, sizeof name);
    if (!named) netAddressText(address, name);
    if (!lookUp) return scratch = name;  // not remembered: the next look-up may find the name
    if (knownNames.size() >= NamesKept) knownNames.clear();
    KnownName& kept = knownNames[address];
    kept.name = name;
    kept.tick = now;
    return kept.name;
}

bool logged(const Pending& p) {
    if (load(settings.noLog)) return false;
    // RFC-868 use is logged as a sync, as it always was; SNTP clients ask
    // every few minutes, so theirs follow the Server box, once an hour each.
    if (p.protocol == ServedBy::TimeProtocol) return load(settings.logSyncs) != 0;
    return load(settings.logServer) && sntpLogRule.due(p.address, p.servedAt);
}

// Names a batch, writes its log lines in one go and leaves the newest name
// for the status line. The caller holds writeLock.
void writeBatch(const std::vector<Pending>& batch) {
    if (batch.empty()) return;
    std::vector<std::string> texts;
    std::vector<LogEntry> entries;
    texts.reserve(batch.size());
    std::string scratch;
    char text[TextSize];
    // One conversion to local time for the batch: its clients came within
    // moments of each other.
    const uint64_t toLocal = fileTimeToLocal(batch.front().servedAt) - batch.front().servedAt;
    for (size_t i = 0; i < batch.size(); ++i) {
        const Pending& p = batch[i];
        bool log = logged(p);
        if (!log && i + 1 < batch.size()) continue;  // only the newest is shown
        copyText(text, slot(SlotServerZenticked));
        appendText(text, nameOf(p.address, flushing.load() == 0, scratch).c_str());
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
        {
            std::lock_guard<std::mutex> w(writeLock);
            std::vector<Pending> batch;
            {
                std::lock_guard<std::mutex> g(queueLock);
                batch.swap(queue);
                last = serverThreads == 0;
                if (batch.empty() && last) {
                    namerRunning = false;
                    break;
                }
            }
            writeBatch(batch);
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
    if (w.owns_lock()) writeBatch(takeQueue());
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
    std::lock_guard<std::mutex> g(statusLock);
    statusFresh = false;
}

bool HourlyLogRule::due(const NetAddress& address, uint64_t fileTime) {
    auto found = lastLogged_.find(address);
    if (found != lastLogged_.end()) {
        uint64_t last = found->second;
        // Within the hour either way: a clock set back does not bring a line.
        if ((fileTime >= last ? fileTime - last : last - fileTime) < Hour) return false;
        found->second = fileTime;
        return true;
    }
    if (lastLogged_.size() >= capacity_) {
        for (auto it = lastLogged_.begin(); it != lastLogged_.end();)
            it = fileTime >= it->second && fileTime - it->second >= Hour ? lastLogged_.erase(it) : std::next(it);
    }
    if (lastLogged_.size() >= capacity_) {
        auto oldest = lastLogged_.begin();
        for (auto it = lastLogged_.begin(); it != lastLogged_.end(); ++it)
            if (it->second < oldest->second) oldest = it;
        lastLogged_.erase(oldest);
    }
    lastLogged_[address] = fileTime;
    return true;
}
