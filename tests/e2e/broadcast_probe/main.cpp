// A helper of the end-to-end tests: the program's bounded broadcast against
// a program thread that keeps it waiting. One thread owns two top-level
// windows; the first takes 1.2 s over the notice, so the broadcast stops
// waiting for that thread, and the second must get the notice all the same.
// Prints "returned after N ms" and "second window: got it" (or "never"),
// exits 0 when the broadcast returned within 1.5 s and the notice arrived.
#include <windows.h>
#include <cstdio>
#include "platform/win32/broadcast.h"

namespace {
volatile LONG slowGotIt = 0, secondGotIt = 0;
HANDLE ready;

LRESULT CALLBACK slowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WININICHANGE && InterlockedIncrement(&slowGotIt) == 1) Sleep(1200);
    return DefWindowProcA(w, message, wParam, lParam);
}
LRESULT CALLBACK secondProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WININICHANGE) InterlockedIncrement(&secondGotIt);
    return DefWindowProcA(w, message, wParam, lParam);
}

DWORD WINAPI windowThread(void*) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.hInstance = instance;
    wc.lpfnWndProc = secondProc;
    wc.lpszClassName = "ZentickProbeSecond";
    RegisterClassA(&wc);
    wc.lpfnWndProc = slowProc;
    wc.lpszClassName = "ZentickProbeSlow";
    RegisterClassA(&wc);
    CreateWindowA("ZentickProbeSecond", "second", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
    // Topmost, so the broadcast comes to it before the second one.
    CreateWindowExA(WS_EX_TOPMOST, "ZentickProbeSlow", "slow", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, instance,
                    nullptr);
    SetEvent(ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}
}  // namespace

int main() {
    ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CreateThread(nullptr, 0, windowThread, nullptr, 0, nullptr);
    WaitForSingleObject(ready, 10000);
    Sleep(200);
    DWORD start = GetTickCount();
    broadcastBounded(WM_WININICHANGE, 0, 0);
    DWORD took = GetTickCount() - start;
    printf("returned after %lu ms\n", static_cast<unsigned long>(took));
    for (int n = 0; n < 100 && secondGotIt == 0; ++n) Sleep(50);
    printf("slow window: %s\n", slowGotIt ? "got it" : "never");
    printf("second window: %s\n", secondGotIt ? "got it" : "never");
    fflush(stdout);
    return took <= 1500 && slowGotIt && secondGotIt ? 0 : 1;
}
