// The Windows service "zentick".
// Still to be completed: the service has no work yet, so it registers with
// the service manager and reports itself stopped at once.
#include "process/service.h"

namespace {
SERVICE_STATUS_HANDLE statusHandle = nullptr;

VOID WINAPI controlHandler(DWORD) {}
}  // namespace

VOID WINAPI serviceMain(DWORD, LPSTR*) {
    statusHandle = RegisterServiceCtrlHandlerA("zentick", controlHandler);
    if (!statusHandle) return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwWin32ExitCode = NO_ERROR;
    SetServiceStatus(statusHandle, &status);
}
