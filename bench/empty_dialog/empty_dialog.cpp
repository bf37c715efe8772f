// An empty dialog program made the way Zentick makes its main window, the
// yardstick for Zentick's memory figures under Wine and on Windows.
//
// Like Zentick it initialises the common controls (themed, version 6, when
// empty_dialog.manifest lies beside the program: the runner puts Zentick's
// own manifest there, as Zentick carries it in its resources), registers a
// window class with DLGWINDOWEXTRA, makes its main window from a dialog
// template of the same size and style and runs the same message loop. It has no
// controls, no timers and no threads.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

namespace {

// A DLGTEMPLATE in memory, so no resources are needed: the header, then
// zero-terminated wide texts one right after another (menu, class, title,
// font), as a template resource lays them out.
class Template {
public:
    Template(DWORD style, short cx, short cy, const char* cls, const char* title, WORD points, const char* font) {
        DLGTEMPLATE head{};
        head.style = style;
        head.cx = cx;
        head.cy = cy;
        memcpy(words_, &head, sizeof head);
        used_ = sizeof head / sizeof(WORD);
        words_[used_++] = 0;  // no menu
        put(cls);
        put(title);
        words_[used_++] = points;
        put(font);
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_); }

private:
    void put(const char* text) {
        do words_[used_++] = static_cast<WORD>(static_cast<unsigned char>(*text));
        while (*text++ && used_ < Size - 1);
    }
    static constexpr size_t Size = 128;
    alignas(4) WORD words_[Size] = {};
    size_t used_ = 0;
};

LRESULT CALLBACK emptyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Zentick's manifest, read from a file beside the program, activated for the
// whole process before the common controls are loaded.
void activateManifest() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    char* slash = strrchr(path, '\\');
    if (!slash || size_t(slash + 1 - path) + sizeof "empty_dialog.manifest" > sizeof path) return;
    strcpy(slash + 1, "empty_dialog.manifest");
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    ACTCTXA context{};
    context.cbSize = sizeof context;
    context.lpSource = path;
    HANDLE handle = CreateActCtxA(&context);
    ULONG_PTR cookie = 0;
    if (handle != INVALID_HANDLE_VALUE) ActivateActCtx(handle, &cookie);  // kept for the process's life
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    activateManifest();
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_DATE_CLASSES | ICC_INTERNET_CLASSES;
    InitCommonControlsEx(&controls);

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = emptyProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;  // the window comes from a dialog template
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "EMPTYDIALOG";
    RegisterClassExA(&wc);

    // Zentick's main dialog: its size, style and font, without its controls.
    Template t(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT,
               267, 79, "EMPTYDIALOG", "Empty Dialog", 8, "MS Sans Serif");
    HWND window = CreateDialogIndirectParamA(instance, t.get(), nullptr, nullptr, 0);
    if (!window) return 1;
    ShowWindow(window, show);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return 0;
}
