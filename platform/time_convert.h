// UTC conversions between FILETIME counts and calendar fields: pure arithmetic,
// identical in both builds (Windows' own FileTimeToSystemTime gives the same).
#pragma once
#include "platform/time_types.h"

SystemTime fileTimeToSystemTime(uint64_t fileTime);
// Fields outside their ranges are not checked; the caller passes a real date.
uint64_t systemTimeToFileTime(const SystemTime& st);
