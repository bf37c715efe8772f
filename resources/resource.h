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

// Options sheet: the page templates and their controls. Control ids are
// unique across the four pages, because one page procedure serves them all
// and addresses every control by its id alone.
#define IDD_OPTIONS_SERVERS 1026
#define IDD_OPTIONS_AUTO 1016
#define IDD_OPTIONS_SYSTEM 1028
#define IDD_OPTIONS_MISC 1027

// Servers page.
#define IDC_OPT_USE_LIST 1035         // radios 1035 + serverSource
#define IDC_OPT_MANUAL_A 1036
#define IDC_OPT_MANUAL_B 1037
#define IDC_OPT_SERVER_LIST 1034
#define IDC_OPT_DEFAULT_ONLY 1004
#define IDC_OPT_ADDRESS_A 1007
#define IDC_OPT_ADDRESS_B 1008
#define IDC_OPT_PROTOCOL_LABEL 1200
#define IDC_OPT_PROTOCOL 1013
#define IDC_OPT_EDIT_LIST 1022
#define IDC_OPT_REFRESH_LIST 1027
#define IDC_OPT_SCAN 1028

// Auto page.
#define IDC_OPT_AUTOSYNC_GROUP 1201
#define IDC_OPT_AUTOSYNC 1016
#define IDC_OPT_AUTOSYNC_EVERY 1018
#define IDC_OPT_AUTOSYNC_SPIN 1010
#define IDC_OPT_AUTOSYNC_UNIT 1017
#define IDC_OPT_AUTOSYNC_RESET 1009
#define IDC_OPT_AUTOCHECK_GROUP 1202
#define IDC_OPT_AUTOCHECK 1029
#define IDC_OPT_AUTOCHECK_EVERY 1033
#define IDC_OPT_AUTOCHECK_SPIN 1040
#define IDC_OPT_AUTOCHECK_UNIT 1041
#define IDC_OPT_AUTOCHECK_RESET 1042

// System page.
#define IDC_OPT_RANGE_GROUP 1204
#define IDC_OPT_RANGE_ENABLE 1030
#define IDC_OPT_RANGE_RESET 1031
#define IDC_OPT_RANGE_AFTER 1209
#define IDC_OPT_RANGE_LOW 1011
#define IDC_OPT_RANGE_BEFORE 1210
#define IDC_OPT_RANGE_HIGH 1023
#define IDC_OPT_RANGE_AUTO_RESET 1050
#define IDC_OPT_TIMEOUT_GROUP 1206
#define IDC_OPT_TIMEOUT 1102
#define IDC_OPT_TIMEOUT_SPIN 1024
#define IDC_OPT_TIMEOUT_SECONDS 1208
#define IDC_OPT_OFFSET_GROUP 1205
#define IDC_OPT_OFFSET_SIGN 1002
#define IDC_OPT_OFFSET_AMOUNT 1003
#define IDC_OPT_OFFSET_SPIN 1000
#define IDC_OPT_OFFSET_UNIT 1101
#define IDC_OPT_STARTUP_GROUP 1203
#define IDC_OPT_WINDOWS_START_LABEL 1211
#define IDC_OPT_WINDOWS_START 1020
#define IDC_OPT_PROGRAM_START_LABEL 1212
#define IDC_OPT_PROGRAM_START 1032
#define IDC_OPT_SERVICE_GROUP 1207
#define IDC_OPT_SERVICE_INSTALL 1051  // Install or Remove
#define IDC_OPT_SERVICE_RUN 1052      // Run or Stop
#define TIMER_SERVICE_QUERY 1         // on the System page: the state a second after an action

// Misc page.
#define IDC_OPT_LOG_GROUP 1213
#define IDC_OPT_NO_LOG 1001
#define IDC_OPT_LOG_SYNCS 1043
#define IDC_OPT_LOG_CHECKS 1046
#define IDC_OPT_LOG_ERRORS 1044
#define IDC_OPT_LOG_SERVER 1045
#define IDC_OPT_LOG_OLD 1049
#define IDC_OPT_LOG_RESPONSE 1048
#define IDC_OPT_LOG_CORRECTION 1047
#define IDC_OPT_VIEW_LOG 1012
#define IDC_OPT_MINOR 1039
#define IDC_OPT_TRAY 1019
#define IDC_OPT_RESIDENT 1026
#define IDC_OPT_MINIMISE 1021
#define IDC_OPT_ON_TOP 1015
#define IDC_OPT_TIME_SERVER 1038
#define IDC_OPT_AVERAGE 1014
#define IDC_OPT_RESET_ALL 7
#define IDC_OPT_HELP 6

// The confirmation box: buttons IDOK (yes) and IDCANCEL (no), and the question.
#define IDD_CONFIRM 1601
#define IDC_CONFIRM_MESSAGE 1601

// The Time Zone dialog (template 1001): captions, the values beside them,
// the lock check box and the Help button (its OK is IDOK, 1).
#define IDD_TIME_ZONE 1001
#define IDC_TZ_NAME_LABEL 1214
#define IDC_TZ_NAME 1028
#define IDC_TZ_PHASE_LABEL 1215
#define IDC_TZ_PHASE 1029
#define IDC_TZ_BIAS_LABEL 1216
#define IDC_TZ_BIAS 1033
#define IDC_TZ_STANDARD_GROUP 1217
#define IDC_TZ_STANDARD_NAME_LABEL 1218
#define IDC_TZ_STANDARD_NAME 1040
#define IDC_TZ_STANDARD_DATE_LABEL 1219
#define IDC_TZ_STANDARD_DATE 1041
#define IDC_TZ_STANDARD_BIAS_LABEL 1220
#define IDC_TZ_STANDARD_BIAS 1042
#define IDC_TZ_DAYLIGHT_GROUP 1221
#define IDC_TZ_DAYLIGHT_NAME_LABEL 1222
#define IDC_TZ_DAYLIGHT_NAME 1043
#define IDC_TZ_DAYLIGHT_DATE_LABEL 1223
#define IDC_TZ_DAYLIGHT_DATE 1044
#define IDC_TZ_DAYLIGHT_BIAS_LABEL 1224
#define IDC_TZ_DAYLIGHT_BIAS 1045
#define IDC_TZ_LOCK 1046
#define IDC_TZ_HELP 6

// Ids kept apart for the features being added, so that each has a block of
// its own: the time server's families (1410-1429), NTS (1370-1389), the
// console check and the Event Log (1390-1409, message ids 1-99), the
// History window (1300-1349, commands 2100-2109), gradual correction and
// the clock's rate (1350-1369, commands 2110-2119).

// The time server's families.

// NTS.

// The console check and the Event Log.
// Event Log message ids (resources/messages.mc, the message table in Zentick.exe).
#define MSG_SERVICE_STARTED 1  // %1: the service's start line
#define MSG_SERVICE_STOPPED 2
#define MSG_CLOCK_CORRECTED 3  // %1: the change in seconds, %2: the server
#define MSG_FAILURE 4          // %1: the failure text
#define MSG_PORT_HELD 5        // %1: the time server's wait for its port
#define MSG_PORT_TAKEN 6       // %1: the time server serving on it
// The status thread hands the two clocks to the window's own timer while it
// has nothing else to do, and takes them back.
#define CMD_CLOCKS_TO_WINDOW 1390
#define CMD_CLOCKS_TO_STATUS 1391
#define TIMER_CLOCKS 1392

// The History window.
#define CMD_HISTORY 2100          // tray menu and system menu History
#define IDC_HISTORY_DAY 1300      // the span buttons: Day, Week, Month, All
#define IDC_HISTORY_WEEK 1301
#define IDC_HISTORY_MONTH 1302
#define IDC_HISTORY_ALL 1303
#define IDC_HISTORY_DRIFT 1304    // the drift text above the chart
#define IDC_HISTORY_NEWEST 1305   // the newest reading below it

// Gradual correction and the clock's rate.
#define IDC_OPT_GRADUAL 1350
