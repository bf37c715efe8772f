// Worker threads: started detached, with a handle value that the program can
// keep and test for zero (Windows thread handles; a token natively).
#pragma once
#include <atomic>
#include <cstdint>

using ThreadHandle = uintptr_t;

// Starts body(arg) on a new thread. When publish is given, the handle is
// stored there before body runs, so the thread may clear it as it ends.
// Returns 0 when no thread could be made.
ThreadHandle startThread(void (*body)(void*), void* arg, std::atomic<ThreadHandle>* publish = nullptr);
void closeThreadHandle(ThreadHandle h);
void raiseThreadPriority();  // THREAD_PRIORITY_ABOVE_NORMAL for the calling thread
