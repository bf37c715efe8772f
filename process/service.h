// The Windows service "zentick": the process runs as it with "/x".
#pragma once
#include <windows.h>

// The service main function handed to StartServiceCtrlDispatcherA; returns
// when the service has stopped.
VOID WINAPI serviceMain(DWORD argc, LPSTR* argv);
