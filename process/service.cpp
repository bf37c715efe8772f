// The Windows service "zentick": registration with the service manager, the
// status reports from start pending to stopped, and the stop request that
// ends the status thread's work.
#include "process/service.h"
#include <atomic>
#include "storage/event_reports.h"
#include "storage/log.h"
#include "storage/shared_access.h"
#include "sync/controller.h"
#include "sync/scheduler.h"
#include "sync/sync_context.h"

namespace {
constexpr DWORD StartWaitHintMs = 3000, StopPollWaitHintMs = 1000, StopPollMs = 500;
constexpr int StopPolls = 10;  // about 5 s for the status thread to finish

// The status reported to Windows. The handler (on the dispatcher's thread)
// and serviceMain both write it, a whole field at a time; every report
// sends what it holds at that moment.
SERVICE_STATUS serviceStatus{};
SERVICE_STATUS_HANDLE serviceStatusHandle = nullptr;
HANDLE serviceStopEvent = nullptr;
std::atomic<bool> stopRequested{false};

void report() {
    SERVICE_STATUS now;
    now.dwServiceType = load(serviceStatus.dwServiceType);
    now.dwCurrentState = load(serviceStatus.dwCurrentState);
    now.dwControlsAccepted = load(serviceStatus.dwControlsAccepted);
    now.dwWin32ExitCode = load(serviceStatus.dwWin32ExitCode);
    now.dwServiceSpecificExitCode = load(serviceStatus.dwServiceSpecificExitCode);
    now.dwCheckPoint = load(serviceStatus.dwCheckPoint);
    now.dwWaitHint = load(serviceStatus.dwWaitHint);
    SetServiceStatus(serviceStatusHandle, &now);
}

// The last report: stopped, with the service-specific code (0: none) that
// tells the service manager why.
void reportStopped(DWORD specificExitCode) {
    store(serviceStatus.dwCurrentState, SERVICE_STOPPED);
    store(serviceStatus.dwWaitHint, 0);
    store(serviceStatus.dwControlsAccepted, 0);
    store(serviceStatus.dwWin32ExitCode, specificExitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR);
    store(serviceStatus.dwServiceSpecificExitCode, specificExitCode);
    report();
}
}  // namespace

DWORD WINAPI serviceCtrlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    // Only the first stop asks the status thread to finish: a repeated one
    // would raise the request again after the thread has answered it.
    if (control == SERVICE_CONTROL_STOP && !stopRequested.exchange(true)) {
        store(serviceStatus.dwCurrentState, SERVICE_STOP_PENDING);
        store(serviceStatus.dwWaitHint, 0);
        store(serviceStatus.dwWin32ExitCode, NO_ERROR);
        syncContext.phase.store(PhaseShutdown);
        SetEvent(serviceStopEvent);
    }
    // Any other control (INTERROGATE) is told the state as it stands, also
    // while the service is stopping.
    report();
    return NO_ERROR;
}

VOID WINAPI serviceMain(DWORD, LPSTR*) {
    // Made before the handler exists, so a control can never find it missing.
    serviceStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    serviceStatusHandle = RegisterServiceCtrlHandlerExA("zentick", serviceCtrlHandler, nullptr);
    if (!serviceStatusHandle) return;

    store(serviceStatus.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    store(serviceStatus.dwCurrentState, SERVICE_START_PENDING);
    store(serviceStatus.dwControlsAccepted, 0);
    store(serviceStatus.dwWin32ExitCode, NO_ERROR);
    store(serviceStatus.dwServiceSpecificExitCode, 0);
    store(serviceStatus.dwCheckPoint, 0);
    store(serviceStatus.dwWaitHint, StartWaitHintMs);
    report();

    // No window: the status thread counts the service's own AutoSync from a
    // full period, and its status line is never shown.
    serviceMode.store(1);
    windowMode.store(99);
    syncContext.statusHold.store(99);
    autoPeriod.store(0);
    startBackground(0);

    store(serviceStatus.dwCurrentState, SERVICE_RUNNING);
    store(serviceStatus.dwWaitHint, 0);
    store(serviceStatus.dwCheckPoint, 0);
    store(serviceStatus.dwWin32ExitCode, NO_ERROR);
    store(serviceStatus.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    report();

    WaitForSingleObject(serviceStopEvent, INFINITE);
    syncContext.wakeEvent.set();  // the status thread acts on the stop at once

    // The status thread clears phase once it has logged the stop and let the
    // network go; after 10 polls the service stops regardless.
    for (int poll = 0; poll < StopPolls && syncContext.phase.load() == PhaseShutdown; ++poll) {
        store(serviceStatus.dwCurrentState, SERVICE_STOP_PENDING);
        store(serviceStatus.dwCheckPoint, DWORD(poll));
        store(serviceStatus.dwWaitHint, StopPollWaitHintMs);
        report();
        Sleep(StopPollMs);
    }

    reportStopped(0);
}

VOID WINAPI serviceMainRefused(DWORD, LPSTR*) {
    serviceStatusHandle = RegisterServiceCtrlHandlerExA("zentick", serviceCtrlHandler, nullptr);
    if (!serviceStatusHandle) return;
    store(serviceStatus.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    // Nobody would see the message box an interactive start shows: the
    // service's log says it instead (when the data folder can take it).
    appendLog("String File Error!");
    reportFailure("String File Error!", false);
    reportStopped(ServiceExitStringFile);
}
