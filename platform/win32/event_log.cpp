// The Event Log through RegisterEventSourceA and ReportEventA; the source is
// opened at the first event and kept for the process's life.
#include "platform/event_log.h"
#include <windows.h>
#include <mutex>

namespace {
std::once_flag sourceOpened;
HANDLE source = nullptr;
}  // namespace

bool reportEvent(EventType type, uint32_t messageId, const char* insert1, const char* insert2) {
    std::call_once(sourceOpened, [] { source = RegisterEventSourceA(nullptr, EventSourceName); });
    if (!source) return false;
    WORD kind = type == EventType::Error     ? EVENTLOG_ERROR_TYPE
                : type == EventType::Warning ? EVENTLOG_WARNING_TYPE
                                             : EVENTLOG_INFORMATION_TYPE;
    const char* inserts[2] = {insert1 ? insert1 : "", insert2 ? insert2 : ""};
    WORD count = insert2 ? 2 : insert1 ? 1 : 0;
    return ReportEventA(source, kind, 0, messageId, nullptr, count, 0, inserts, nullptr) != 0;
}
