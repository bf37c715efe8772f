// Service manager operations for the service "zentick", as the Options
// sheet's System page and the "/z" switch use them.
#include "process/service_control.h"
#include <windows.h>
#include "sync/discipline.h"
#include "sync/sync_context.h"

namespace {
// The manager and the service, both open with full access, closed on leaving.
class ServiceHandle {
public:
    explicit ServiceHandle(const char* name) {
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager_) service_ = OpenServiceA(manager_, name, SERVICE_ALL_ACCESS);
    }
    ~ServiceHandle() {
        if (service_) CloseServiceHandle(service_);
        if (manager_) CloseServiceHandle(manager_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return service_; }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};
}  // namespace

void queryService(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, GENERIC_READ);
    if (!manager) return;
    SC_HANDLE service = OpenServiceA(manager, name, GENERIC_READ);
    if (service) {
        SERVICE_STATUS status{};
        bool running = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
        serviceInstalled.store(1);
        serviceRunning.store(running ? 1 : 0);
        CloseServiceHandle(service);
    } else {
        serviceInstalled.store(0);
        serviceRunning.store(0);
    }
    CloseServiceHandle(manager);
}

void installService(const char* name, const char* displayName, const char* commandLine, const char* description) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    SC_HANDLE service = CreateServiceA(manager, name, displayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (service) {
        SERVICE_DESCRIPTIONA text{const_cast<char*>(description)};
        ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &text);
        // Systems without delayed automatic starts refuse this; the service
        // then simply starts automatically.
        SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
        ChangeServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void removeService(const char* name) {
    if (serviceRunning.load()) {
        stopService(name);
        Sleep(1000);
    }
    // A service that has not stopped yet is deleted by the system once it has.
    ServiceHandle service(name);
    // The clock's rate the service kept goes back to Windows with it.
    if (service.get() && DeleteService(service.get())) giveAdjustmentBack();
}

void runService(const char* name) {
    ServiceHandle service(name);
    if (service.get()) StartServiceA(service.get(), 0, nullptr);
}

void stopService(const char* name) {
    ServiceHandle service(name);
    SERVICE_STATUS status{};
    if (service.get()) ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
}
