// zdriver command that reads another process's list view: its styles, its
// column headers and widths, and the text of every cell. The list's own
// messages carry pointers, so the structures and the text buffer live in a
// block of the target's memory.
#include "driver.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

namespace zdriver {
namespace {

constexpr int TextRoom = 600;

// One block in the target process: a structure at its start, text after it.
class RemoteBlock {
public:
    explicit RemoteBlock(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            base_ = static_cast<BYTE*>(
                VirtualAllocEx(process_, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteBlock() {
        if (base_) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return base_ != nullptr; }
    BYTE* structure() const { return base_; }
    char* text() const { return reinterpret_cast<char*>(base_ + 512); }
    bool put(const void* data, size_t size) const {
        return WriteProcessMemory(process_, base_, data, size, nullptr) != 0;
    }
    std::string readText() const {
        char buffer[TextRoom + 1] = {};
        ReadProcessMemory(process_, text(), buffer, TextRoom, nullptr);
        buffer[TextRoom] = 0;
        return buffer;
    }

private:
    HANDLE process_ = nullptr;
    BYTE* base_ = nullptr;
};

HWND findList(HWND window) {
    if (className(window) == WC_LISTVIEWA) return window;
    return FindWindowExA(window, nullptr, WC_LISTVIEWA, nullptr);
}

LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    sendWithTimeout(window, message, wParam, lParam, &result);
    return static_cast<LRESULT>(result);
}

// list-view <hwnd>: the list view itself or a window holding one.
int listView(const Args& args) {
    HWND window = parseHwnd(args[0]);
    HWND list = window && IsWindow(window) ? findList(window) : nullptr;
    if (!list) {
        print("no list view in %s\n", args[0].c_str());
        return NotFound;
    }
    RemoteBlock block(list);
    if (!block.ok()) {
        print("cannot reach the list's process\n");
        return Failed;
    }
    HWND header = reinterpret_cast<HWND>(send(list, LVM_GETHEADER, 0, 0));
    int columns = header ? static_cast<int>(send(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    int items = static_cast<int>(send(list, LVM_GETITEMCOUNT, 0, 0));
    RECT client{}, parentClient{};
    GetClientRect(list, &client);
    GetClientRect(GetParent(list), &parentClient);
    RECT rect{};
    GetWindowRect(list, &rect);
    POINT origin{rect.left, rect.top};
    ScreenToClient(GetParent(list), &origin);
    print("list hwnd=%s style=0x%08lx exstyle=0x%08lx lvexstyle=0x%08lx columns=%d items=%d selected=%d "
          "pos=%ld,%ld size=%ld,%ld parent_client=%ld,%ld\n",
          hwndText(list).c_str(), static_cast<unsigned long>(GetWindowLongA(list, GWL_STYLE)),
          static_cast<unsigned long>(GetWindowLongA(list, GWL_EXSTYLE)),
          static_cast<unsigned long>(send(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)), columns, items,
          static_cast<int>(send(list, LVM_GETSELECTEDCOUNT, 0, 0)), origin.x, origin.y, rect.right - rect.left,
          rect.bottom - rect.top, parentClient.right, parentClient.bottom);

    for (int i = 0; i < columns; ++i) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = block.text();
        column.cchTextMax = TextRoom;
        block.put(&column, sizeof column);
        send(list, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(block.structure()));
        print("column index=%d text=%s width=%d\n", i, quoted(block.readText()).c_str(),
              static_cast<int>(send(list, LVM_GETCOLUMNWIDTH, i, 0)));
    }
    for (int row = 0; row < items; ++row) {
        std::string line = "item index=" + std::to_string(row);
        for (int cell = 0; cell < columns; ++cell) {
            LVITEMA item{};
            item.iSubItem = cell;
            item.pszText = block.text();
            item.cchTextMax = TextRoom;
            block.put(&item, sizeof item);
            send(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(block.structure()));
            line += " c" + std::to_string(cell) + "=" + quoted(block.readText());
        }
        print("%s\n", line.c_str());
    }
    return Ok;
}

const CommandRegistration registrations[] = {
    CommandRegistration({"list-view", "<hwnd of a list view or its parent>", 1, listView}),
};

}  // namespace
}  // namespace zdriver
