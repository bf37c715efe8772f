// Native worker threads: detached pthreads with a token for a handle.
#include <pthread.h>
#include <atomic>
#include <new>
#include "platform/threads.h"

namespace {
std::atomic<ThreadHandle> nextToken{1};

struct Start {
    void (*body)(void*);
    void* arg;
};

void* trampoline(void* p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.body(start.arg);
    return nullptr;
}
}  // namespace

ThreadHandle startThread(void (*body)(void*), void* arg, std::atomic<ThreadHandle>* publish) {
    ThreadHandle token = nextToken.fetch_add(1);
    // Published before the thread exists, so the thread may clear it as it ends.
    if (publish) publish->store(token);
    auto* start = new (std::nothrow) Start{body, arg};
    pthread_t thread;
    if (!start || pthread_create(&thread, nullptr, trampoline, start) != 0) {
        delete start;
        if (publish) publish->store(0);
        return 0;
    }
    pthread_detach(thread);
    return token;
}

void closeThreadHandle(ThreadHandle) {}

void raiseThreadPriority() {}
