// The native Event Log: records the events for tests.
#include <mutex>
#include "platform/posix/recorded_events.h"

namespace {
std::mutex lock;
std::vector<recording::Event> recorded;
}  // namespace

bool reportEvent(EventType type, uint32_t messageId, const char* insert1, const char* insert2) {
    recording::Event e{type, messageId, {}};
    if (insert1) e.inserts.push_back(insert1);
    if (insert2) e.inserts.push_back(insert2);
    std::lock_guard<std::mutex> g(lock);
    recorded.push_back(e);
    return true;
}

namespace recording {
std::vector<Event> events() {
    std::lock_guard<std::mutex> g(lock);
    return recorded;
}
void clearEvents() {
    std::lock_guard<std::mutex> g(lock);
    recorded.clear();
}
}  // namespace recording
