// The Windows adjustment driver: SetSystemTimeAdjustmentPrecise where Windows
// has it (found at run time, from Windows 10 on), else SetSystemTimeAdjustment,
// whose step of one unit per 15.625 ms tick is 6.4 ppm; and the state of the
// Windows Time service.
#include <windows.h>
#include <cmath>
#include <cstdint>
#include "platform/clock_adjust.h"

namespace {
using GetPrecise = BOOL(WINAPI*)(PDWORD64, PDWORD64, PBOOL);
using SetPrecise = BOOL(WINAPI*)(DWORD64, BOOL);

FARPROC lookUp(const char* name) {
    static const char* const modules[] = {"kernel32.dll", "kernelbase.dll"};
    for (const char* module : modules) {
        HMODULE h = GetModuleHandleA(module);
        FARPROC p = h ? GetProcAddress(h, name) : nullptr;
        if (p) return p;
    }
    return nullptr;
}

struct Precise {
    GetPrecise get = nullptr;
    SetPrecise set = nullptr;
};

const Precise& precise() {
    static const Precise p = [] {
        Precise q;
        q.get = reinterpret_cast<GetPrecise>(reinterpret_cast<void*>(lookUp("GetSystemTimeAdjustmentPrecise")));
        q.set = reinterpret_cast<SetPrecise>(reinterpret_cast<void*>(lookUp("SetSystemTimeAdjustmentPrecise")));
        if (!q.get || !q.set) q = Precise{};
        return q;
    }();
    return p;
}

// The adjustment and the nominal increment, in the units of whichever call is used.
bool readRaw(uint64_t* adjustment, uint64_t* increment, bool* disabled) {
    BOOL off = TRUE;
    if (precise().get) {
        DWORD64 a = 0, i = 0;
        if (!precise().get(&a, &i, &off)) return false;
        *adjustment = a;
        *increment = i;
    } else {
        DWORD a = 0, i = 0;
        if (!GetSystemTimeAdjustment(&a, &i, &off)) return false;
        *adjustment = a;
        *increment = i;
    }
    *disabled = off != FALSE;
    return *increment != 0;
}

ClockAdjustment readAdjustment() {
    ClockAdjustment out;
    uint64_t adjustment = 0, increment = 0;
    bool disabled = true;
    if (!readRaw(&adjustment, &increment, &disabled)) return out;
    out.known = true;
    out.enabled = !disabled;
    out.resolutionPpm = 1e6 / double(increment);
    if (out.enabled) out.ppm = (double(adjustment) - double(increment)) * 1e6 / double(increment);
    return out;
}

bool setAdjustment(double ppm, double* applied) {
    if (applied) *applied = 0;
    uint64_t adjustment = 0, increment = 0;
    bool disabled = true;
    if (!readRaw(&adjustment, &increment, &disabled)) return false;
    // The nearest whole unit: the discipline spreads the remainder over time.
    double units = std::llround(double(increment) * (1.0 + ppm * 1e-6));
    if (units < 1) return false;
    BOOL ok = precise().set ? precise().set(DWORD64(units), FALSE) : SetSystemTimeAdjustment(DWORD(units), FALSE);
    if (!ok) return false;
    if (applied) *applied = (units - double(increment)) * 1e6 / double(increment);
    return true;
}

bool releaseAdjustment() {
    return precise().set ? precise().set(0, TRUE) != 0 : SetSystemTimeAdjustment(0, TRUE) != 0;
}

// Whether the service's configured type disciplines the clock ("NoSync" does not).
bool timeServiceSyncs() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return true;
    char type[64] = {};
    DWORD size = sizeof type - 1, kind = 0;
    LONG r = RegQueryValueExA(key, "Type", nullptr, &kind, reinterpret_cast<BYTE*>(type), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || kind != REG_SZ) return true;
    return lstrcmpiA(type, "NoSync") != 0;
}

TimeService windowsTimeService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return TimeService::Absent;
    SC_HANDLE service = OpenServiceA(manager, "W32Time", SERVICE_QUERY_STATUS);
    TimeService state = TimeService::Absent;
    if (service) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING)
            state = timeServiceSyncs() ? TimeService::RunningSyncing : TimeService::RunningIdle;
        else
            state = TimeService::Stopped;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

const ClockAdjustDriver windowsAdjust{readAdjustment, setAdjustment, releaseAdjustment, windowsTimeService};
}  // namespace

const ClockAdjustDriver& platformClockAdjust() { return windowsAdjust; }
