// The native window: control updates are recorded so tests can read what a
// user would have seen. Every access is locked; the status thread writes
// while a test reads.
#pragma once
#include <string>
#include <vector>
#include "platform/window.h"

namespace recording {
struct Control {
    std::string text;
    bool enabled = true;
    std::string tip;
    std::vector<std::string> history;  // every text it was given, in order
    std::vector<std::string> items;    // combo box items
    int selection = -1;
};
// A copy of the control's current state (a default one if never touched).
Control control(Window w, int id);
std::vector<int> postedCommands(Window w);
int timeChangeBroadcasts();
// Forgets everything recorded.
void clear();
}  // namespace recording

// Window timers and the main window, recorded the same way.
namespace recording {
struct TimerCall {
    bool set;     // false: killed
    int id;
    uint32_t ms;  // for a set
};
struct Timer {
    bool armed = false;
    uint32_t ms = 0;  // of the last set
};
Timer timer(Window w, int id);
std::vector<TimerCall> timerCalls(Window w);
// What mainWindowHandle() returns (0 until a test sets it).
void setMainWindow(Window w);
// Forgets the timers (clear() leaves them).
void clearTimers();
}  // namespace recording
