// The program's entry: the start-up sequence, the command-line switches, the
// single-instance rule, the main window and the message loop.
#include "process/main.h"
#include <commctrl.h>
#include "base/text.h"
#include "process/command_line.h"
#include "process/quick_run.h"
#include "process/service.h"
#include "process/service_control.h"
#include "resources/resource.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/sync_context.h"
#include "ui/main_window.h"

HINSTANCE moduleHandle = nullptr;
HWND mainWindow = nullptr;
HICON bigIcon = nullptr, smallIcon = nullptr;

namespace {
// Exit codes: a quick run reports whether it set the clock; an interactive
// instance that ran its course ends with 0; every other launch with 1.
constexpr UINT ExitDone = 0, ExitNotDone = 1;

// True when this process now owns the instance mutex. A second instance
// waits 5 s once, so that an instance that is closing (after an elevated
// relaunch, say) can finish first. The owned handle stays open for good.
bool takeInstanceMutex() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, "Zentick.exe");
        if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
        if (mutex) CloseHandle(mutex);
        if (attempt == 0) Sleep(5000);
    }
    return false;
}

HICON loadIcon(int size) {
    return static_cast<HICON>(
        LoadImageA(moduleHandle, MAKEINTRESOURCEA(IDI_ZENTICK), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

void registerMainClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    static_assert(sizeof(WNDCLASSEXA) == 48);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = DLGWINDOWEXTRA;  // the window comes from a dialog template
    wc.hInstance = moduleHandle;
    wc.hIcon = bigIcon;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = "ZENTICK";
    wc.hIconSm = smallIcon;
    RegisterClassExA(&wc);
}

// With unusable strings the service still meets the service manager, only
// to report its start as failed.
[[noreturn]] void runServiceDispatcher(bool stringsUsable) {
    char name[] = "zentick";
    SERVICE_TABLE_ENTRYA table[] = {{name, stringsUsable ? serviceMain : serviceMainRefused}, {nullptr, nullptr}};
    StartServiceCtrlDispatcherA(table);
    ExitProcess(ExitNotDone);
}
}  // namespace

int enablePrivilege(const char* name) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    static_assert(sizeof(OSVERSIONINFOA) == 148);
    if (GetVersionExA(&version) && version.dwPlatformId != VER_PLATFORM_WIN32_NT) return 1;

    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) {
        CloseHandle(token);
        return 0;
    }
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges reports success even when it enabled nothing;
    // only the last error tells.
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    DWORD error = GetLastError();
    CloseHandle(token);
    return error == ERROR_NOT_ALL_ASSIGNED ? 0 : 1;
}

void relaunchElevated(HWND window) {
    char path[TextSize];
    copyText(path, programDir);
    appendText(path, "Zentick.exe");
    HINSTANCE result = ShellExecuteA(window, "runas", path, nullptr, nullptr, SW_SHOWDEFAULT);
    if (reinterpret_cast<INT_PTR>(result) > 32) DestroyWindow(window);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    moduleHandle = GetModuleHandleA(nullptr);
    timePrivilege.store(enablePrivilege("SeSystemtimePrivilege"));

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_DATE_CLASSES | ICC_INTERNET_CLASSES;
    InitCommonControlsEx(&controls);

    char command = commandSwitch(GetCommandLineA());
    if (command == 'z') {
        // Before the data folders: the uninstaller runs this as whoever
        // uninstalls, and removing the service must leave no folder, strings
        // or server list in that user's AppData.
        queryService(ServiceName);
        if (serviceInstalled.load()) removeService(ServiceName);  // stops a running service first
        ExitProcess(ExitNotDone);
    }

    locateFolders();
    if (!loadStringTable()) {
        // Started as the service there is nobody to see a box.
        if (command == 'x') runServiceDispatcher(false);
        MessageBoxA(nullptr, "String File Error!", "Zentick.exe", MB_OK);
        ExitProcess(ExitNotDone);
    }

    // "/q", "/x" and "/z" end before the single-instance test, so they can
    // run beside an interactive instance.
    switch (command) {
        case 'q':
            loadSettings();
            ExitProcess(UINT(quickRun()));
        case 'x':
            loadSettings();
            runServiceDispatcher(true);
        default:
            break;
    }

    if (!takeInstanceMutex()) ExitProcess(ExitNotDone);
    // Read only now that the program is ours: an instance that was closing
    // has saved at its exit, and this one starts from what it saved.
    loadSettings();
    if (command == 's') {
        store(settings.startMinimised, 1);  // saved with the settings at exit
        silentStart.store(1);
    }

    // 32 and 16 pixels at 96 DPI; a scaled screen asks for larger images.
    bigIcon = loadIcon(GetSystemMetrics(SM_CXICON));
    smallIcon = loadIcon(GetSystemMetrics(SM_CXSMICON));
    registerMainClass();
    mainWindow = CreateDialogParamA(moduleHandle, "MAINDIALOG", nullptr, nullptr, 0);
    // The core reaches the window and the tooltips through the platform seam.
    registerMainWindow(reinterpret_cast<Window>(mainWindow));
    registerTooltipSetter([](Window w, int id, const char* text) { addTooltip(reinterpret_cast<HWND>(w), id, text); });
    ShowWindow(mainWindow, load(settings.startMinimised) ? SW_MINIMIZE : SW_SHOWNORMAL);

    // The dialog manager sees every message first: Tab moves between the
    // controls, Enter presses Check, Escape sends command 2 (Exit).
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(mainWindow, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    ExitProcess(ExitDone);
}
