// time_load: a bounded load run of time clients against several servers on
// loopback, every reply checked against the local clock: RFC-868 (connect,
// read 4 bytes until the server closes) or SNTP (a 48-byte request, the
// matching reply). Rounds go over the servers in turn, so a noisy moment of
// the machine falls on all of them alike.
//   time_load [--protocol time|sntp] [--target NAME=PORT]... [--peer PORT
//             [--peer-name NAME]] [--sequential N] [--bursts B]
//             [--burst-size K] [--rounds R] [--deadline SECONDS] [--family 4|6]
//   time_load --serve PORT
// --family 6 makes the clients ask at ::1 instead of 127.0.0.1 (the protocol
// line then names "time6" or "sntp6").
// The second form runs the program's own servers, RFC-868 on TCP PORT and
// SNTP on UDP PORT, on the real clock with no window and no log, until it is
// ended (SIGTERM, SIGINT): a process of their own, as every other server
// measured is, so that no client thread shares anything with them.
// Each round, for each server: N clients one after the other, then B bursts
// of K clients at once (RFC-868: K connections from K threads; SNTP: K
// requests sent back to back on one socket, then their replies collected).
// Prints one line per server, the ratios of the first to the others, and a
// result line; exit 0 when every client got a right reply, 1 when any was
// lost (refused, timed out), wrong, or cut off by the deadline, 2 on bad
// arguments.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/sntp_server.h"
#include "sync/time_server.h"

namespace {
constexpr uint32_t UnixTo1900 = 2208988800u;
constexpr int ClientWaitMs = 10000;  // RFC-868: for connect and for the reply, each
constexpr int DatagramWaitMs = 1000; // SNTP: a reply later than this counts as lost
constexpr int WarmUpClients = 50;

using Clock = std::chrono::steady_clock;
Clock::time_point deadline;
bool sntp = false;
bool ipv6 = false;  // the clients ask at ::1

bool pastDeadline() { return Clock::now() >= deadline; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint32_t secondsSince1900() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint32_t(uint64_t(ts.tv_sec) + UnixTo1900);
}

uint64_t ntpNow() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t(ts.tv_sec) + UnixTo1900) << 32 | (uint64_t(ts.tv_nsec) << 32) / 1000000000;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

struct Tally {
    std::atomic<int> ok{0}, lost{0}, wrong{0};
    std::mutex mutex;
    std::vector<std::string> problems;  // the first few, for the report
    void problem(std::atomic<int>& kind, const std::string& what, int n = 1) {
        kind.fetch_add(n);
        std::lock_guard<std::mutex> g(mutex);
        if (problems.size() < 5) problems.push_back(what);
    }
};

// The loopback of the family asked for; size is its length.
sockaddr_storage loopback(uint16_t port, socklen_t* size) {
    sockaddr_storage s{};
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        *size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *size = sizeof *a;
    }
    return s;
}

// --- RFC-868 ---

// Connects with a bound wait; -1 when refused, failed or timed out.
int connectLoopback(uint16_t port, std::string* why) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    socklen_t size;
    sockaddr_storage a = loopback(port, &size);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), size);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, ClientWaitMs) != 1) {
            *why = "connect timed out";
            close(fd);
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        r = error ? -1 : 0;
        errno = error;
    }
    if (r != 0) {
        *why = std::string("connect: ") + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// One client: connect, read until the server closes, check the 4 bytes.
void timeClient(uint16_t port, Tally& tally) {
    uint32_t before = secondsSince1900();
    std::string why;
    int fd = connectLoopback(port, &why);
    if (fd < 0) {
        tally.problem(tally.lost, why);
        return;
    }
    uint8_t buf[16];
    int got = 0;
    bool closed = false;
    pollfd p{fd, POLLIN, 0};
    while (!closed && poll(&p, 1, ClientWaitMs) == 1) {
        ssize_t n = recv(fd, buf + got, sizeof buf - size_t(got), 0);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) closed = true;
        else got += int(n);
        if (got == int(sizeof buf)) break;
    }
    close(fd);
    uint32_t after = secondsSince1900();
    if (!closed) {
        tally.problem(tally.lost, "no end of reply within 10 s (" + std::to_string(got) + " bytes)");
        return;
    }
    if (got != 4) {
        tally.problem(tally.wrong, std::to_string(got) + " bytes");
        return;
    }
    uint32_t v = be32(buf);
    // Differences modulo 2^32, so the check holds across the 2036 wrap.
    if (int32_t(v - before) < -1 || int32_t(v - after) > 1) {
        tally.problem(tally.wrong, "reply " + std::to_string(v) + ", local " + std::to_string(before) + ".." +
                                       std::to_string(after));
        return;
    }
    tally.ok.fetch_add(1);
}

// Seconds from the moment all connect at once (the threads made before) to
// the last one's end.
double timeBurst(uint16_t port, int size, Tally& tally) {
    std::latch ready(size + 1);
    std::vector<std::thread> clients;
    for (int i = 0; i < size; ++i)
        clients.emplace_back([&] {
            ready.arrive_and_wait();
            timeClient(port, tally);
        });
    auto start = Clock::now();
    ready.arrive_and_wait();
    for (auto& t : clients) t.join();
    return secondsSince(start);
}

// --- SNTP ---

// A connected UDP socket to the server, or -1.
int sntpSocket(uint16_t port) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    socklen_t size;
    sockaddr_storage a = loopback(port, &size);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A version 4 client request with a transmit timestamp of its own: the clock,
// made unique, so that each reply can be matched to its request.
uint64_t sendRequest(int fd) {
    static std::atomic<uint64_t> last{0};
    uint64_t t = ntpNow(), previous = last.load();
    do {
        if (t <= previous) t = previous + 1;
    } while (!last.compare_exchange_weak(previous, t));
    uint8_t r[48] = {0x23};
    for (int i = 0; i < 8; ++i) r[40 + i] = uint8_t(t >> (56 - 8 * i));
    send(fd, r, sizeof r, 0);
    return t;
}

// Whether a reply is a synchronised server's on this clock; answers gets the
// transmit timestamp of the request it answers.
enum class Verdict { Right, Wrong };
Verdict judge(const uint8_t* reply, ssize_t n, uint64_t* answers) {
    if (n < 48) return Verdict::Wrong;
    *answers = be64(reply + 24);
    int mode = reply[0] & 7, leap = reply[0] >> 6, stratum = reply[1];
    uint64_t transmit = be64(reply + 40), now = ntpNow();
    // On the same clock, within a second of it.
    bool onClock = transmit + (1ull << 32) >= now && transmit <= now + (1ull << 32);
    if (mode != 4 || leap == 3 || stratum < 1 || stratum > 15 || !onClock) return Verdict::Wrong;
    return Verdict::Right;
}

// Waits for the replies to the requests sent (transmit timestamps), each
// counted once; a stale reply to an earlier, lost request is passed over.
double collect(int fd, std::unordered_map<uint64_t, bool>& outstanding, Tally& tally,
               Clock::time_point start = Clock::now()) {
    size_t left = outstanding.size();
    double lastReply = 0;
    pollfd p{fd, POLLIN, 0};
    while (left > 0 && poll(&p, 1, DatagramWaitMs) == 1) {
        uint8_t reply[2048];
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n < 0) {
            if (errno == ECONNREFUSED) break;  // nobody serves the port
            continue;
        }
        uint64_t answers = 0;
        Verdict v = judge(reply, n, &answers);
        auto found = outstanding.find(answers);
        if (found == outstanding.end() || found->second) continue;  // not one of ours, or counted already
        found->second = true;
        --left;
        lastReply = secondsSince(start);
        if (v == Verdict::Right) tally.ok.fetch_add(1);
        else tally.problem(tally.wrong, "a reply that is not a synchronised server's on this clock");
    }
    if (left > 0) tally.problem(tally.lost, std::to_string(left) + " of " + std::to_string(outstanding.size()) +
                                                " requests without a reply within 1 s", int(left));
    return lastReply;
}

void sntpClient(int fd, Tally& tally) {
    std::unordered_map<uint64_t, bool> outstanding{{sendRequest(fd), false}};
    collect(fd, outstanding, tally);
}

// Seconds from the first request to the last reply.
double sntpBurst(int fd, int size, Tally& tally) {
    std::unordered_map<uint64_t, bool> outstanding;
    outstanding.reserve(size_t(size));
    auto start = Clock::now();
    for (int i = 0; i < size; ++i) outstanding.emplace(sendRequest(fd), false);
    return collect(fd, outstanding, tally, start);
}

// --- the runs ---

struct Target {
    std::string name;
    uint16_t port;
    int sequentialDone = 0, burstDone = 0, cut = 0;
    double sequentialSeconds = 0, burstSeconds = 0;
    Tally tally;
    double sequentialRate() const { return sequentialSeconds > 0 ? sequentialDone / sequentialSeconds : 0; }
    double burstRate() const { return burstSeconds > 0 ? burstDone / burstSeconds : 0; }
};

// One round of one server; prints its own rates, so that a reader can take
// the ratio of two servers round by round.
void runRound(Target& t, long number, int sequential, int bursts, int burstSize) {
    int fd = sntp ? sntpSocket(t.port) : -1;
    auto start = Clock::now();
    int i = 0;
    for (; i < sequential && !pastDeadline(); ++i) {
        if (sntp) sntpClient(fd, t.tally);
        else timeClient(t.port, t.tally);
    }
    double sequentialSeconds = secondsSince(start), burstSeconds = 0;
    int b = 0;
    for (; b < bursts && !pastDeadline(); ++b)
        burstSeconds += sntp ? sntpBurst(fd, burstSize, t.tally) : timeBurst(t.port, burstSize, t.tally);
    if (fd >= 0) close(fd);
    t.sequentialDone += i;
    t.sequentialSeconds += sequentialSeconds;
    t.burstDone += b * burstSize;
    t.burstSeconds += burstSeconds;
    t.cut += sequential - i + (bursts - b) * burstSize;
    printf("time_load round %ld %s: sequential %.0f req/s, bursts %.0f req/s\n", number, t.name.c_str(),
           sequentialSeconds > 0 ? i / sequentialSeconds : 0, burstSeconds > 0 ? b * burstSize / burstSeconds : 0);
}

// The program's servers on the real clock, with no window and no log; both
// protocols on the one port number (TCP and UDP ports are apart).
bool startOurServer(uint16_t port) {
    loadDefaultStrings();
    settings.logSyncs = 0;
    settings.logServer = 0;
    settings.noLog = 1;
    timeServerPort = sntpServerPort = port;
    // Measured as a checked clock serves, as clients take it: a reading of
    // the clock (against this machine's RFC-868, whole seconds) comes first.
    noteTimeProtocolUpstream(ipv4Address(htonl(INADDR_LOOPBACK)), 1);
    confirmTimeReading(0, true);
    store(settings.timeServerEnabled, 1);
    startTimeServer();
    // Wait until it answers; the probe is not counted.
    for (int i = 0; i < 100; ++i) {
        Tally probe;
        int fd = sntpSocket(port);
        sntpClient(fd, probe);
        close(fd);
        timeClient(port, probe);
        if (probe.ok.load() == 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void stopOurServer() {
    stopTimeServer();
    store(settings.timeServerEnabled, 0);
    for (int i = 0; i < 300 && timeServerThreads.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int serve(uint16_t port) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);  // for every thread made from here on
    if (!startOurServer(port)) {
        printf("time_load: the servers did not answer on port %u\n", unsigned(port));
        stopOurServer();
        return 1;
    }
    printf("time_load: serving RFC-868 on TCP and SNTP on UDP port %u\n", unsigned(port));
    int signal = 0;
    sigwait(&ending, &signal);
    stopOurServer();
    return 0;
}

void report(const Target& t, int sequential, int bursts, int burstSize) {
    printf("time_load %-8s sequential %d/%d in %.2f s: %.0f req/s; bursts %dx%d in %.2f s: %.0f req/s; "
           "ok %d, lost %d, wrong %d, cut %d\n",
           t.name.c_str(), t.sequentialDone, sequential, t.sequentialSeconds, t.sequentialRate(), bursts, burstSize,
           t.burstSeconds, t.burstRate(), t.tally.ok.load(), t.tally.lost.load(), t.tally.wrong.load(), t.cut);
}

int usage() {
    fprintf(stderr,
            "usage: time_load [--protocol time|sntp] [--target NAME=PORT]... [--peer PORT] [--peer-name NAME]\n"
            "                 [--sequential N] [--bursts B] [--burst-size K] [--rounds R] [--deadline SECONDS]\n"
            "                 [--family 4|6]\n"
            "       time_load --serve PORT\n");
    return 2;
}

bool portOf(const char* text, long* port) {
    char* end = nullptr;
    *port = strtol(text, &end, 10);
    return end && *end == 0 && *port >= 1 && *port <= 65535;
}
}  // namespace

int main(int argc, char** argv) {
    long serving = 0, peer = 0, family = 4, sequential = 2000, bursts = 5, burstSize = 100, rounds = 1, deadlineSeconds = 25;
    std::string peerName = "peer";
    std::vector<std::pair<std::string, long>> targets;
    if (argc % 2 == 0) return usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* key = argv[i];
        const char* value = argv[i + 1];
        if (!strcmp(key, "--peer-name")) {
            peerName = value;
            continue;
        }
        if (!strcmp(key, "--protocol")) {
            if (strcmp(value, "time") && strcmp(value, "sntp")) return usage();
            sntp = !strcmp(value, "sntp");
            continue;
        }
        if (!strcmp(key, "--target")) {
            const char* eq = strchr(value, '=');
            long port;
            if (!eq || eq == value || !portOf(eq + 1, &port)) return usage();
            targets.emplace_back(std::string(value, eq), port);
            continue;
        }
        long* number = !strcmp(key, "--serve")        ? &serving
                       : !strcmp(key, "--peer")       ? &peer
                       : !strcmp(key, "--sequential") ? &sequential
                       : !strcmp(key, "--bursts")     ? &bursts
                       : !strcmp(key, "--burst-size") ? &burstSize
                       : !strcmp(key, "--rounds")     ? &rounds
                       : !strcmp(key, "--deadline")   ? &deadlineSeconds
                       : !strcmp(key, "--family")     ? &family
                                                      : nullptr;
        if (!number) return usage();
        *number = strtol(value, nullptr, 10);
    }
    if (peer) targets.insert(targets.begin(), {peerName, peer});
    if (family != 4 && family != 6) return usage();
    ipv6 = family == 6;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (serving) return serving > 0 && serving <= 65535 && targets.empty() ? serve(uint16_t(serving)) : usage();
    if (targets.empty() || peer < 0 || peer > 65535 || sequential < 0 ||
        sequential > 100000 || bursts < 0 || bursts > 100 || burstSize < 1 || burstSize > 500 || rounds < 1 ||
        rounds > 200 || deadlineSeconds < 1 || deadlineSeconds > 600)
        return usage();
    printf("time_load protocol %s%s: %ld rounds of %ld clients one after the other and %ld bursts of %ld\n",
           sntp ? "sntp" : "time", ipv6 ? "6" : "", rounds, sequential, bursts, burstSize);

    std::vector<Target> runs(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        runs[i].name = targets[i].first;
        runs[i].port = uint16_t(targets[i].second);
    }
    // What the deadline cuts off is told apart from what was lost.
    deadline = Clock::now() + std::chrono::seconds(deadlineSeconds);
    // A few clients first, not counted, so that no server pays for its first
    // moments (caches, a first look-up) in the figures.
    for (Target& t : runs) {
        Tally warmUp;
        int fd = sntp ? sntpSocket(t.port) : -1;
        for (int i = 0; i < WarmUpClients; ++i) {
            if (sntp) sntpClient(fd, warmUp);
            else timeClient(t.port, warmUp);
        }
        if (fd >= 0) close(fd);
    }
    for (long r = 0; r < rounds; ++r)
        for (size_t i = 0; i < runs.size(); ++i)  // each round starts with another server
            runRound(runs[(i + size_t(r)) % runs.size()], r + 1, int(sequential), int(bursts), int(burstSize));

    int failures = 0;
    for (const Target& t : runs) {
        report(t, int(sequential * rounds), int(bursts * rounds), int(burstSize));
        for (const auto& p : t.tally.problems) printf("time_load %-8s problem: %s\n", t.name.c_str(), p.c_str());
        if (t.cut) printf("time_load %-8s problem: %d clients cut off by the deadline\n", t.name.c_str(), t.cut);
        failures += t.tally.lost.load() + t.tally.wrong.load() + t.cut;
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (size_t i = 1; i < runs.size(); ++i)
        printf("time_load ratio %s/%s: sequential %.2f, bursts %.2f\n", runs[0].name.c_str(), runs[i].name.c_str(),
               ratio(runs[0].sequentialRate(), runs[i].sequentialRate()),
               ratio(runs[0].burstRate(), runs[i].burstRate()));
    printf("time_load result: %s (%d lost, wrong or cut off)\n", failures ? "FAILED" : "ok", failures);
    return failures ? 1 : 0;
}
