// time_load: a bounded load run of RFC-868 clients against the program's own
// time server (run here, in-process, on the real clock) and against a peer
// server, with every reply checked against the local clock.
//   time_load --ours PORT --peer PORT [--peer-name NAME] [--sequential N]
//             [--bursts B] [--burst-size K] [--deadline SECONDS]
// Prints one line per server, the ratio, and a result line; exit 0 when every
// client got exactly 4 bytes within one second of the local clock, 1 when any
// was lost (refused, timed out) or wrong, 2 on bad arguments.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
#include <vector>
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/time_server.h"

namespace {
constexpr uint32_t UnixTo1900 = 2208988800u;
constexpr int ClientWaitMs = 10000;  // for connect and for the reply, each

using Clock = std::chrono::steady_clock;
Clock::time_point deadline;

bool pastDeadline() { return Clock::now() >= deadline; }

uint32_t secondsSince1900() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint32_t(uint64_t(ts.tv_sec) + UnixTo1900);
}

struct Tally {
    std::atomic<int> ok{0}, lost{0}, wrong{0};
    std::mutex mutex;
    std::vector<std::string> problems;  // the first few, for the report
    void problem(std::atomic<int>& kind, const std::string& what) {
        kind.fetch_add(1);
        std::lock_guard<std::mutex> g(mutex);
        if (problems.size() < 5) problems.push_back(what);
    }
};

// Connects with a bound wait; -1 when refused, failed or timed out.
int connectLoopback(uint16_t port, std::string* why) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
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
void oneClient(uint16_t port, Tally& tally) {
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
    uint32_t v = uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
    // Differences modulo 2^32, so the check holds across the 2036 wrap.
    if (int32_t(v - before) < -1 || int32_t(v - after) > 1) {
        tally.problem(tally.wrong, "reply " + std::to_string(v) + ", local " + std::to_string(before) + ".." +
                                       std::to_string(after));
        return;
    }
    tally.ok.fetch_add(1);
}

struct Figures {
    int sequentialDone = 0, burstDone = 0;
    double sequentialSeconds = 0, burstSeconds = 0;
    double sequentialRate() const { return sequentialSeconds > 0 ? sequentialDone / sequentialSeconds : 0; }
    double burstRate() const { return burstSeconds > 0 ? burstDone / burstSeconds : 0; }
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Figures load(uint16_t port, int sequential, int bursts, int burstSize, Tally& tally) {
    Figures f;
    auto start = Clock::now();
    for (int i = 0; i < sequential && !pastDeadline(); ++i, ++f.sequentialDone) oneClient(port, tally);
    f.sequentialSeconds = secondsSince(start);

    for (int b = 0; b < bursts && !pastDeadline(); ++b) {
        std::latch ready(burstSize + 1);
        std::vector<std::thread> clients;
        for (int i = 0; i < burstSize; ++i)
            clients.emplace_back([&] {
                ready.arrive_and_wait();
                oneClient(port, tally);
            });
        auto burstStart = Clock::now();
        ready.arrive_and_wait();  // all connect at once
        for (auto& t : clients) t.join();
        f.burstSeconds += secondsSince(burstStart);
        f.burstDone += burstSize;
    }
    return f;
}

// Our server on the real clock, with no window and no log.
bool startOurServer(uint16_t port) {
    loadDefaultStrings();
    settings.logSyncs = 0;
    settings.noLog = 1;
    timeServerPort = port;
    store(settings.timeServerEnabled, 1);
    startTimeServer();
    // Wait until it listens; the probe it answers is not counted.
    for (int i = 0; i < 100; ++i) {
        std::string why;
        int fd = connectLoopback(port, &why);
        if (fd >= 0) {
            close(fd);
            return true;
        }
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

void report(const char* name, const Figures& f, int sequential, int bursts, int burstSize, const Tally& t) {
    printf("time_load %-8s sequential %d/%d in %.2f s: %.0f req/s; bursts %dx%d in %.2f s: %.0f req/s; "
           "ok %d, lost %d, wrong %d\n",
           name, f.sequentialDone, sequential, f.sequentialSeconds, f.sequentialRate(), bursts, burstSize,
           f.burstSeconds, f.burstRate(), t.ok.load(), t.lost.load(), t.wrong.load());
}

int usage() {
    fprintf(stderr,
            "usage: time_load --ours PORT --peer PORT [--peer-name NAME] [--sequential N] [--bursts B]\n"
            "                 [--burst-size K] [--deadline SECONDS]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    long ours = 0, peer = 0, sequential = 2000, bursts = 5, burstSize = 100, deadlineSeconds = 25;
    std::string peerName = "peer";
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* key = argv[i];
        const char* value = argv[i + 1];
        if (!strcmp(key, "--peer-name")) {
            peerName = value;
            continue;
        }
        long* target = !strcmp(key, "--ours")         ? &ours
                       : !strcmp(key, "--peer")       ? &peer
                       : !strcmp(key, "--sequential") ? &sequential
                       : !strcmp(key, "--bursts")     ? &bursts
                       : !strcmp(key, "--burst-size") ? &burstSize
                       : !strcmp(key, "--deadline")   ? &deadlineSeconds
                                                      : nullptr;
        if (!target) return usage();
        *target = strtol(value, nullptr, 10);
    }
    if (argc % 2 == 0 || ours < 1 || ours > 65535 || peer < 1 || peer > 65535 || sequential < 0 ||
        sequential > 100000 || bursts < 0 || bursts > 100 || burstSize < 1 || burstSize > 500 ||
        deadlineSeconds < 1 || deadlineSeconds > 300)
        return usage();
    // Half the time for each server; what the deadline cuts off counts as lost.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (!startOurServer(uint16_t(ours))) {
        printf("time_load ours: the server did not listen on port %ld\n", ours);
        stopOurServer();
        return 1;
    }
    struct Run {
        const char* name;
        uint16_t port;
        Figures figures;
        Tally tally;
    } runs[2] = {{"ours", uint16_t(ours), {}, {}}, {peerName.c_str(), uint16_t(peer), {}, {}}};
    for (auto& r : runs) {
        deadline = Clock::now() + std::chrono::milliseconds(deadlineSeconds * 500);
        r.figures = load(r.port, int(sequential), int(bursts), int(burstSize), r.tally);
        int expected = int(sequential + bursts * burstSize);
        int missing = expected - r.figures.sequentialDone - r.figures.burstDone;
        if (missing > 0) r.tally.problem(r.tally.lost, std::to_string(missing) + " clients cut off by the deadline");
        for (int i = 1; i < missing; ++i) r.tally.lost.fetch_add(1);
        report(r.name, r.figures, int(sequential), int(bursts), int(burstSize), r.tally);
        for (const auto& p : r.tally.problems) printf("time_load %-8s problem: %s\n", r.name, p.c_str());
    }
    stopOurServer();

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("time_load ratio ours/%s: sequential %.2f, bursts %.2f\n", peerName.c_str(),
           ratio(runs[0].figures.sequentialRate(), runs[1].figures.sequentialRate()),
           ratio(runs[0].figures.burstRate(), runs[1].figures.burstRate()));
    int lost = runs[0].tally.lost.load() + runs[1].tally.lost.load();
    int wrong = runs[0].tally.wrong.load() + runs[1].tally.wrong.load();
    bool ok = lost == 0 && wrong == 0;
    printf("time_load result: %s (lost %d, wrong %d)\n", ok ? "ok" : "FAILED", lost, wrong);
    return ok ? 0 : 1;
}
