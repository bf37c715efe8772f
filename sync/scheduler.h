// The Auto scheduler: one window timer (10 on the main window) for whichever
// of AutoSync and AutoCheck is due next, and the countdown text.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/window.h"
#include "resources/resource.h"

inline constexpr int AutoTimerId = TIMER_AUTO;
// The longest a window timer may be set for (USER_TIMER_MAXIMUM); longer
// periods re-arm the timer until the event is due.
inline constexpr uint32_t AutoTimerMaximum = 0x7FFFFFFF;

// 0 nothing scheduled, 1 AutoCheck next, 2 AutoSync next; 10 more while the
// countdown text shows seconds (the status thread then refreshes it every
// pass). Read it freely; change it only through the operations below, which
// hold the scheduler's lock.
extern std::atomic<int32_t> autoMode;
// Milliseconds: the period of the scheduled event here; in the service, the
// time left until its own AutoSync (0: start a full period at the next pass).
extern std::atomic<int64_t> autoPeriod;

// Milliseconds per unit of an interval setting: 0 minutes, 1 hours, else days.
int64_t autoUnitMs(uint32_t unit);

// (Re)arms timer 10 for the next event. Periods that were not started (0)
// start now. With neither function enabled it disarms instead.
void scheduleAuto();
// Picks the next event (autoMode, its base and period) and returns the
// milliseconds until it is due, below zero when overdue.
int64_t chooseNextAuto();
// WM_TIMER 10 of window: re-arms when a long period is not yet over,
// postpones 30 s while a run is active (its query under way or not) or the
// server scan is busy, otherwise starts the event's run and schedules the
// next event.
void autoTimer(Window window);
// Reset Auto Timers (command 1009): both periods start again from now.
void resetAutoTimers();
// Kills timer 10 and forgets the scheduled event (autoMode 0).
void disarmAuto();
// The Options sheet's Reset buttons: while armed, the period of AutoSync
// (sync true) or AutoCheck starts again at the next scheduleAuto; disarms.
void restartAutoPeriod(bool sync);
// The window was shown again: the next status pass refreshes the countdown.
void markAutoRefresh();
// The countdown text into out (600 bytes). False, with out empty, when
// nothing is scheduled.
bool autoCountdownText(char* out);
// Keeps the scheduler's 64-bit clock in step with the 32-bit tick count; the
// status thread calls it every pass so no wrap of the tick count is missed.
void advanceAutoClock();
// Back to the state at process start: nothing scheduled, no period started.
void forgetAutoSchedule();
