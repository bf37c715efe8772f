// The Time Zone dialog: shows the saved zone, its phase, offset and the two
// transitions; OK stores the lock, Help opens the help page, Esc does nothing.
#include "ui/time_zone.h"
#include <commctrl.h>
#include "base/text.h"
#include "platform/timezone.h"
#include "process/main.h"
#include "resources/resource.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/string_table.h"
#include "sync/time_zone_lock.h"
#include "ui/main_window.h"

namespace {
constexpr int SlotTitle = 3, SlotNone = 103, SlotStandard = 192, SlotDaylight = 193;

const SlotControl zoneTexts[] = {
    {26, IDC_TZ_NAME_LABEL},          {27, IDC_TZ_PHASE_LABEL},         {29, IDC_TZ_BIAS_LABEL},
    {24, IDC_TZ_STANDARD_GROUP},      {26, IDC_TZ_STANDARD_NAME_LABEL}, {28, IDC_TZ_STANDARD_DATE_LABEL},
    {29, IDC_TZ_STANDARD_BIAS_LABEL}, {25, IDC_TZ_DAYLIGHT_GROUP},      {26, IDC_TZ_DAYLIGHT_NAME_LABEL},
    {28, IDC_TZ_DAYLIGHT_DATE_LABEL}, {29, IDC_TZ_DAYLIGHT_BIAS_LABEL}, {22, IDC_TZ_LOCK},
    {23, IDC_TZ_HELP},                {17, IDOK},                       {SlotTableEnd, 0},
};
const SlotControl zoneTips[] = {{242, IDC_TZ_LOCK}, {SlotTableEnd, 0}};

Window asWindow(HWND w) { return reinterpret_cast<Window>(w); }

// One group: the name, the transition, and the bias only when there is a
// transition to apply it at.
void showGroup(HWND dialog, const uint16_t* name, const SystemTime& rule, int32_t bias, int nameId, int dateId,
               int biasId) {
    char text[TextSize];
    zoneNameToAnsi(name, text, sizeof text);
    SetDlgItemTextA(dialog, nameId, text);
    bool transition = formatTransition(rule, text);
    SetDlgItemTextA(dialog, dateId, text);
    if (transition) formatBias(bias, text);
    else copyText(text, slot(SlotNone));
    SetDlgItemTextA(dialog, biasId, text);
}

void initDialog(HWND dialog) {
    SetWindowTextA(dialog, slot(SlotTitle));
    applyControlTexts(asWindow(dialog), zoneTexts);

    char text[TextSize];
    loadDisplayName(text);
    SetDlgItemTextA(dialog, IDC_TZ_NAME, text);
    // The field shows as much of the name as fits; its tip holds all of it.
    addTooltip(dialog, IDC_TZ_NAME, text);
    SetDlgItemTextA(dialog, IDC_TZ_PHASE, slot(currentPhase.load() == 0 ? SlotStandard : SlotDaylight));
    TimeZoneInfo zone = loadSavedTimeZone();
    // Bias counts from local time to UTC: negated, a zone ahead of UTC shows a plus.
    formatBias(-int64_t(zone.Bias), text);
    SetDlgItemTextA(dialog, IDC_TZ_BIAS, text);
    showGroup(dialog, zone.StandardName, zone.StandardDate, zone.StandardBias, IDC_TZ_STANDARD_NAME,
              IDC_TZ_STANDARD_DATE, IDC_TZ_STANDARD_BIAS);
    showGroup(dialog, zone.DaylightName, zone.DaylightDate, zone.DaylightBias, IDC_TZ_DAYLIGHT_NAME,
              IDC_TZ_DAYLIGHT_DATE, IDC_TZ_DAYLIGHT_BIAS);

    CheckDlgButton(dialog, IDC_TZ_LOCK, load(settings.lockTimeZone) ? BST_CHECKED : BST_UNCHECKED);
    applyControlTips(asWindow(dialog), zoneTips);
}

INT_PTR CALLBACK timeZoneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            initDialog(dialog);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    store(settings.lockTimeZone, IsDlgButtonChecked(dialog, IDC_TZ_LOCK) == BST_CHECKED ? 1 : 0);
                    EndDialog(dialog, IDOK);
                    break;
                case IDC_TZ_HELP:
                    openReadMe();
                    break;
                default:
                    // Esc (IDCANCEL) and Alt+F4 leave the dialog open: only OK ends it.
                    break;
            }
            return TRUE;
        case WM_DESTROY:
            removeTooltips(dialog);
            return FALSE;
        default:
            return FALSE;
    }
}
}  // namespace

void showTimeZoneDialog(HWND owner) {
    DialogBoxParamA(moduleHandle, MAKEINTRESOURCEA(IDD_TIME_ZONE), owner, timeZoneDialogProc, 0);
}
