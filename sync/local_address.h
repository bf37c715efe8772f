// Which servers count as on the local network: there the query may send a
// burst of requests; public servers ask for no more than one at a time.
#pragma once
#include "platform/net.h"

// IPv4: loopback (127/8), link-local (169.254/16) and the private ranges
// 10/8, 172.16/12 and 192.168/16. IPv6: loopback (::1), link-local
// (fe80::/10) and unique local (fc00::/7); an IPv4-mapped address counts by
// its IPv4 address. Everything else is public.
bool isLocalAddress(const NetAddress& address);
