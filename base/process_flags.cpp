// The process-wide flags.
#include "base/process_flags.h"

std::atomic<uint32_t> timePrivilege{0}, silentStart{0}, optionsOpen{0}, serverListUnusable{0}, serviceMode{0},
    serviceInstalled{0}, serviceRunning{0}, scanBusy{0}, winsockStarted{0};
std::atomic<int32_t> windowMode{0};
