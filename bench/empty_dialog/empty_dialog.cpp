// An empty dialog program made the way Zentick makes its main window, the
// yardstick for Zentick's memory figures under Wine and on Windows. Started
// with "/clocks" it shows two clock texts where Zentick shows its two clocks
// and brings them up to date on a 500 ms timer, on its own thread: the
// yardstick for Zentick's idle cost with its window shown.
//
// Like Zentick it initialises the common controls (themed, version 6, when
// empty_dialog.manifest lies beside the program: the runner puts Zentick's
// own manifest there, as Zentick carries it in its resources), registers a
// window class with DLGWINDOWEXTRA, makes its main window from a dialog
// template of the same form, size, style and font and runs the same message
// loop. Without "/clocks" it has no controls, no timers and no threads.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

namespace {

// An extended dialog template (DLGTEMPLATEEX, what the resource compiler
// makes of Zentick's DIALOGEX) in memory, so no resources are needed: the
// header, then zero-terminated wide texts one right after another (menu,
// class, title), the font's size, weight, italic flag and character set,
// and its face, as a template resource lays them out.
class Template {
public:
    Template(DWORD style, short cx, short cy, const char* cls, const char* title, WORD points, const char* font) {
        put16(1);       // dlgVer
        put16(0xFFFF);  // signature: the extended form
        put32(0);       // helpID
        put32(0);       // exStyle
        put32(style);
        count_ = used_;
        put16(0);  // cDlgItems, counted by addStatic
        put16(0);  // x
        put16(0);  // y
        put16(WORD(cx));
        put16(WORD(cy));
        put16(0);  // no menu
        put(cls);
        put(title);
        put16(points);
        put16(0);      // weight: the face's own
        put16(0x100);  // not italic; DEFAULT_CHARSET
        put(font);
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_); }
    // A static text control as LTEXT makes it, empty: the item header on a
    // DWORD boundary, then the class as the ordinal of "Static", an empty
    // title and no data.
    void addStatic(WORD id, short x, short y, short cx, short cy, DWORD style) {
        used_ = (used_ + 1) & ~size_t(1);
        put32(0);  // helpID
        put32(0);  // exStyle
        put32(WS_CHILD | WS_VISIBLE | SS_LEFT | style);
        put16(WORD(x));
        put16(WORD(y));
        put16(WORD(cx));
        put16(WORD(cy));
        put32(id);
        put16(0xFFFF);
        put16(0x0082);  // Static
        put16(0);       // no title
        put16(0);       // no creation data
        words_[count_]++;
    }

private:
    void put16(WORD w) {
        if (used_ < Size) words_[used_++] = w;
    }
    void put32(DWORD d) {
        put16(WORD(d & 0xFFFF));
        put16(WORD(d >> 16));
    }
    void put(const char* text) {
        do put16(static_cast<WORD>(static_cast<unsigned char>(*text)));
        while (*text++);
    }
    static constexpr size_t Size = 160;
    alignas(4) WORD words_[Size] = {};
    size_t used_ = 0, count_ = 0;
};

constexpr WORD LocalClock = 1029, ServerClock = 1030;  // Zentick's ids and places
constexpr UINT_PTR ClockTimer = 1;

// One clock text: the locale's time, a line break, the long date; sent only
// when it changed, as Zentick does.
void showClock(HWND window, WORD id, const SYSTEMTIME& now, char* last) {
    char text[200], date[100];
    if (!GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, text, sizeof text)) text[0] = 0;
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &now, nullptr, date, sizeof date)) date[0] = 0;
    strcat(text, "\r\n");
    strncat(text, date, sizeof text - strlen(text) - 1);
    if (strcmp(text, last) == 0) return;
    strcpy(last, text);
    SetDlgItemTextA(window, id, text);
}

LRESULT CALLBACK emptyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    static char localShown[200], serverShown[200];
    switch (message) {
        case WM_TIMER: {
            SYSTEMTIME now;
            GetLocalTime(&now);
            showClock(window, LocalClock, now, localShown);
            showClock(window, ServerClock, now, serverShown);
            return 0;
        }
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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    bool clocks = commandLine && strstr(commandLine, "/clocks");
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

    // Zentick's main dialog: its size, style and font (the shell's dialog
    // font, a TrueType face), without its controls.
    Template t(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | DS_SHELLFONT,
               267, 79, "EMPTYDIALOG", "Empty Dialog", 8, "MS Shell Dlg");
    if (clocks) {
        t.addStatic(LocalClock, 3, 14, 130, 25, SS_SUNKEN);
        t.addStatic(ServerClock, 136, 14, 130, 25, SS_SUNKEN);
    }
    HWND window = CreateDialogIndirectParamA(instance, t.get(), nullptr, nullptr, 0);
    if (!window) return 1;
    ShowWindow(window, show);
    if (clocks) SetTimer(window, ClockTimer, 500, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return 0;
}
