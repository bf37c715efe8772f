// zdriver commands that draw a window's client area into a memory bitmap
// inside the window's own process (WM_PRINTCLIENT), the way the window paints
// itself, and write it to a 32-bit .bmp file for the runner to read; that
// time a command opening a window until it is shown and painted; and that
// list a window's system menu without opening it.
#include "driver.h"
#include "remote_call.h"

#include <stdio.h>

#include <vector>

namespace zdriver {
namespace {

DWORD value(const void* h) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(h)); }

double msSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, rate;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&rate);
    return double(now.QuadPart - start.QuadPart) * 1000.0 / double(rate.QuadPart);
}

bool writeBmp(const char* path, int width, int height, const std::vector<BYTE>& bits) {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as GetDIBits gave it
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + DWORD(bits.size());
    FILE* out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
              fwrite(bits.data(), 1, bits.size(), out) == bits.size();
    return fclose(out) == 0 && ok;
}

int printClient(const Args& args) {
    Args pos = positional(args);
    HWND window = windowArg(pos[0]);
    if (!window) return NotFound;
    RECT client;
    GetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return Failed;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    RemoteCall remote(pid);
    if (!remote.ok()) return Failed;

    DWORD size = DWORD(width) * DWORD(height) * 4;
    DWORD memory = 0, dc = 0, memoryDc = 0, bitmap = 0, old = 0, done = 0, pixels = 0;
    DWORD hwnd = value(window);
    auto gdi = [&](const char* name) { return remote.exported("gdi32.dll", name); };
    // A DIB section: its pixels are plain memory of the target, read once drawn.
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    const char* step = "VirtualAlloc";
    LARGE_INTEGER started{};
    double drawMs = 0;
    bool ok = remote.call(remote.exported("kernel32.dll", "VirtualAlloc"), {0, 4096, MEM_COMMIT | MEM_RESERVE,
                          PAGE_READWRITE}, &memory) && memory && remote.write(memory, &info, sizeof info) &&
              (step = "GetDC") && remote.call(remote.user32("GetDC"), {hwnd}, &dc) && dc &&
              (step = "CreateCompatibleDC") && remote.call(gdi("CreateCompatibleDC"), {dc}, &memoryDc) && memoryDc &&
              (step = "CreateDIBSection") &&
              remote.call(gdi("CreateDIBSection"), {memoryDc, memory, DIB_RGB_COLORS, memory + 1024, 0, 0}, &bitmap) &&
              bitmap && remote.read(memory + 1024, &pixels, sizeof pixels) && pixels &&
              (step = "SelectObject") && remote.call(gdi("SelectObject"), {memoryDc, bitmap}, &old) &&
              (step = "WM_PRINTCLIENT") && QueryPerformanceCounter(&started) &&
              remote.call(remote.user32("SendMessageA"), {hwnd, WM_PRINTCLIENT, memoryDc, PRF_CLIENT}, &done) &&
              remote.call(gdi("GdiFlush"), {}, &done) && ((drawMs = msSince(started)), true) &&
              remote.call(gdi("SelectObject"), {memoryDc, old}, &done);
    std::vector<BYTE> bits(size);
    if (ok) ok = (step = "read") && remote.read(pixels, bits.data(), size);
    if (bitmap) remote.call(gdi("DeleteObject"), {bitmap}, &done);
    if (memoryDc) remote.call(gdi("DeleteDC"), {memoryDc}, &done);
    if (dc) remote.call(remote.user32("ReleaseDC"), {hwnd, dc}, &done);
    if (memory) remote.call(remote.exported("kernel32.dll", "VirtualFree"), {memory, 0, MEM_RELEASE}, &done);
    if (!ok) {
        print("failed step=%s\n", step);
        return Failed;
    }
    if (!writeBmp(pos[1].c_str(), width, height, bits)) {
        print("failed step=write\n");
        return Failed;
    }
    // The drawing's time includes starting one thread in the target.
    print("printed width=%d height=%d draw_ms=%.2f\n", width, height, drawMs);
    return Ok;
}

// Sends the message (a menu command, say) and waits for a visible top-level
// window of the class to appear with nothing left to paint.
int openTimed(const Args& args) {
    Args pos = positional(args);
    HWND target = windowArg(pos[0]);
    if (!target) return NotFound;
    UINT message = UINT(parseNumber(pos[1], 0));
    WPARAM wParam = WPARAM(parseNumber(pos[2], 0));
    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    SendMessageA(target, message, wParam, 0);
    double returned = msSince(started);
    // Polled every millisecond: the figure is what is measured.
    HWND shown = nullptr;
    bool painted = false;
    while (!painted && msSince(started) < 10000) {
        if (!shown) {
            std::vector<HWND> found = topLevelWindows(pos[3], "*", true);
            if (!found.empty()) shown = found[0];
        }
        painted = shown && !GetUpdateRect(shown, nullptr, FALSE);
        if (!painted) Sleep(1);
    }
    if (!painted) return NotFound;
    print("opened window=%s returned_ms=%.2f painted_ms=%.2f\n", hwndText(shown).c_str(), returned, msSince(started));
    return Ok;
}

// The items of the window's system menu, read inside its process.
int systemMenu(const Args& args) {
    HWND window = windowArg(positional(args)[0]);
    if (!window) return NotFound;
    DWORD pid = 0, menu = 0;
    GetWindowThreadProcessId(window, &pid);
    std::vector<MenuItem> items;
    {
        RemoteCall remote(pid);
        if (!remote.call(remote.user32("GetSystemMenu"), {value(window), FALSE}, &menu) || !menu) return Failed;
    }
    if (!readRemoteMenu(pid, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(menu)), &items)) return Failed;
    for (size_t i = 0; i < items.size(); ++i)
        print("item pos=%u id=%lu separator=%d text=%s\n", unsigned(i), items[i].id,
              (items[i].state & MF_SEPARATOR) ? 1 : 0, quoted(items[i].text).c_str());
    return Ok;
}

const CommandRegistration registrations[] = {
    CommandRegistration({"system-menu", "<hwnd>", 1, systemMenu}),
    CommandRegistration({"print-client", "<hwnd> <out.bmp>", 2, printClient}),
    CommandRegistration({"open-timed", "<hwnd> <message> <wparam> <class>", 4, openTimed}),
};

}  // namespace
}  // namespace zdriver
