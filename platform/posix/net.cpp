// Native sockets behind platform/net.h. The Winsock library start and release
// are mimicked: after the last release every open socket is shut down and
// further calls fail until the next start, as they do on Windows.
#include "platform/net.h"
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include "platform/sockaddr.h"

namespace {
std::mutex lock;
int starts = 0;           // WSAStartup calls not yet released
std::set<Socket> open;    // sockets a release must break
std::atomic<uint32_t> nameDelayMs{0};

bool started() {
    std::lock_guard<std::mutex> g(lock);
    return starts > 0;
}
}  // namespace

int netStartup() {
    std::lock_guard<std::mutex> g(lock);
    ++starts;
    return 0;
}

void netCleanup() {
    std::lock_guard<std::mutex> g(lock);
    if (starts == 0 || --starts > 0) return;
    // The sockets stay open (their owners close them) but are dead.
    for (Socket s : open) shutdown(int(s), SHUT_RDWR);
}

Socket netSocket(bool stream, NetFamily family) {
    std::lock_guard<std::mutex> g(lock);
    if (starts == 0) return InvalidSocket;
    int domain = family == NetFamily::V6 ? AF_INET6 : AF_INET;
    int fd = stream ? socket(domain, SOCK_STREAM, IPPROTO_TCP) : socket(domain, SOCK_DGRAM, 0);
    if (fd < 0) return InvalidSocket;
    open.insert(fd);
    return fd;
}

bool netIpv6Only(Socket s) {
    int on = 1;
    return setsockopt(int(s), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
}

void netClose(Socket s) {
    if (s == InvalidSocket) return;
    {
        std::lock_guard<std::mutex> g(lock);
        open.erase(s);
    }
    // close() alone does not wake a recv, connect or accept blocked on the
    // socket in another thread; shutdown() does.
    shutdown(int(s), SHUT_RDWR);
    close(int(s));
}

bool netBreak(Socket s) {
    shutdown(int(s), SHUT_RDWR);
    return false;
}

uint32_t netInetAddr(const char* text) {
    in_addr a;
    if (inet_aton(text, &a) == 0) return AddressNone;
    return a.s_addr;
}

int netResolve(const char* host, NetAddress* out, int max) {
    if (!started()) return 0;
    return resolvedAddresses(host, out, max);
}

namespace {
// connect, again after a signal; 0 when connected.
int connectTo(Socket s, const NetAddress& address, uint16_t port) {
    sockaddr_storage a;
    socklen_t size = socklen_t(toSockaddr(address, port, &a));
    int r;
    do {
        r = connect(int(s), reinterpret_cast<sockaddr*>(&a), size);
    } while (r != 0 && errno == EINTR);
    return r;
}
}  // namespace

bool netConnect(Socket s, const NetAddress& address, uint16_t port) {
    if (!started()) return false;
    return connectTo(s, address, port) == 0;
}

int netSend(Socket s, const void* data, int length) {
    if (!started()) return -1;
    ssize_t n = send(int(s), data, size_t(length), MSG_NOSIGNAL);
    return n < 0 ? -1 : int(n);
}

int netRecv(Socket s, void* data, int length) {
    if (!started()) return -1;
    ssize_t n;
    do {
        n = recv(int(s), data, size_t(length), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

bool netReceiveTimeout(Socket s, uint32_t ms) {
    timeval value{};
    value.tv_sec = time_t(ms / 1000);
    value.tv_usec = suseconds_t(ms % 1000) * 1000;
    return setsockopt(int(s), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

int netConnectStart(Socket s, const NetAddress& address, uint16_t port) {
    if (!started()) return -1;
    int on = 1, off = 0;
    if (ioctl(int(s), FIONBIO, &on) != 0) return -1;
    if (connectTo(s, address, port) == 0) {
        ioctl(int(s), FIONBIO, &off);
        return 1;
    }
    return errno == EINPROGRESS ? 0 : -1;
}

bool netConnectDone(Socket s) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(int(s), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    int off = 0;
    return ioctl(int(s), FIONBIO, &off) == 0;
}

int netWaitAny(const Socket* sockets, const bool* toWrite, int count, uint32_t ms, uint32_t* waitedMs) {
    auto start = std::chrono::steady_clock::now();
    std::vector<pollfd> polls;
    for (int i = 0; i < count; ++i) polls.push_back({int(sockets[i]), short(toWrite[i] ? POLLOUT : POLLIN), 0});
    int ready = started() ? poll(polls.data(), nfds_t(polls.size()), int(ms)) : -1;
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    *waitedMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count());
    for (int i = 0; ready > 0 && i < count; ++i)
        if (polls[size_t(i)].revents != 0) return i;
    return -1;
}

bool netNoDelay(Socket s) {
    int one = 1;
    return setsockopt(int(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool netBindAny(Socket s, uint16_t port, NetFamily family) {
    if (!started()) return false;
    // A listener may take its port while connections of an earlier one
    // linger in TIME_WAIT, as on Windows. Not for datagrams: there it would
    // let two programs share a port that another one holds.
    int type = 0, one = 1;
    socklen_t size = sizeof type;
    if (getsockopt(int(s), SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM)
        setsockopt(int(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    NetAddress any;  // all zeros: INADDR_ANY or in6addr_any
    any.family = family;
    sockaddr_storage a;
    socklen_t length = socklen_t(toSockaddr(any, port, &a));
    return bind(int(s), reinterpret_cast<sockaddr*>(&a), length) == 0;
}

bool netOwnAddress(const NetAddress& address) {
    if (address.family == NetFamily::None) return false;
    int fd = socket(address.family == NetFamily::V6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_storage a;
    socklen_t length = socklen_t(toSockaddr(address, 0, &a));
    bool own = bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    close(fd);
    return own;
}

bool netListen(Socket s, int backlog) {
    if (!started()) return false;
    return listen(int(s), backlog) == 0;
}

Socket netAccept(Socket s, NetAddress* peerAddress) {
    if (!started()) return InvalidSocket;
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    int fd;
    do {
        fd = accept(int(s), reinterpret_cast<sockaddr*>(&a), &size);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return InvalidSocket;
    {
        std::lock_guard<std::mutex> g(lock);
        open.insert(fd);
    }
    if (peerAddress) *peerAddress = fromSockaddr(reinterpret_cast<sockaddr*>(&a), nullptr);
    return fd;
}

void setNativeNameDelay(uint32_t ms) { nameDelayMs.store(ms); }

bool netNameOf(const NetAddress& address, char* out, int size) {
    if (size <= 0 || !started()) return false;
    if (uint32_t delay = nameDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return reverseName(address, out, size);
}

int netRecvFrom(Socket s, void* data, int length, NetAddress* peerAddress, uint16_t* peerPort) {
    if (!started()) return -1;
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    ssize_t n;
    do {
        n = recvfrom(int(s), data, size_t(length), 0, reinterpret_cast<sockaddr*>(&a), &size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    *peerAddress = fromSockaddr(reinterpret_cast<sockaddr*>(&a), peerPort);
    return int(n);
}

int netSendTo(Socket s, const void* data, int length, const NetAddress& address, uint16_t port) {
    if (!started()) return -1;
    sockaddr_storage a;
    socklen_t size = socklen_t(toSockaddr(address, port, &a));
    ssize_t n = sendto(int(s), data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), size);
    return n < 0 ? -1 : int(n);
}
