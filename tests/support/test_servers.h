// Small time servers for the query tests, on loopback only: each runs on its
// own thread, hands every connection or datagram to the test's handler, and
// stops (bounded) when destroyed. They use plain sockets, not the program's
// network layer, so they keep working while the program's library is released.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include "platform/clock.h"

// Which loopback a test server listens on: 127.0.0.1, ::1, or both on one port.
enum class Loopback { V4, V6, Both };

// RFC-868 style: accepts TCP connections on one port at one or more loopback
// addresses (127.0.0.N, or ::1 and 127.0.0.1 as Loopback says). The handler gets the connected socket, the index of
// the address that was connected to and the running number of the connection;
// the socket is closed when the handler returns.
class TcpTestServer {
public:
    using Handler = std::function<void(int fd, int addressIndex, int connection)>;
    explicit TcpTestServer(Handler handler, std::vector<uint32_t> hostAddresses = {0x7F000001u});
    TcpTestServer(Handler handler, Loopback loopback);
    ~TcpTestServer();
    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Address indices in the order they were connected to.
    std::vector<int> order() const;
    // True while the server should keep a silent connection open.
    bool running() const { return !stop_.load(); }

private:
    void listenAll(const std::vector<uint32_t>& hostAddresses, bool ipv6);
    void loop();
    Handler handler_;
    std::vector<int> listeners_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<int> order_;
    std::thread thread_;
};

// Sends the bytes in pieces, each sent on its own after a short pause so that
// the client sees them arrive separately.
void sendPieces(int fd, const std::vector<std::vector<uint8_t>>& pieces);
// Holds a connection open without a word until the peer or the server goes.
void staySilent(int fd, const TcpTestServer& server);
std::vector<uint8_t> bigEndian32(uint32_t v);

// SNTP style: a UDP socket on 127.0.0.1. The handler gets each request and
// returns the datagrams to send back (none: stay silent).
class UdpTestServer {
public:
    using Handler = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;
    explicit UdpTestServer(Handler handler, Loopback loopback = Loopback::V4);
    ~UdpTestServer();
    uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }
    // Requests to the address of that index (with Loopback::Both, 0 is ::1)
    // go unanswered from now on, as over a path that loses them; still counted.
    void silentAt(int addressIndex) { silentIndex_.store(addressIndex); }

private:
    void loop();
    Handler handler_;
    std::atomic<int> silentIndex_{-1};
    std::vector<int> fds_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A well-formed SNTP reply to request (the transmit timestamp echoed as the
// originate, mode 4, stratum 2) carrying the receive and transmit timestamps.
std::vector<uint8_t> sntpReply(const std::vector<uint8_t>& request, uint64_t receiveNtp, uint64_t transmitNtp);

// Keeps the fake clock in charge but lets each sleep also pass a hundredth of
// its length in real time, so code that sleeps while a real thread works
// (the abort, the quick run) gives that thread time without slowing tests.
class ShortSleeps {
public:
    ShortSleeps();  // install after the FakeClock
    ~ShortSleeps();

private:
    ClockDriver driver_;
};
