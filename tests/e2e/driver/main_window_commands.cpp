// zdriver commands for the main window's tray side and its timing: raw
// messages (the tray icon's notifications), the popup menu another process
// shows, the icons of the notification area, and watching a control's text.
#include "driver.h"
#include "remote_call.h"

#include <commctrl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>

namespace zdriver {
namespace {

// send <hwnd> <message|name> [wparam] [lparam] [--post]: a message with
// plain number parameters, sent (5 s limit) or posted; prints the result. A
// message given by name is the registered one ("TaskbarCreated").
int sendMessage(const Args& args) {
    Args pos = positional(args);
    HWND window = windowArg(pos[0]);
    if (!window) return NotFound;
    long number = parseNumber(pos[1], -1);
    UINT message = number >= 0 ? static_cast<UINT>(number) : RegisterWindowMessageA(pos[1].c_str());
    WPARAM wParam = pos.size() > 2 ? static_cast<WPARAM>(parseNumber(pos[2], 0)) : 0;
    LPARAM lParam = pos.size() > 3 ? static_cast<LPARAM>(parseNumber(pos[3], 0)) : 0;
    if (hasFlag(args, "--post")) {
        if (!PostMessageA(window, message, wParam, lParam)) {
            print("post failed\n");
            return Failed;
        }
        print("posted\n");
        return Ok;
    }
    DWORD_PTR result = 0;
    if (!sendWithTimeout(window, message, wParam, lParam, &result)) {
        print("no answer\n");
        return Failed;
    }
    print("result=%ld\n", static_cast<long>(result));
    return Ok;
}

// The items of a menu, read here when the system allows it, else inside the
// process that owns it. how tells which.
bool readMenu(HMENU menu, DWORD pid, std::vector<MenuItem>* items, const char** how) {
    int count = GetMenuItemCount(menu);
    if (count >= 0) {
        *how = "local";
        for (int i = 0; i < count; ++i) {
            char text[256] = {0};
            GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
            items->push_back({GetMenuItemID(menu, i), GetMenuState(menu, i, MF_BYPOSITION), text});
        }
        return true;
    }
    *how = "remote";
    return readRemoteMenu(pid, menu, items);
}

HWND openMenuWindow(DWORD timeoutMs) {
    HWND found = nullptr;
    waitFor(timeoutMs, [&] {
        std::vector<HWND> all = topLevelWindows("#32768", "*", true);
        if (!all.empty()) found = all.front();
        return found != nullptr;
    });
    return found;
}

// Keys for a menu go to the queue of the thread that runs it: its loop reads
// them there, whichever of the thread's windows they are addressed to.
void postKey(HWND window, WORD vk) {
    UINT scan = MapVirtualKeyA(vk, 0);
    PostMessageA(window, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(window, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
}

// menu [timeout_ms] [--choose=TEXT] [--close]: waits for an open popup menu,
// prints each item (position, id, separator, text), then picks the item
// whose text is TEXT with the arrow keys and Enter, or closes the menu with
// Escape.
int menu(const Args& args) {
    Args pos = positional(args);
    DWORD timeoutMs = pos.empty() ? 10000 : static_cast<DWORD>(parseNumber(pos[0], 10000));
    HWND window = openMenuWindow(timeoutMs);
    if (!window) {
        print("no menu\n");
        return NotFound;
    }
    DWORD_PTR handle = 0;
    if (!sendWithTimeout(window, MN_GETHMENU, 0, 0, &handle) || !handle) {
        print("menu window %s gives no menu\n", hwndText(window).c_str());
        return Failed;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::vector<MenuItem> items;
    const char* how = "";
    if (!readMenu(reinterpret_cast<HMENU>(handle), pid, &items, &how)) {
        print("menu %s cannot be read\n", hwndText(window).c_str());
        return Failed;
    }
    print("menu hwnd=%s items=%u via=%s\n", hwndText(window).c_str(), static_cast<unsigned>(items.size()), how);
    for (size_t i = 0; i < items.size(); ++i)
        print("item pos=%u id=%u separator=%d text=%s\n", static_cast<unsigned>(i), static_cast<unsigned>(items[i].id),
              (items[i].state & MF_SEPARATOR) ? 1 : 0, quoted(items[i].text).c_str());

    std::string choose = flagValue(args, "--choose", "");
    if (!choose.empty()) {
        // Down from no selection lands on the first item and skips separators.
        int downs = 0;
        bool found = false;
        for (const MenuItem& item : items) {
            if (item.state & MF_SEPARATOR) continue;
            ++downs;
            if (item.text == choose) {
                found = true;
                break;
            }
        }
        if (!found) {
            print("no item %s\n", quoted(choose).c_str());
            postKey(window, VK_ESCAPE);
            return NotFound;
        }
        for (int i = 0; i < downs; ++i) postKey(window, VK_DOWN);
        postKey(window, VK_RETURN);
    } else if (hasFlag(args, "--close")) {
        postKey(window, VK_ESCAPE);
    }
    if (!choose.empty() || hasFlag(args, "--close")) {
        bool gone = waitFor(5000, [&] { return !IsWindow(window) || !IsWindowVisible(window); });
        print(gone ? "menu closed\n" : "menu still open\n");
        if (!gone) return Failed;
    }
    return Ok;
}

// --- the notification area -----------------------------------------------

// tray-icons: the icons Wine's notification area shows, as its child windows.
int trayIcons(const Args&) {
    std::vector<HWND> trays = topLevelWindows("Shell_TrayWnd", "*", false);
    for (HWND w : topLevelWindows("*", "Wine System Tray", false)) trays.push_back(w);
    int icons = 0;
    for (HWND tray : trays) {
        print("tray hwnd=%s class=%s visible=%d\n", hwndText(tray).c_str(), quoted(className(tray)).c_str(),
              IsWindowVisible(tray) ? 1 : 0);
        for (HWND child = GetWindow(tray, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT r;
            GetWindowRect(child, &r);
            print("icon hwnd=%s class=%s visible=%d rect=%ld,%ld,%ld,%ld\n", hwndText(child).c_str(),
                  quoted(className(child)).c_str(), IsWindowVisible(child) ? 1 : 0, r.left, r.top,
                  r.right - r.left, r.bottom - r.top);
            if (IsWindowVisible(child)) ++icons;
        }
    }
    print("icons=%d\n", icons);
    return Ok;
}

// tray-tips: the tooltip texts of the notification area's icons. Each
// icon's tip lives in a tooltip window of the tray's process; its tools are
// enumerated there, into memory of that process.
int trayTips(const Args&) {
    std::vector<HWND> trays = topLevelWindows("Shell_TrayWnd", "*", false);
    for (HWND w : topLevelWindows("*", "Wine System Tray", false)) trays.push_back(w);
    if (trays.empty()) {
        print("no tray\n");
        return NotFound;
    }
    DWORD trayPid = 0;
    GetWindowThreadProcessId(trays.front(), &trayPid);
    RemoteCall remote(trayPid);
    if (!remote.ok()) {
        print("tray process %lu cannot be read\n", static_cast<unsigned long>(trayPid));
        return Failed;
    }
    DWORD info = remote.buffer(), text = remote.buffer() + 128;
    int tips = 0;
    for (HWND tip : topLevelWindows("tooltips_class32", "*", false)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(tip, &pid);
        if (pid != trayPid) continue;
        DWORD_PTR count = 0;
        if (!sendWithTimeout(tip, TTM_GETTOOLCOUNT, 0, 0, &count)) continue;
        for (DWORD_PTR i = 0; i < count; ++i) {
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.lpszText = reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(text));
            WCHAR empty = 0;
            DWORD_PTR found = 0;
            if (!remote.write(info, &tool, sizeof tool) || !remote.write(text, &empty, sizeof empty) ||
                !SendMessageTimeoutW(tip, TTM_ENUMTOOLSW, i, static_cast<LPARAM>(info), SMTO_NORMAL, 5000, &found) ||
                !found)
                continue;
            WCHAR wide[600] = {0};
            remote.read(text, wide, sizeof wide - sizeof(WCHAR));
            char narrow[1200] = {0};
            WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
            print("tip hwnd=%s visible=%d length=%u text=%s\n", hwndText(tip).c_str(), IsWindowVisible(tip) ? 1 : 0,
                  static_cast<unsigned>(strlen(narrow)), quoted(narrow).c_str());
            ++tips;
        }
    }
    print("tips=%d\n", tips);
    return Ok;
}

// note-args [words...]: appends its command line to noted.txt beside the
// driver, one line a call; a file association pointed here shows what the
// shell was asked to open.
int noteArgs(const Args&) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return Failed;
    char* slash = strrchr(path, '\\');
    if (!slash) return Failed;
    strcpy(slash + 1, "noted.txt");
    FILE* out = fopen(path, "ab");
    if (!out) return Failed;
    fprintf(out, "%s\r\n", GetCommandLineA());
    fclose(out);
    return Ok;
}

// cursor <x> <y>: moves the mouse pointer, so that a menu opened "at the
// mouse" opens there.
int cursor(const Args& args) {
    Args pos = positional(args);
    if (!SetCursorPos(static_cast<int>(parseNumber(pos[0], 0)), static_cast<int>(parseNumber(pos[1], 0)))) {
        print("failed\n");
        return Failed;
    }
    POINT at{};
    GetCursorPos(&at);
    print("x=%ld y=%ld\n", at.x, at.y);
    return Ok;
}

// --- timing --------------------------------------------------------------

// watch <hwnd> <id> <timeout_ms> [--until=TEXT] [--click=ID] [--fresh]:
// polls the control every 5 ms and prints each new text with the
// milliseconds since the start; ends when a text contains TEXT (exit 0) or
// the time is up (exit 0 without --until, else 1). With --click, the start is
// a click on button ID, posted as a mouse click reaches the window. With
// --fresh, the text shown at the start does not count as the one awaited.
int watch(const Args& args) {
    Args pos = positional(args);
    HWND window = windowArg(pos[0]);
    if (!window) return NotFound;
    HWND target = control(window, pos[1]);
    if (!target) {
        print("no control %s\n", pos[1].c_str());
        return NotFound;
    }
    double timeoutMs = static_cast<double>(parseNumber(pos[2], 10000));
    std::string until = flagValue(args, "--until", "");
    std::string clickId = flagValue(args, "--click", "");
    bool fresh = hasFlag(args, "--fresh");
    HWND button = nullptr;
    if (!clickId.empty() && !(button = control(window, clickId))) {
        print("no control %s\n", clickId.c_str());
        return NotFound;
    }

    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    auto elapsed = [&] {
        QueryPerformanceCounter(&now);
        return double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
    };
    std::string last = windowText(target);
    print("text ms=0.0 text=%s\n", quoted(last).c_str());
    QueryPerformanceCounter(&start);
    if (button)
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    for (;;) {
        std::string text = windowText(target);
        double ms = elapsed();
        if (text != last) {
            print("text ms=%.1f text=%s\n", ms, quoted(text).c_str());
            last = text;
            fresh = false;
        }
        if (!fresh && !until.empty() && text.find(until) != std::string::npos) {
            print("done ms=%.1f\n", ms);
            return Ok;
        }
        if (ms >= timeoutMs || !IsWindow(window)) {
            print("timeout ms=%.1f\n", ms);
            return until.empty() ? Ok : NotFound;
        }
        Sleep(5);
    }
}

const CommandRegistration registrations[] = {
    CommandRegistration({"send", "<hwnd> <message|name> [wparam] [lparam] [--post]", 2, sendMessage}),
    CommandRegistration({"menu", "[timeout_ms] [--choose=TEXT] [--close]", 0, menu}),
    CommandRegistration({"tray-icons", "", 0, trayIcons}),
    CommandRegistration({"tray-tips", "", 0, trayTips}),
    CommandRegistration({"cursor", "<x> <y>", 2, cursor}),
    CommandRegistration({"note-args", "[words...]", 0, noteArgs}),
    CommandRegistration({"watch", "<hwnd> <id> <timeout_ms> [--until=TEXT] [--click=ID] [--fresh]", 3, watch}),
};

}  // namespace
}  // namespace zdriver
