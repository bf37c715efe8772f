// The Windows Event Log: events for the Application log under the source
// "Zentick", each a message id of the program's message table (the texts
// Event Viewer shows) with up to two insert texts.
#pragma once
#include <cstdint>

inline constexpr const char* EventSourceName = "Zentick";

enum class EventType { Information, Warning, Error };

// One event; false when the log did not take it (no source, no rights).
// An insert may be nullptr; the texts are copied before this returns.
bool reportEvent(EventType type, uint32_t messageId, const char* insert1 = nullptr, const char* insert2 = nullptr);
