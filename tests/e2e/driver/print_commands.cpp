// zdriver command that draws a window's client area into a memory bitmap
// inside the window's own process (WM_PRINTCLIENT), the way the window paints
// itself, and writes it to a 32-bit .bmp file for the runner to read.
#include "driver.h"
#include "remote_call.h"

#include <stdio.h>

#include <vector>

namespace zdriver {
namespace {

DWORD value(const void* h) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(h)); }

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
    bool ok = remote.call(remote.exported("kernel32.dll", "VirtualAlloc"), {0, 4096, MEM_COMMIT | MEM_RESERVE,
                          PAGE_READWRITE}, &memory) && memory && remote.write(memory, &info, sizeof info) &&
              (step = "GetDC") && remote.call(remote.user32("GetDC"), {hwnd}, &dc) && dc &&
              (step = "CreateCompatibleDC") && remote.call(gdi("CreateCompatibleDC"), {dc}, &memoryDc) && memoryDc &&
              (step = "CreateDIBSection") &&
              remote.call(gdi("CreateDIBSection"), {memoryDc, memory, DIB_RGB_COLORS, memory + 1024, 0, 0}, &bitmap) &&
              bitmap && remote.read(memory + 1024, &pixels, sizeof pixels) && pixels &&
              (step = "SelectObject") && remote.call(gdi("SelectObject"), {memoryDc, bitmap}, &old) &&
              (step = "WM_PRINTCLIENT") &&
              remote.call(remote.user32("SendMessageA"), {hwnd, WM_PRINTCLIENT, memoryDc, PRF_CLIENT}, &done) &&
              remote.call(gdi("GdiFlush"), {}, &done) && remote.call(gdi("SelectObject"), {memoryDc, old}, &done);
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
    print("printed width=%d height=%d\n", width, height);
    return Ok;
}

const CommandRegistration registrations[] = {
    CommandRegistration({"print-client", "<hwnd> <out.bmp>", 2, printClient}),
};

}  // namespace
}  // namespace zdriver
