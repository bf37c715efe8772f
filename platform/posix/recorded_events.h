// The native Event Log: every event is recorded, so tests can read what the
// program would have told Windows. Locked; any thread may report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "platform/event_log.h"

namespace recording {
struct Event {
    EventType type;
    uint32_t id;
    std::vector<std::string> inserts;
};
std::vector<Event> events();
void clearEvents();
}  // namespace recording
