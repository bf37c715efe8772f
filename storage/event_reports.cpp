// The program's events for the Event Log, through the platform's reportEvent.
#include "storage/event_reports.h"
#include "base/process_flags.h"
#include "platform/event_log.h"
#include "resources/resource.h"

// Every report function asks wanted first, which reads the process-wide flags afresh on each call
// and leaves the decision to eventWanted, so a refused event never reaches reportEvent.
std::atomic<uint32_t> quickRunning{0};

namespace {
bool wanted(bool correction) {
    return eventWanted(serviceMode.load() != 0, windowMode.load(), quickRunning.load() != 0, correction);
}
}  // namespace

// Outside the service, mode 2 without a quick run lets a correction through, while mode 1 drops
// it; other events are dropped in both.
bool eventWanted(bool service, int32_t mode, bool quickRun, bool correction) {
    if (service) return true;
    return correction && (quickRun || mode == 2);
}

void reportServiceStarted(const char* startLine) {
    if (wanted(false)) reportEvent(EventType::Information, MSG_SERVICE_STARTED, startLine);
}

void reportServiceStopped() {
    if (wanted(false)) reportEvent(EventType::Information, MSG_SERVICE_STOPPED);
}

void reportCorrection(const char* amount, const char* server) {
    if (wanted(true)) reportEvent(EventType::Information, MSG_CLOCK_CORRECTED, amount, server);
}

// Outside the service, a failure passed with correction false is dropped whatever the mode.
void reportFailure(const char* text, bool correction) {
    if (wanted(correction)) reportEvent(EventType::Warning, MSG_FAILURE, text);
}

// Passing false limits this event to the service.
void reportPortHeld(const char* line) {
    if (wanted(false)) reportEvent(EventType::Warning, MSG_PORT_HELD, line);
}

void reportPortTaken(const char* line) {
    if (wanted(false)) reportEvent(EventType::Information, MSG_PORT_TAKEN, line);
}
