// zdriver commands for the Windows service "zentick" as the service manager
// sees it: its status, its configuration, controls sent to it, and a watch
// of the status reports while it stops.
#include "driver.h"

#include <stdio.h>

namespace zdriver {
namespace {

class Service {
public:
    // Prints why when the service cannot be opened.
    Service(const std::string& name, DWORD access) {
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager_) service_ = OpenServiceA(manager_, name.c_str(), access);
        if (!service_) print("no service %s (error %lu)\n", name.c_str(), GetLastError());
    }
    ~Service() {
        if (service_) CloseServiceHandle(service_);
        if (manager_) CloseServiceHandle(manager_);
    }
    SC_HANDLE handle() const { return service_; }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

void printStatus(const char* head, const SERVICE_STATUS& s) {
    print("%sstate=%lu checkpoint=%lu waithint=%lu controls=%lu exit=%lu specific=%lu\n", head, s.dwCurrentState,
          s.dwCheckPoint, s.dwWaitHint, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode);
}

// service-status <name>: the status the service last reported.
int serviceStatus(const Args& args) {
    Service service(args[0], SERVICE_QUERY_STATUS);
    if (!service.handle()) return NotFound;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.handle(), &status)) {
        print("query failed (error %lu)\n", GetLastError());
        return Failed;
    }
    printStatus("", status);
    return Ok;
}

// service-config <name>: how the service is installed. delayed is "-" where
// the system does not know delayed starts.
int serviceConfig(const Args& args) {
    Service service(args[0], SERVICE_QUERY_CONFIG);
    if (!service.handle()) return NotFound;
    static BYTE buffer[8192];
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    if (!QueryServiceConfigA(service.handle(), config, sizeof buffer, &needed)) {
        print("query failed (error %lu)\n", GetLastError());
        return Failed;
    }
    std::string line = "type=" + std::to_string(config->dwServiceType) +
                       " start=" + std::to_string(config->dwStartType) +
                       " error=" + std::to_string(config->dwErrorControl) +
                       " path=" + quoted(config->lpBinaryPathName ? config->lpBinaryPathName : "") +
                       " account=" + quoted(config->lpServiceStartName ? config->lpServiceStartName : "") +
                       " display=" + quoted(config->lpDisplayName ? config->lpDisplayName : "") +
                       " group=" + quoted(config->lpLoadOrderGroup ? config->lpLoadOrderGroup : "") +
                       " dependencies=" + quoted(config->lpDependencies ? config->lpDependencies : "");
    static BYTE extra[8192];
    std::string description;
    if (QueryServiceConfig2A(service.handle(), SERVICE_CONFIG_DESCRIPTION, extra, sizeof extra, &needed)) {
        const char* text = reinterpret_cast<SERVICE_DESCRIPTIONA*>(extra)->lpDescription;
        description = text ? text : "";
    }
    line += " description=" + quoted(description);
    std::string delayed = "-";
    if (QueryServiceConfig2A(service.handle(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, extra, sizeof extra, &needed))
        delayed = reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(extra)->fDelayedAutostart ? "1" : "0";
    line += " delayed=" + delayed;
    print("%s\n", line.c_str());
    return Ok;
}

// service-control <name> <stop|interrogate|number>: one control; prints
// whether it was accepted and the status that came back.
int serviceControl(const Args& args) {
    DWORD control;
    if (args[1] == "stop")
        control = SERVICE_CONTROL_STOP;
    else if (args[1] == "interrogate")
        control = SERVICE_CONTROL_INTERROGATE;
    else
        control = static_cast<DWORD>(parseNumber(args[1], -1));
    Service service(args[0], SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_QUERY_STATUS);
    if (!service.handle()) return NotFound;
    SERVICE_STATUS status{};
    SetLastError(0);
    BOOL done = ControlService(service.handle(), control, &status);
    char head[64];
    snprintf(head, sizeof head, "ok=%d error=%lu ", done ? 1 : 0, done ? 0ul : GetLastError());
    printStatus(head, status);
    return done ? Ok : Failed;
}

// service-start <name>: asks the service manager to start the service.
int serviceStart(const Args& args) {
    Service service(args[0], SERVICE_START);
    if (!service.handle()) return NotFound;
    if (!StartServiceA(service.handle(), 0, nullptr)) {
        print("start failed (error %lu)\n", GetLastError());
        return Failed;
    }
    print("started\n");
    return Ok;
}

// service-watch <name> <timeout_ms> [--stop]: every change of the reported
// status (polled every 10 ms) until the service has stopped or is gone;
// with --stop it first sends the stop control itself.
int serviceWatch(const Args& args) {
    Args pos = positional(args);
    DWORD timeout = static_cast<DWORD>(parseNumber(pos[1], 10000));
    Service service(pos[0], SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service.handle()) return NotFound;
    DWORD start = GetTickCount();
    SERVICE_STATUS status{};
    if (hasFlag(args, "--stop")) {
        BOOL done = ControlService(service.handle(), SERVICE_CONTROL_STOP, &status);
        print("stop ok=%d error=%lu\n", done ? 1 : 0, done ? 0ul : GetLastError());
    }
    SERVICE_STATUS last{};
    bool first = true;
    for (;;) {
        if (!QueryServiceStatus(service.handle(), &status)) {
            print("gone ms=%lu\n", GetTickCount() - start);
            return Ok;
        }
        if (first || status.dwCurrentState != last.dwCurrentState || status.dwCheckPoint != last.dwCheckPoint ||
            status.dwWaitHint != last.dwWaitHint) {
            char head[48];
            snprintf(head, sizeof head, "status ms=%lu ", GetTickCount() - start);
            printStatus(head, status);
            fflush(stdout);
            last = status;
            first = false;
        }
        if (status.dwCurrentState == SERVICE_STOPPED) return Ok;
        if (GetTickCount() - start >= timeout) {
            print("timeout\n");
            return Failed;
        }
        Sleep(10);
    }
}

const CommandRegistration registrations[] = {
    CommandRegistration({"service-status", "<name>", 1, serviceStatus}),
    CommandRegistration({"service-config", "<name>", 1, serviceConfig}),
    CommandRegistration({"service-start", "<name>", 1, serviceStart}),
    CommandRegistration({"service-control", "<name> <stop|interrogate|code>", 2, serviceControl}),
    CommandRegistration({"service-watch", "<name> <timeout_ms> [--stop]", 2, serviceWatch}),
};

}  // namespace
}  // namespace zdriver
