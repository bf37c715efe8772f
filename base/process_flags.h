// The process-wide flags, each a whole word, 0 at start: read and set by every
// floor of the program, so they live below all of them.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> timePrivilege, silentStart, optionsOpen, serverListUnusable, serviceMode,
    serviceInstalled, serviceRunning, scanBusy, winsockStarted;
extern std::atomic<int32_t> windowMode;  // 0 shown, 1 minimised, 2 tray, 99 service
