// zdriver commands for the fault scenarios: a file held open without sharing
// by a second Windows process, and Options sheet closes in a tight loop, each
// of which makes the program save its settings.
#include "driver.h"

#include <stdio.h>
#include <string.h>
#include <tlhelp32.h>

namespace zdriver {
namespace {

const UINT PsmSetCurSel = WM_USER + 101;
const int OptionsCommand = 101;
const char* const SheetTitle = "Zentick 1.4";

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// hold-file <path> <ms> [--until=<path>]: opens (or creates) the file for
// reading and writing with no sharing, as a program that keeps its file open
// would, prints "holding", and keeps it until the time is up or the --until
// file exists; then "released". Bounded by ms whatever happens.
int holdFile(const Args& args) {
    Args pos = positional(args);
    DWORD limit = static_cast<DWORD>(parseNumber(pos[1], 0));
    std::string until = flagValue(args, "--until", "");
    HANDLE file = CreateFileA(pos[0].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        print("open failed error=%lu\n", GetLastError());
        return Failed;
    }
    print("holding\n");
    waitFor(limit, [&] { return !until.empty() && fileExists(until); });
    CloseHandle(file);
    print("released\n");
    return Ok;
}

// The top-level sheet window of this title that belongs to the main window's
// process, visible.
HWND sheetOf(DWORD pid) {
    for (HWND window : topLevelWindows("#32770", SheetTitle, true)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid) return window;
    }
    return nullptr;
}

// Polls every millisecond: a save follows the close at once, so the loop
// must not idle between one sheet and the next.
template <typename Pred>
bool waitTight(DWORD timeoutMs, Pred pred) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(1);
    }
}

// Spins for the given microseconds: a Sleep would round the moment up to
// the scheduler's tick, and the save after a close takes a few milliseconds.
void spinMicroseconds(long us) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do {
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < us);
}

// Ends the program as a crash would, with no chance to finish what it does.
bool terminate(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process) return false;
    bool done = TerminateProcess(process, 9) != 0;
    CloseHandle(process);
    return done;
}

// options-loop <main> <count> [--toggle=<id>] [--kill-at=N --kill-delay-us=D]:
// count times: the Options command, then (with --toggle) a click on that
// check box of the first page, then a click on OK; prints "closed N" after
// each sheet has gone. With --kill-at, the program is terminated D
// microseconds after sheet N has gone, right in the save that follows the
// close, and the loop prints "killed N" and ends. Ends early, with "gone",
// once the main window no longer exists.
int optionsLoop(const Args& args) {
    Args pos = positional(args);
    HWND main = parseHwnd(pos[0]);
    long count = parseNumber(pos[1], 0);
    long toggle = parseNumber(flagValue(args, "--toggle", ""), -1);
    long killAt = parseNumber(flagValue(args, "--kill-at", ""), -1);
    long killDelay = parseNumber(flagValue(args, "--kill-delay-us", ""), 0);
    if (!main || !IsWindow(main) || count <= 0) {
        print("usage: a main window and a count\n");
        return Usage;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    for (long n = 1; n <= count; ++n) {
        if (!IsWindow(main) || !PostMessageA(main, WM_COMMAND, MAKEWPARAM(OptionsCommand, 0), 0)) {
            print("gone\n");
            return Ok;
        }
        HWND sheet = nullptr;
        if (!waitTight(10000, [&] { return (sheet = sheetOf(pid)) != nullptr || !IsWindow(main); }) || !sheet) {
            print(IsWindow(main) ? "no sheet\n" : "gone\n");
            return IsWindow(main) ? Failed : Ok;
        }
        sendWithTimeout(sheet, PsmSetCurSel, 0, 0, nullptr);
        HWND page = GetWindow(sheet, GW_CHILD);
        // The first page is the one child dialog; the check box lives on it.
        HWND box = nullptr;
        for (HWND child = page; child && toggle >= 0 && !box; child = GetWindow(child, GW_HWNDNEXT))
            box = GetDlgItem(child, static_cast<int>(toggle));
        if (box) sendWithTimeout(box, BM_CLICK, 0, 0, nullptr);
        HWND ok = GetDlgItem(sheet, IDOK);
        if (!ok || !PostMessageA(ok, BM_CLICK, 0, 0)) {
            print("no OK button\n");
            return IsWindow(main) ? Failed : Ok;
        }
        if (n == killAt) {
            // No sleep while waiting here: the save starts as soon as the sheet has gone.
            DWORD start = GetTickCount();
            while (IsWindow(sheet) && GetTickCount() - start < 10000) {
            }
            spinMicroseconds(killDelay);
            bool killed = terminate(pid);
            print(killed ? "killed %ld\n" : "kill failed %ld\n", n);
            return killed ? Ok : Failed;
        }
        if (!waitTight(10000, [&] { return !IsWindow(sheet); })) {
            print("sheet stays\n");
            return Failed;
        }
        print("closed %ld\n", n);
    }
    return Ok;
}

// The first running process whose program file has this name, open for
// waiting on it; null when there is none.
HANDLE openProcessNamed(const std::string& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    HANDLE found = nullptr;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, name.c_str()) == 0)
            found = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// process-exit <exe name> <ms>: waits for a process of that name to appear
// and end (an uninstaller's copy of itself, say), and prints "exit=N", its
// exit code. Bounded by ms in all.
int processExit(const Args& args) {
    DWORD limit = static_cast<DWORD>(parseNumber(args[1], 0));
    DWORD start = GetTickCount();
    HANDLE process = nullptr;
    waitFor(limit, [&] { return (process = openProcessNamed(args[0])) != nullptr; });
    if (!process) {
        print("no process %s\n", args[0].c_str());
        return NotFound;
    }
    DWORD spent = GetTickCount() - start;
    DWORD waited = WaitForSingleObject(process, limit > spent ? limit - spent : 0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (waited != WAIT_OBJECT_0) {
        print("still running\n");
        return Failed;
    }
    print("exit=%lu\n", code);
    return Ok;
}

CommandRegistration registrations[] = {
    CommandRegistration({"process-exit", "<exe name> <ms>", 2, processExit}),
    CommandRegistration({"hold-file", "<path> <ms> [--until=<path>]", 2, holdFile}),
    CommandRegistration({"options-loop", "<main> <count> [--toggle=<id>] [--kill-at=N --kill-delay-us=D]", 2,
                         optionsLoop}),
};

}  // namespace
}  // namespace zdriver
