// The loopback test servers of test_servers.h.
#include "tests/support/test_servers.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>

namespace {
// Each step of a server loop waits at most this long, so a stop is seen soon.
constexpr int PollMs = 20;

sockaddr_in loopback(uint32_t hostAddress, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostAddress);
    a.sin_port = htons(port);
    return a;
}

// A socket bound to the loopback of one family (::1 alone, not IPv4 too).
int bound(int type, uint32_t hostAddress, bool ipv6, uint16_t port) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, type, 0);
    int one = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int r;
    if (ipv6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a = loopback(hostAddress, port);
        r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t portOf(int fd) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);  // the same place in both families
}

std::vector<std::pair<uint32_t, bool>> loopbacks(Loopback which) {
    std::vector<std::pair<uint32_t, bool>> out;
    if (which != Loopback::V4) out.push_back({0, true});
    if (which != Loopback::V6) out.push_back({0x7F000001u, false});
    return out;
}

// Sockets on every address given, all on one port (the first one picks it).
std::vector<int> bindAll(int type, const std::vector<std::pair<uint32_t, bool>>& addresses, uint16_t* port) {
    std::vector<int> fds;
    for (int attempt = 0; attempt < 20 && fds.empty(); ++attempt) {
        *port = 0;
        for (const auto& [host, ipv6] : addresses) {
            int fd = bound(type, host, ipv6, *port);
            if (fd < 0) {
                for (int f : fds) close(f);
                fds.clear();
                break;
            }
            if (fds.empty()) *port = portOf(fd);
            fds.push_back(fd);
        }
    }
    return fds;
}
}  // namespace

TcpTestServer::TcpTestServer(Handler handler, std::vector<uint32_t> hostAddresses) : handler_(std::move(handler)) {
    std::vector<std::pair<uint32_t, bool>> addresses;
    for (uint32_t a : hostAddresses) addresses.push_back({a, false});
    listeners_ = bindAll(SOCK_STREAM, addresses, &port_);
    thread_ = std::thread([this] { loop(); });
}

TcpTestServer::TcpTestServer(Handler handler, Loopback which) : handler_(std::move(handler)) {
    listeners_ = bindAll(SOCK_STREAM, loopbacks(which), &port_);
    thread_ = std::thread([this] { loop(); });
}

TcpTestServer::~TcpTestServer() {
    stop_.store(true);
    thread_.join();
    for (int fd : listeners_) close(fd);
}

std::vector<int> TcpTestServer::order() const {
    std::lock_guard<std::mutex> g(mutex_);
    return order_;
}

void TcpTestServer::loop() {
    std::vector<pollfd> fds;
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    while (!stop_.load()) {
        if (poll(fds.data(), fds.size(), PollMs) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int c = accept(fds[i].fd, nullptr, nullptr);
            if (c < 0) continue;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            int number;
            {
                std::lock_guard<std::mutex> g(mutex_);
                order_.push_back(int(i));
                number = connections_.fetch_add(1);
            }
            handler_(c, int(i), number);
            close(c);
        }
    }
}

void sendPieces(int fd, const std::vector<std::vector<uint8_t>>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
}

void staySilent(int fd, const TcpTestServer& server) {
    // Bounded: at most 30 s, however the test goes.
    for (int i = 0; i < 30000 / PollMs && server.running(); ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, PollMs) > 0) {
            char b;
            if (recv(fd, &b, 1, MSG_DONTWAIT) == 0) return;  // the client has gone
        }
    }
}

std::vector<uint8_t> bigEndian32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

UdpTestServer::UdpTestServer(Handler handler, Loopback which) : handler_(std::move(handler)) {
    fds_ = bindAll(SOCK_DGRAM, loopbacks(which), &port_);
    thread_ = std::thread([this] { loop(); });
}

UdpTestServer::~UdpTestServer() {
    stop_.store(true);
    thread_.join();
    for (int fd : fds_) close(fd);
}

void UdpTestServer::loop() {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    while (!stop_.load()) {
        if (poll(polls.data(), polls.size(), PollMs) <= 0) continue;
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN)) continue;
            uint8_t buf[512];
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0) continue;
            requests_.fetch_add(1);
            if (silentIndex_.load() >= 0 && size_t(silentIndex_.load()) < fds_.size() &&
                p.fd == fds_[size_t(silentIndex_.load())])
                continue;
            auto replies = handler_(std::vector<uint8_t>(buf, buf + n));
            for (size_t i = 0; i < replies.size(); ++i) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(15));
                sendto(p.fd, replies[i].data(), replies[i].size(), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
        }
    }
}

std::vector<uint8_t> sntpReply(const std::vector<uint8_t>& request, uint64_t receiveNtp, uint64_t transmitNtp) {
    std::vector<uint8_t> r(48, 0);
    r[0] = 0x1C;  // leap indicator 0, version 3, mode 4
    r[1] = 2;
    if (request.size() >= 48) memcpy(&r[24], &request[40], 8);
    for (int i = 0; i < 8; ++i) {
        r[32 + i] = uint8_t(receiveNtp >> (56 - 8 * i));
        r[40 + i] = uint8_t(transmitNtp >> (56 - 8 * i));
    }
    return r;
}

namespace {
std::atomic<const ClockDriver*> underlying{nullptr};
void shortSleep(uint32_t ms) {
    underlying.load()->sleep(ms);
    std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(ms) * 10));
}
}  // namespace

ShortSleeps::ShortSleeps() {
    const ClockDriver& current = clockDriver();
    underlying.store(&current);
    driver_ = current;
    driver_.sleep = shortSleep;
    installClock(&driver_);
}

ShortSleeps::~ShortSleeps() { installClock(underlying.load()); }
