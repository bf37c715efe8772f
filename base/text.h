// Texts in the program's 600-byte buffers: built by concatenation and cut at
// 599 characters, never overrun.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr size_t TextSize = 600;

// Appends src to the zero-terminated text in buf (capacity size, terminator
// included), cutting what does not fit.
inline void appendText(char* buf, const char* src, size_t size = TextSize) {
    size_t len = strnlen(buf, size - 1);
    while (*src && len < size - 1) buf[len++] = *src++;
    buf[len] = 0;
}
inline void copyText(char* buf, const char* src, size_t size = TextSize) {
    buf[0] = 0;
    appendText(buf, src, size);
}
// Decimal text of a number, appended.
void appendNumber(char* buf, int64_t value, size_t size = TextSize);
