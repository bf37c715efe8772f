// Number formatting for the program's texts.
#include "base/text.h"
#include <cstdio>

void appendNumber(char* buf, int64_t value, size_t size) {
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    appendText(buf, digits, size);
}
