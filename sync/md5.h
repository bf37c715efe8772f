// MD5 (RFC 1321), only for what NTP asks of it: the reference ID of an IPv6
// upstream. Not for anything that needs a secure hash.
#pragma once
#include <cstddef>
#include <cstdint>

void md5(const uint8_t* data, size_t length, uint8_t digest[16]);
