// The floors of the time server benchmarks: minimal servers that do only the
// essential work, one protocol each run. Built for Windows (Winsock, run under
// Wine) and natively, from this one file.
//   min_server time [PORT [ipv6]]   accept, read the clock, send 4 bytes, close (default port 3037)
//   min_server sntp [PORT]   receive, read the clock, a 48-byte server reply that
//                            echoes the client's transmit timestamp, read the
//                            clock again, send (default port 3123)
// With "ipv6" after the port it serves on IPv6 (only), as the floor of the
// runs over ::1.
// Runs until killed.
#ifdef _WIN32
#define _WIN32_WINNT 0x0602  // GetSystemTimePreciseAsFileTime, as Zentick reads the clock
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
using Length = int;
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ctime>
using SOCKET = int;
using Length = socklen_t;
#define closesocket close
#endif
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Seconds since 1900 in the high word, the fraction in the low one.
uint64_t ntpNow() {
#ifdef _WIN32
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    uint64_t t = ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - 94354848000000000ull;  // 1601 to 1900
    return (t / 10000000 << 32) | ((t % 10000000 << 32) / 10000000);
#else
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t(ts.tv_sec) + 2208988800ull) << 32 | (uint64_t(ts.tv_nsec) << 32) / 1000000000;
#endif
}

void put64(unsigned char* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

[[noreturn]] void serveTime(SOCKET s) {
    for (;;) {
        sockaddr_storage peer{};
        Length size = sizeof peer;
        SOCKET c = accept(s, reinterpret_cast<sockaddr*>(&peer), &size);
        if (c == SOCKET(-1)) continue;
        uint32_t t = uint32_t(ntpNow() >> 32);
        unsigned char reply[4] = {uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
        send(c, reinterpret_cast<const char*>(reply), 4, 0);
        closesocket(c);
    }
}

[[noreturn]] void serveSntp(SOCKET s) {
    for (;;) {
        unsigned char in[1024], out[48] = {};
        sockaddr_storage peer{};
        Length size = sizeof peer;
        int n = recvfrom(s, reinterpret_cast<char*>(in), sizeof in, 0, reinterpret_cast<sockaddr*>(&peer), &size);
        uint64_t received = ntpNow();
        if (n < 48 || (in[0] & 7) != 3) continue;
        out[0] = uint8_t((in[0] & 0x38) | 4);  // the client's version, mode 4
        out[1] = 10;                           // stratum
        out[3] = uint8_t(-20);                 // precision
        memcpy(out + 12, "LOCL", 4);
        put64(out + 16, received);
        memcpy(out + 24, in + 40, 8);
        put64(out + 32, received);
        put64(out + 40, ntpNow());
        sendto(s, reinterpret_cast<const char*>(out), 48, 0, reinterpret_cast<sockaddr*>(&peer), size);
    }
}
}  // namespace

int main(int argc, char** argv) {
    bool sntp = argc > 1 && !strcmp(argv[1], "sntp");
    if (argc < 2 || (!sntp && strcmp(argv[1], "time"))) {
        fprintf(stderr, "usage: min_server time|sntp [PORT [ipv6]]\n");
        return 2;
    }
    int port = argc > 2 ? atoi(argv[2]) : sntp ? 3123 : 3037;
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) return 1;
#endif
    bool ipv6 = argc > 3 && !strcmp(argv[3], "ipv6");
    int family = ipv6 ? AF_INET6 : AF_INET;
    SOCKET s = sntp ? socket(family, SOCK_DGRAM, 0) : socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage any{};
    Length length;
    if (ipv6) {
        int one = 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
        auto* a = reinterpret_cast<sockaddr_in6*>(&any);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));  // in6addr_any: all zeros
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&any);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof *a;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&any), length) != 0 || (!sntp && listen(s, 128) != 0)) {
        fprintf(stderr, "min_server: port %d not available\n", port);
        return 1;
    }
    if (sntp) serveSntp(s);
    serveTime(s);
}
