// The process-wide run state.
#include "sync/sync_context.h"
#include <mutex>
#include "base/text.h"

SyncContext syncContext;

namespace {
std::mutex serverAddressLock;
}

void setServerAddress(const char* text) {
    std::lock_guard<std::mutex> g(serverAddressLock);
    copyText(syncContext.serverAddress, text, sizeof syncContext.serverAddress);
}

void serverAddressText(char* out, size_t size) {
    std::lock_guard<std::mutex> g(serverAddressLock);
    copyText(out, syncContext.serverAddress, size);
}
