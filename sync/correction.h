// Turning a query's result into a clock correction or a check, the result
// texts, and the correction and check log lines.
#pragma once
#include <cstddef>
#include <cstdint>

void applyResult(bool setClock);
// mode 0: correction log detail, 1: status line after a correction, 2: check.
void buildResultText(char* out, int mode);
void formatFraction(uint32_t value, int digits, char* out);
