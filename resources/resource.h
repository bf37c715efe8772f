// Resource and control ids of Zentick, shared by zentick.rc and the code.
// Plain #defines only: the resource compiler and the portable core read it too.
#pragma once

// Icon and the embedded text defaults.
#define IDI_ZENTICK 500
#define IDR_DEFAULT_STRINGS 8888   // type and name 8888: default "Strings.txt"
#define IDR_DEFAULT_SERVERS 8889   // type and name 8889: default "ServFile.txt"

// Main window ("MAINDIALOG").
#define IDC_COMPUTER_NAME 1031
#define IDC_SERVER_NAME 1032
#define IDC_LOCAL_CLOCK 1029
#define IDC_SERVER_CLOCK 1030
#define IDC_STATUS 1000
#define IDC_CHECK 1        // the default button, so Enter is a Check
#define IDC_CORRECT 3
#define IDC_OPTIONS 101
#define IDC_TIME_ZONE 1001

// Commands of the main window besides its buttons.
#define CMD_EXIT 2                // tray menu Exit; also Escape (IDCANCEL)
#define CMD_HELP 6                // tray menu Help
#define CMD_RESET_AUTO_TIMERS 1009
#define CMD_STATUS_ENDED 2031     // posted by the status thread as it ends

// Main window timers and messages.
#define TIMER_FIRST 5             // once, 500 ms after the window is made
#define TIMER_AUTO 10             // the Auto scheduler
#define WM_TRAY_NOTIFY 1029       // WM_USER + 5, the tray icon's notifications
