// The Options sheet's rules as plain functions: number commits, the Auto
// scheduler step, the enabling rules and the service buttons.
#include "storage/options_rules.h"
#include <initializer_list>
#include "base/text.h"
#include "resources/resource.h"
#include "storage/settings.h"

namespace {
constexpr int64_t Saturated = int64_t(1) << 33;  // beyond any 32-bit value, either sign

bool isBlank(char c) { return c == ' ' || c == '\t'; }

uint32_t clampUnsigned(const char* text, uint32_t low, uint32_t high) {
    EditNumber n = readEditNumber(text, false);
    if (!n.valid || n.value < int64_t(low)) return low;
    return n.value > int64_t(high) ? high : uint32_t(n.value);
}
}  // namespace

EditNumber readEditNumber(const char* text, bool allowSign) {
    const char* p = text;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (allowSign && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (*p < '0' || *p > '9') return {false, 0};
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < Saturated) value = value * 10 + (*p - '0');
    while (isBlank(*p)) ++p;
    if (*p) return {false, 0};
    if (value > Saturated) value = Saturated;
    return {true, negative ? -value : value};
}

uint32_t autoCountFromText(const char* text) { return clampUnsigned(text, 1, 99); }

uint32_t syncTimeoutFromText(const char* text) { return clampUnsigned(text, 5, 99); }

uint32_t offsetAmountFromText(const char* text) {
    EditNumber n = readEditNumber(text, true);
    if (!n.valid) return 0;
    // A negative amount makes no sense (the sign is its own list): it is as
    // far out of range as a large one.
    return n.value < 0 || n.value > 99 ? 99 : uint32_t(n.value);
}

bool parseDottedQuad(const char* text, uint8_t out[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return false;
        int value = 0, digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            if (digits == 3) return false;
            value = value * 10 + (*p - '0');
        }
        if (digits == 0 || value > 255) return false;
        out[i] = uint8_t(value);
    }
    return *p == 0;
}

void formatDottedQuad(const uint8_t fields[4], char* out) {
    out[0] = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) appendText(out, ".", 16);
        appendNumber(out, fields[i], 16);
    }
}

AutoStep autoCommitStep(bool xEnabled, bool yEnabled, bool armed) {
    if (!xEnabled && armed) return yEnabled ? AutoStep::DisarmAndRearm : AutoStep::Disarm;
    if (xEnabled && !armed) return AutoStep::Arm;
    return AutoStep::None;
}

void optionsEnabling(const Settings& s, bool serviceInstalled, ControlEnabling out[OptionsEnablingRows]) {
    size_t n = 0;
    auto row = [&](int id, bool on) { out[n++] = {id, on}; };
    bool sync = s.autoSyncEnabled != 0, check = s.autoCheckEnabled != 0;
    row(IDC_OPT_AUTOSYNC_RESET, sync);
    row(IDC_OPT_AUTOSYNC_UNIT, sync);
    row(IDC_OPT_AUTOSYNC_EVERY, sync);
    row(IDC_OPT_AUTOCHECK_EVERY, check);
    row(IDC_OPT_AUTOCHECK_UNIT, check);
    row(IDC_OPT_AUTOCHECK_RESET, check);

    bool list = s.serverSource == 0;
    row(IDC_OPT_ADDRESS_A, s.serverSource == 1);
    row(IDC_OPT_ADDRESS_B, !list && s.serverSource != 1);
    for (int id : {IDC_OPT_DEFAULT_ONLY, IDC_OPT_EDIT_LIST, IDC_OPT_REFRESH_LIST, IDC_OPT_SCAN, IDC_OPT_SERVER_LIST})
        row(id, list);

    row(IDC_OPT_RESIDENT, s.useTray != 0);
    for (int id : {IDC_OPT_RANGE_LOW, IDC_OPT_RANGE_HIGH, IDC_OPT_RANGE_RESET, IDC_OPT_RANGE_AUTO_RESET})
        row(id, s.rangeEnabled != 0);
    for (int id : {IDC_OPT_LOG_SYNCS, IDC_OPT_LOG_ERRORS, IDC_OPT_LOG_SERVER, IDC_OPT_LOG_CHECKS,
                   IDC_OPT_LOG_CORRECTION, IDC_OPT_LOG_RESPONSE, IDC_OPT_LOG_OLD})
        row(id, s.noLog == 0);

    // Install/Remove is never disabled here: only a running action does that.
    row(IDC_OPT_SERVICE_RUN, serviceInstalled);
}

ServiceButtons serviceButtons(bool installed, bool running, bool privilege) {
    ServiceButtons b{};
    if (installed) {
        b.installCaption = 174;  // "Remove"
        b.installTip = 203;
        b.runEnabled = true;
        b.runCaption = running ? 175 : 176;  // "Stop" : "Run"
        b.runTip = running ? 205 : 204;
    } else {
        b.installCaption = 177;  // "Install"
        b.installTip = 202;
        b.runCaption = 176;
        b.runTip = 0;
        b.runEnabled = false;
    }
    if (!privilege) {
        // Both buttons restart the program as an administrator instead.
        b.installTip = b.runTip = 212;
        b.shield = true;
    }
    return b;
}

void serviceCommandLine(const char* programDir, char* out) {
    copyText(out, "\"");
    appendText(out, programDir);
    appendText(out, "Zentick.exe\" /x");
}
