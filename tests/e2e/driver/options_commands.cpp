// zdriver commands for a dialog page as a user sees it: every control's state in
// one reading (check marks, list selections, texts, dates, tooltips), dates
// set in a date picker, a text pasted through the clipboard, a sheet's tab
// titles, a popup menu opened, read and closed.
#include "driver.h"
#include "remote_call.h"

#include <commctrl.h>
#include <tlhelp32.h>
#include <initializer_list>
#include <stdio.h>
#include <string.h>

namespace zdriver {
namespace {

// A block of memory in the process that owns a window, for the messages
// whose parameters point at structures and text buffers.
class RemoteMemory {
public:
    static constexpr SIZE_T Size = 4096;

    explicit RemoteMemory(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            base_ = static_cast<BYTE*>(
                VirtualAllocEx(process_, nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteMemory() {
        if (base_) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return base_ != nullptr; }
    BYTE* at(SIZE_T offset) const { return base_ + offset; }
    LPARAM param(SIZE_T offset = 0) const { return reinterpret_cast<LPARAM>(at(offset)); }
    bool put(SIZE_T offset, const void* data, SIZE_T size) const {
        return WriteProcessMemory(process_, at(offset), data, size, nullptr) != 0;
    }
    bool get(SIZE_T offset, void* data, SIZE_T size) const {
        return ReadProcessMemory(process_, at(offset), data, size, nullptr) != 0;
    }
    bool clear(SIZE_T offset, SIZE_T size) const {
        static const BYTE zeros[Size] = {};
        return put(offset, zeros, size);
    }
    std::string text(SIZE_T offset, SIZE_T room) const {
        std::vector<char> buffer(room + 1, 0);
        get(offset, buffer.data(), room);
        return std::string(buffer.data(), strnlen(buffer.data(), room));
    }

private:
    HANDLE process_ = nullptr;
    BYTE* base_ = nullptr;
};

constexpr SIZE_T TextAt = 1024, TextRoom = 2048;

LRESULT sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = nullptr) {
    DWORD_PTR result = 0;
    bool ok = sendWithTimeout(window, message, wParam, lParam, &result);
    if (answered) *answered = ok;
    return static_cast<LRESULT>(result);
}

// The selected item's text of a combo box. Across processes Wine hands
// CB_GETLBTEXT back as UTF-16 whatever the call, so ask in UTF-16.
std::string comboItemText(HWND combo, int index) {
    if (index < 0) return "";
    LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length <= 0 || length > 1000) return "";
    std::vector<wchar_t> wide(length + 2, 0);
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(wide.data()));
    char narrow[2048] = {0};
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    return narrow;
}

// A date picker's value as "YYYY-MM-DD HH:MM:SS", or "none" when it holds no date.
std::string pickerDate(HWND picker, const RemoteMemory& memory) {
    if (!memory.ok() || !memory.clear(0, sizeof(SYSTEMTIME))) return "?";
    LRESULT kind = sendTo(picker, DTM_GETSYSTEMTIME, 0, memory.param());
    if (kind != GDT_VALID) return "none";
    SYSTEMTIME t{};
    memory.get(0, &t, sizeof t);
    char text[64];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

// The tooltip text registered for a control (as a tool identified by the
// control's own window) with any tooltip window of its process. Asked in
// UTF-16: Wine cuts the ANSI answer at 80 bytes.
std::string toolTip(HWND control, const RemoteMemory& memory) {
    if (!memory.ok()) return "";
    DWORD pid = 0;
    GetWindowThreadProcessId(control, &pid);
    constexpr SIZE_T room = TextRoom / sizeof(wchar_t);
    for (HWND tips : topLevelWindows(TOOLTIPS_CLASSA, "*", false)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(tips, &owner);
        if (owner != pid) continue;
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_IDISHWND;
        tool.hwnd = control;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = reinterpret_cast<wchar_t*>(memory.at(TextAt));
        if (!memory.put(0, &tool, sizeof tool) || !memory.clear(TextAt, TextRoom)) return "";
        sendTo(tips, TTM_GETTEXTW, room, memory.param());
        std::vector<wchar_t> wide(room + 1, 0);
        memory.get(TextAt, wide.data(), TextRoom);
        wide[room] = 0;
        char narrow[TextRoom] = {0};
        WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
        if (narrow[0]) return narrow;
    }
    return "";
}

// dialog-state <hwnd> [--click=ID] [--tips]: one line per child control:
// id, class, enabled, visible, the check mark of a button, the selection,
// item count and selected text of a combo box, a date picker's date, the
// text, and with --tips its tooltip. With --click the button ID is clicked
// first and the state is read the moment the click has been handled.
int dialogState(const Args& args) {
    Args pos = positional(args);
    HWND dialog = windowArg(pos[0]);
    if (!dialog) return NotFound;
    std::string clickId = flagValue(args, "--click", "");
    if (!clickId.empty()) {
        HWND button = control(dialog, clickId);
        if (!button) {
            print("no control %s\n", clickId.c_str());
            return NotFound;
        }
        bool answered = false;
        sendTo(button, BM_CLICK, 0, 0, &answered);
        print("clicked id=%s answered=%d\n", clickId.c_str(), answered ? 1 : 0);
    }
    // Enabled and shown first, for all controls at once: these need no message,
    // so they are read before the window can change after a click.
    struct Seen {
        HWND child;
        bool enabled, visible;
    };
    std::vector<Seen> seen;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        seen.push_back({child, IsWindowEnabled(child) != 0, IsWindowVisible(child) != 0});
    bool tips = hasFlag(args, "--tips");
    RemoteMemory memory(dialog);
    for (const Seen& s : seen) {
        HWND child = s.child;
        std::string cls = className(child);
        std::string line = "control hwnd=" + hwndText(child) + " id=" + std::to_string(GetDlgCtrlID(child)) +
                           " class=" + quoted(cls) + " enabled=" + (s.enabled ? "1" : "0") +
                           " visible=" + (s.visible ? "1" : "0");
        if (_stricmp(cls.c_str(), "Button") == 0)
            line += " check=" + std::to_string(static_cast<long>(sendTo(child, BM_GETCHECK, 0, 0)));
        if (_stricmp(cls.c_str(), "ComboBox") == 0) {
            int selected = static_cast<int>(sendTo(child, CB_GETCURSEL, 0, 0));
            line += " sel=" + std::to_string(selected) +
                    " count=" + std::to_string(static_cast<long>(sendTo(child, CB_GETCOUNT, 0, 0))) +
                    " item=" + quoted(comboItemText(child, selected));
        }
        if (_stricmp(cls.c_str(), DATETIMEPICK_CLASSA) == 0) line += " date=" + quoted(pickerDate(child, memory));
        line += " text=" + quoted(windowText(child));
        if (tips) line += " tip=" + quoted(toolTip(child, memory));
        print("%s\n", line.c_str());
    }
    return Ok;
}

// set-date <hwnd> <id> <YYYY-MM-DD> [HH:MM:SS]: puts a date (and time of day)
// into a date picker, as picking it in its calendar would.
int setDate(const Args& args) {
    Args pos = positional(args);
    HWND dialog = windowArg(pos[0]);
    if (!dialog) return NotFound;
    HWND picker = control(dialog, pos[1]);
    if (!picker) {
        print("no control %s\n", pos[1].c_str());
        return NotFound;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (sscanf(pos[2].c_str(), "%u-%u-%u", &year, &month, &day) != 3 ||
        (pos.size() > 3 && sscanf(pos[3].c_str(), "%u:%u:%u", &hour, &minute, &second) != 3)) {
        print("bad date\n");
        return Usage;
    }
    SYSTEMTIME t{};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    FILETIME check;
    if (!SystemTimeToFileTime(&t, &check) || !FileTimeToSystemTime(&check, &t)) {  // fills the day of the week
        print("bad date\n");
        return Usage;
    }
    RemoteMemory memory(picker);
    if (!memory.ok() || !memory.put(0, &t, sizeof t)) {
        print("cannot reach the picker's process\n");
        return Failed;
    }
    if (!sendTo(picker, DTM_SETSYSTEMTIME, GDT_VALID, memory.param())) {
        print("refused\n");
        return Failed;
    }
    print("date=%s\n", quoted(pickerDate(picker, memory)).c_str());
    return Ok;
}

// paste <hwnd> <id> <text>: the text goes on the clipboard, the edit's whole
// content is selected and replaced by a paste, as Ctrl+A, Ctrl+V would.
// Prints the edit's text afterwards.
int paste(const Args& args) {
    Args pos = positional(args);
    HWND dialog = windowArg(pos[0]);
    if (!dialog) return NotFound;
    HWND edit = control(dialog, pos[1]);
    if (!edit) {
        print("no control %s\n", pos[1].c_str());
        return NotFound;
    }
    const std::string& text = pos[2];
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!memory) return Failed;
    memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    if (!waitFor(2000, [] { return OpenClipboard(nullptr) != 0; })) {
        GlobalFree(memory);
        print("clipboard busy\n");
        return Failed;
    }
    EmptyClipboard();
    bool placed = SetClipboardData(CF_TEXT, memory) != nullptr;
    CloseClipboard();
    if (!placed) {
        GlobalFree(memory);
        print("clipboard refused the text\n");
        return Failed;
    }
    sendTo(edit, EM_SETSEL, 0, -1);
    sendTo(edit, WM_PASTE, 0, 0);
    print("text=%s\n", quoted(windowText(edit)).c_str());
    return Ok;
}

// tab-titles <sheet>: the titles of a property sheet's tabs, in order.
int tabTitles(const Args& args) {
    HWND sheet = windowArg(args[0]);
    if (!sheet) return NotFound;
    HWND tabs = FindWindowExA(sheet, nullptr, WC_TABCONTROLA, nullptr);
    if (!tabs) {
        print("no tab control\n");
        return NotFound;
    }
    RemoteMemory memory(tabs);
    if (!memory.ok()) return Failed;
    int count = static_cast<int>(sendTo(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = reinterpret_cast<char*>(memory.at(TextAt));
        item.cchTextMax = int(TextRoom);
        if (!memory.put(0, &item, sizeof item) || !memory.clear(TextAt, TextRoom)) return Failed;
        sendTo(tabs, TCM_GETITEMA, i, memory.param());
        print("tab index=%d text=%s\n", i, quoted(memory.text(TextAt, TextRoom)).c_str());
    }
    return Ok;
}

// --- a popup menu, from its opening to its closing, in this one process ---
// Under Wine a Wine process that starts or ends while a menu is open can take
// the focus from the menu's owner, which closes the menu. So the menu is
// opened, read and closed here without another process in between.

// The items of an open menu, read inside the process that made it.
bool readMenuItems(HWND menuWindow, std::vector<MenuItem>* items) {
    DWORD_PTR handle = 0;
    if (!sendWithTimeout(menuWindow, MN_GETHMENU, 0, 0, &handle) || !handle) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(menuWindow, &pid);
    if (!readRemoteMenu(pid, reinterpret_cast<HMENU>(handle), items)) return false;
    // Read while it was open: a menu gone meanwhile may have been read half destroyed.
    return IsWindow(menuWindow) && IsWindowVisible(menuWindow);
}

HWND shownMenu() {
    std::vector<HWND> open = topLevelWindows("#32768", "*", true);
    return open.empty() ? nullptr : open.front();
}

void postMenuKey(HWND menuWindow, WORD vk) {
    UINT scan = MapVirtualKeyA(vk, 0);
    PostMessageA(menuWindow, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(menuWindow, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
}

// menu-items <hwnd> <message> <wparam> <lparam>: posts the message that
// opens a popup menu (a tray icon's right click), reads the menu's items
// (position, id, separator, text) and closes it with Escape. A menu that does
// not show, or closes before it has been read, is opened again, up to four times.
int menuItems(const Args& args) {
    Args pos = positional(args);
    HWND window = windowArg(pos[0]);
    if (!window) return NotFound;
    UINT message = static_cast<UINT>(parseNumber(pos[1], 0));
    WPARAM wParam = static_cast<WPARAM>(parseNumber(pos[2], 0));
    LPARAM lParam = static_cast<LPARAM>(parseNumber(pos[3], 0));
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // A menu left from before would be taken for the new one.
        waitFor(2000, [] { return shownMenu() == nullptr; });
        PostMessageA(window, message, wParam, lParam);
        HWND menu = nullptr;
        if (!waitFor(3000, [&] { return (menu = shownMenu()) != nullptr; })) {
            print("attempt %d: no menu\n", attempt);
            continue;
        }
        std::vector<MenuItem> items;
        if (!readMenuItems(menu, &items)) {
            print("attempt %d: menu %s closed before it was read\n", attempt, hwndText(menu).c_str());
            continue;
        }
        print("menu hwnd=%s items=%u attempt=%d\n", hwndText(menu).c_str(), static_cast<unsigned>(items.size()),
              attempt);
        for (size_t i = 0; i < items.size(); ++i)
            print("item pos=%u id=%lu separator=%d text=%s\n", static_cast<unsigned>(i), items[i].id,
                  (items[i].state & MF_SEPARATOR) ? 1 : 0, quoted(items[i].text).c_str());
        postMenuKey(menu, VK_ESCAPE);
        bool closed = waitFor(5000, [&] { return !IsWindow(menu) || !IsWindowVisible(menu); });
        print(closed ? "menu closed\n" : "menu still open\n");
        return closed ? Ok : Failed;
    }
    return NotFound;
}

const CommandRegistration registrations[] = {
    CommandRegistration({"dialog-state", "<hwnd> [--click=ID] [--tips]", 1, dialogState}),
    CommandRegistration({"set-date", "<hwnd> <id> <YYYY-MM-DD> [HH:MM:SS]", 3, setDate}),
    CommandRegistration({"paste", "<hwnd> <id> <text>", 3, paste}),
    CommandRegistration({"tab-titles", "<sheet>", 1, tabTitles}),
    CommandRegistration({"menu-items", "<hwnd> <message> <wparam> <lparam>", 4, menuItems}),
};

}  // namespace
}  // namespace zdriver
