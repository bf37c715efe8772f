// The service manager's side of the Windows service "zentick": query,
// install, remove, start and stop it from the interactive program.
#pragma once

inline constexpr const char* ServiceName = "zentick";
inline constexpr const char* ServiceDisplayName = "Zentick Internet Time Synchronisation";
inline constexpr const char* ServiceDescription = "Corrects time and provides a TIME server";

// Every operation takes the service's name, reports nothing and fails
// silently; they need administrator rights and run synchronously.

// Sets serviceInstalled and serviceRunning from the service manager. When the
// manager cannot be opened both keep their values; when the service cannot
// be opened both become 0.
void queryService(const char* name);
// Creates an own-process service that starts automatically (delayed where
// the system knows delayed starts) as LocalSystem, with its description.
// Does not start it. An existing service of that name is left as it is.
void installService(const char* name, const char* displayName, const char* commandLine, const char* description);
// Stops the service first when the last query found it running (and gives
// it a second), then deletes it.
void removeService(const char* name);
// Asks the service to start, or to stop; neither waits for it.
void runService(const char* name);
void stopService(const char* name);
