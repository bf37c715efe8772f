// The reference ID that our SNTP replies give for the upstream server.
#pragma once
#include <cstdint>
#include "platform/net.h"

// An IPv4 upstream's address itself; an IPv6 one's as NTP has it (RFC 5905,
// 7.3): the first four octets of the MD5 of its 16 address bytes. An
// IPv4-mapped address counts as its IPv4 address; no address gives zeros.
void upstreamReferenceId(const NetAddress& upstream, uint8_t out[4]);
