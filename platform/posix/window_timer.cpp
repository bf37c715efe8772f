// Native window timers and main window: recorded for tests, nothing fires by
// itself (a test calls the timer handler when it chooses).
#include <map>
#include <mutex>
#include <utility>
#include "platform/posix/recording_window.h"

namespace {
std::mutex lock;
std::map<std::pair<Window, int>, recording::Timer> timers;
std::map<Window, std::vector<recording::TimerCall>> calls;
Window mainWindow = 0;
}  // namespace

void setWindowTimer(Window w, int id, uint32_t ms) {
    if (!w) return;
    std::lock_guard<std::mutex> g(lock);
    timers[{w, id}] = recording::Timer{true, ms};
    calls[w].push_back({true, id, ms});
}

void killWindowTimer(Window w, int id) {
    if (!w) return;
    std::lock_guard<std::mutex> g(lock);
    timers[{w, id}].armed = false;
    calls[w].push_back({false, id, 0});
}

Window mainWindowHandle() {
    std::lock_guard<std::mutex> g(lock);
    return mainWindow;
}

namespace recording {
Timer timer(Window w, int id) {
    std::lock_guard<std::mutex> g(lock);
    auto it = timers.find({w, id});
    return it == timers.end() ? Timer{} : it->second;
}
std::vector<TimerCall> timerCalls(Window w) {
    std::lock_guard<std::mutex> g(lock);
    return calls[w];
}
void setMainWindow(Window w) {
    std::lock_guard<std::mutex> g(lock);
    mainWindow = w;
}
void clearTimers() {
    std::lock_guard<std::mutex> g(lock);
    timers.clear();
    calls.clear();
}
}  // namespace recording
