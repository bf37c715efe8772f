// The run operations of a sync run and the status thread that drives it.
#pragma once
#include <cstdint>
#include "platform/window.h"

// Starts a sync run unless one is active (or the logon is ending, or the
// server scan holds the query machinery). The caller
// sets correctAfterQuery first (and, for Check and Correct, clears
// abortRequested). With a window, call it on that window's thread. It waits
// for no file: a server list that another program holds is read by the
// status thread, which takes the run's first step then.
void startRun(Window w);
// True while a command may start a run: none is active (also none waiting
// between two of its queries) and the server scan does not hold the query
// machinery.
bool runMayStart();
// The Check, Correct and tray Sync Now commands: when runMayStart, clears
// abortRequested, makes the run a check or a correction and starts it;
// otherwise changes nothing and returns false.
bool startCommandRun(Window w, bool correct);
// Ends the run and gives the window back its idle look.
void endRun(Window w);
// The next query of the run: the other protocol (Auto) or the next server.
// Does nothing once the run has ended.
void nextServer();
// Stops the running query and returns once its thread has ended, after at
// least one 100 ms sleep. Holds no lock while it waits.
void abortQuery();
// abortQuery then endRun, with nothing of the status thread in between.
void abortRun(Window w);
// After a round of the list in which no server answered, the run waits
// before the next: a minute after the first such round, twice as long after
// each further one, up to ten minutes.
inline constexpr uint32_t OutagePauseFirstMs = 60000, OutagePauseLimitMs = 600000;
uint32_t outagePauseMs(int32_t rounds);
// One reading of an averaged run, when a result has arrived and been shown.
void averageStep();
// A run's result (or failure) stays in the status line for 30 s, whatever
// clients of the time server are served meanwhile, unless the user starts
// something. forgetRunText drops that hold, as in a new process; for tests.
void forgetRunText();
// Once per process: the status thread, the start-up run, the time server and
// the time-zone check. w is the main window, or 0 in the service.
void startBackground(Window w);

// The status thread's body; arg is the Window (0 in the service). It runs
// statusPrologue, then statusPass and the wait until the shutdown request
// (phase 666), then statusEnding.
void StatusThread(void* arg);
// The service's start: its AutoSync forced on when it has nothing to do, the
// start line in the log, 30 s passes. Nothing outside service mode.
void statusPrologue(Window w);
// One pass, without its wait: the run's progress, time-out, failures and
// result, or the idle refresh of the window and the service's AutoSync.
void statusPass(Window w);
// How long the wait after a pass lasts: statusWait, but never more than
// 100 ms while a run is active, so its time-out keeps its length.
uint32_t statusPassWait();
// The two clocks, from the window's own timer (CMD_CLOCKS_TO_WINDOW starts
// it, CMD_CLOCKS_TO_STATUS stops it): while the status thread finds nothing
// but the clocks to do it waits for a signal, and a pass of its own would
// cost a second thread's wake twice a second beside the window's. Returns
// the milliseconds to the timer's next tick when it should move (see
// clockTickDelay), else 0.
uint32_t windowClockPass(Window w);
// After the shutdown request: the window is told to close, or the service
// logs its stop, releases the network and clears phase.
void statusEnding(Window w);
