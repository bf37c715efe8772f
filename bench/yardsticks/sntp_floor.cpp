// sntp_floor: the least an SNTP client can do, the yardstick of the accuracy
// benchmark. One socket, then N exchanges back to back (the clock read right
// around each), the one with the shortest round trip kept. Built as a Winsock
// console program (run under Wine beside Zentick's query) and natively.
//   sntp_floor --server 127.0.0.1|::1 [--port N] [--samples N]
// Prints "result=ok offset_s=... delay_s=... samples=N" or "result=failed".
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#endif
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr uint64_t TicksPerSecond = 10000000;  // the clock in 100 ns units

#ifdef _WIN32
using Sock = SOCKET;
// Zentick's own reading of the clock: the precise one where Windows has it.
using PreciseReader = VOID(WINAPI*)(LPFILETIME);
PreciseReader precise;
// 100 ns units since 1601.
uint64_t now() {
    FILETIME ft;
    if (precise) precise(&ft);
    else GetSystemTimeAsFileTime(&ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr uint64_t NtpEpoch = 94354848000000000ull;  // 1900-01-01 in 100 ns units since 1601
bool setUp() {
    WSADATA data;
    FARPROC p = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime");
    precise = reinterpret_cast<PreciseReader>(reinterpret_cast<void*>(p));
    return WSAStartup(0x0101, &data) == 0;
}
void receiveTimeout(Sock s, unsigned ms) {
    DWORD value = ms;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}
#else
using Sock = int;
// 100 ns units since 1970.
uint64_t now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return uint64_t(t.tv_sec) * TicksPerSecond + uint64_t(t.tv_nsec) / 100;
}
constexpr uint64_t NtpEpoch = 0;  // counted back from 1970 below
bool setUp() { return true; }
void receiveTimeout(Sock s, unsigned ms) {
    timeval value{time_t(ms / 1000), suseconds_t(ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}
#endif
// Seconds from 1900 to the clock's own epoch (1601 on Windows, 1970 natively).
constexpr int64_t EpochTo1900 = NtpEpoch ? -int64_t(NtpEpoch / TicksPerSecond) : 2208988800ll;

// An NTP timestamp of a clock reading.
void put(uint8_t* p, uint64_t ticks) {
    uint64_t seconds = ticks / TicksPerSecond + uint64_t(EpochTo1900);
    uint64_t fraction = ((ticks % TicksPerSecond) << 32) / TicksPerSecond;
    uint64_t v = (seconds << 32) | fraction;
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
// A clock reading (exact to 100 ns, rounded) of an NTP timestamp.
uint64_t get(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    uint64_t seconds = (v >> 32) - uint64_t(EpochTo1900);
    return seconds * TicksPerSecond + (((v & 0xFFFFFFFFu) * TicksPerSecond + (1ull << 31)) >> 32);
}
}  // namespace

int main(int argc, char** argv) {
    const char* server = "127.0.0.1";
    long port = 123, samples = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--server")) server = argv[i + 1];
        else if (!strcmp(argv[i], "--port")) port = strtol(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--samples")) samples = strtol(argv[i + 1], nullptr, 10);
    }
    if (samples < 1 || samples > 64 || port < 1 || port > 65535 || !setUp()) {
        fprintf(stderr, "usage: sntp_floor --server ADDRESS [--port N] [--samples 1..64]\n");
        return 2;
    }
    // An IPv4 or IPv6 literal.
    sockaddr_storage to{};
    int toSize;
    auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (inet_pton(AF_INET6, server, &to6->sin6_addr) == 1) {
        to6->sin6_family = AF_INET6;
        to6->sin6_port = htons(uint16_t(port));
        toSize = sizeof *to6;
    } else {
        to4->sin_family = AF_INET;
        to4->sin_port = htons(uint16_t(port));
        to4->sin_addr.s_addr = inet_addr(server);
        toSize = sizeof *to4;
    }
    Sock s = socket(to.ss_family, SOCK_DGRAM, 0);
    receiveTimeout(s, 2000);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), toSize) == 0;
    int64_t bestDelay = 0;
    double bestOffset = 0;
    int kept = 0;
    for (long k = 0; ok && k < samples; ++k) {
        uint8_t request[48] = {0x23}, reply[48];  // version 4, mode 3
        uint64_t t1 = now();
        put(request + 40, t1);
        send(s, reinterpret_cast<const char*>(request), 48, 0);
        int n = recv(s, reinterpret_cast<char*>(reply), 48, 0);
        uint64_t t4 = now();
        if (n != 48 || memcmp(reply + 24, request + 40, 8) != 0 || (reply[0] & 7) != 4) break;
        int64_t t2 = int64_t(get(reply + 32)), t3 = int64_t(get(reply + 40));
        int64_t delay = (int64_t(t4) - int64_t(t1)) - (t3 - t2);
        if (!kept || delay < bestDelay) {
            bestDelay = delay;
            bestOffset = (double(t2 - int64_t(t1)) + double(t3 - int64_t(t4))) / 2 / double(TicksPerSecond);
        }
        ++kept;
    }
    if (!kept) {
        printf("result=failed\n");
        return 1;
    }
    printf("result=ok offset_s=%+.7f delay_s=%.7f samples=%d\n", bestOffset, double(bestDelay) / TicksPerSecond,
           kept);
    return 0;
}
