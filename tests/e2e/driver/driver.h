// zdriver: a console program that works another program's windows the way a
// user would. This header is the command registry and the helpers its command files share.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace zdriver {

using Args = std::vector<std::string>;

// Exit codes of every command; the end-to-end runner relies on them.
enum ExitCode {
    Ok = 0,        // done; findings are on stdout
    NotFound = 1,  // the window, control or box looked for is absent (or did not go)
    Usage = 2,     // bad arguments
    Failed = 3,    // found, but the operation did not work
};

// A command gets its arguments without the command word, prints its findings
// to stdout and returns an ExitCode. Arguments starting with "--" are flags.
using CommandFn = int (*)(const Args& args);

struct Command {
    const char* name;
    const char* usage;
    size_t minArgs;  // positional arguments required
    CommandFn run;
};

// A file adds commands by defining one of these at namespace scope, so new
// command files need no change here or in driver.cpp.
struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& commands();

// --- helpers -------------------------------------------------------------

// Positional arguments only (flags removed), and flag lookup.
Args positional(const Args& args);
bool hasFlag(const Args& args, const char* flag);
// "--name=value" flag value, or fallback.
std::string flagValue(const Args& args, const char* name, const std::string& fallback);

// Numbers: decimal, or hex with 0x. Returns fallback for an empty or bad text.
long parseNumber(const std::string& text, long fallback);
HWND parseHwnd(const std::string& text);
// The window a handle argument names; prints "no window ..." and gives
// nullptr when there is none.
HWND windowArg(const std::string& text);
std::string hwndText(HWND window);

// A text made safe for one output line: quotes, backslashes, control and
// non-ASCII bytes escaped (\r, \n, \t, \\, \", \xHH).
std::string quoted(const std::string& text);

// Another process's window text through WM_GETTEXT (GetWindowTextA returns
// nothing for controls of another process under Wine).
std::string windowText(HWND window);
std::string className(HWND window);

// The child with this control id; the id may be decimal or 0x hex.
HWND control(HWND dialog, const std::string& id);

// Top-level windows whose class matches (case-insensitive; "*" any) and whose
// title matches ("*" any, "text*" a prefix, otherwise exact).
std::vector<HWND> topLevelWindows(const std::string& cls, const std::string& title, bool visibleOnly);

// Polls every 50 ms until pred() holds or timeoutMs runs out.
template <typename Pred>
bool waitFor(DWORD timeoutMs, Pred pred) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(50);
    }
}

// SendMessageTimeout with a 5 s limit; false when the target did not answer.
bool sendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result);

void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zdriver
