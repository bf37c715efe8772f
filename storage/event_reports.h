// What the program tells the Windows Event Log, and when: the service
// everything it would log of its start and stop, its corrections, their
// failures and the time server's ports; the program only its corrections and
// their failures, and only while nobody sees its window (in the tray, or a
// quick run, which has none).
#pragma once
#include <atomic>
#include <cstdint>

// Set by the quick run for its whole course.
extern std::atomic<uint32_t> quickRunning;

// The rule: which events go to the log in a state of the program.
// correction: the event belongs to a correction (made or failed).
bool eventWanted(bool service, int32_t windowMode, bool quickRun, bool correction);

void reportServiceStarted(const char* startLine);
void reportServiceStopped();
// amount: the change made, as the log writes it ("0.00012"); server: its name.
void reportCorrection(const char* amount, const char* server);
// A failure text as the status line or the log has it; correction: the
// failure ended a correction (not a check).
void reportFailure(const char* text, bool correction);
void reportPortHeld(const char* line);
void reportPortTaken(const char* line);
