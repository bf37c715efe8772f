// The bounded broadcast: a send to HWND_BROADCAST, even with a time-out,
// waits for each window in turn, so one hung window (or several slow ones)
// would hold the sending thread for as long as they like.
#include "platform/win32/broadcast.h"
#include <vector>

namespace {
constexpr DWORD WindowWaitMs = 1000, BroadcastBudgetMs = 3000;

BOOL CALLBACK collectWindow(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The windows the broadcast did not wait for, with the message they still get.
struct LateNotice {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<HWND> windows;
};

// Each of them gets the message sent on a thread of its own, which waits for
// them so that no thread of the caller does: a post would not do, since
// Windows refuses to post some notices (WM_WININICHANGE, error 1159).
DWORD WINAPI sendLate(void* arg) {
    LateNotice* notice = static_cast<LateNotice*>(arg);
    for (HWND window : notice->windows) {
        DWORD_PTR result;
        SendMessageTimeoutA(window, notice->message, notice->wParam, notice->lParam, SMTO_ABORTIFHUNG | SMTO_NORMAL,
                            WindowWaitMs, &result);
    }
    delete notice;
    return 0;
}
}  // namespace

void broadcastBounded(UINT message, WPARAM wParam, LPARAM lParam) {
    std::vector<HWND> windows;
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
    // A thread that let one window time out holds its other windows (the
    // IME window every GUI thread has, say) just as long: they are not waited for.
    std::vector<DWORD> slowThreads;
    LateNotice* late = new LateNotice{message, wParam, lParam, {}};
    DWORD start = GetTickCount();
    for (HWND window : windows) {
        DWORD thread = GetWindowThreadProcessId(window, nullptr);
        DWORD spent = GetTickCount() - start;
        bool slow = false;
        for (DWORD t : slowThreads) slow = slow || t == thread;
        if (slow || spent >= BroadcastBudgetMs) {
            late->windows.push_back(window);
            continue;
        }
        DWORD wait = BroadcastBudgetMs - spent < WindowWaitMs ? BroadcastBudgetMs - spent : WindowWaitMs;
        DWORD_PTR result;
        if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_NORMAL, wait, &result))
            slowThreads.push_back(thread);
    }
    if (late->windows.empty()) {
        delete late;
        return;
    }
    HANDLE sender = CreateThread(nullptr, 0, sendLate, late, 0, nullptr);
    if (sender) {
        CloseHandle(sender);  // never joined: it ends once each window has had its turn
    } else {
        // No thread to be had: posted where Windows allows it.
        for (HWND window : late->windows) PostMessageA(window, message, wParam, lParam);
        delete late;
    }
}
