// What the program asks of the system beyond files, clock and network: where
// its own file is, the kind of drive, the per-user folder, the registry, the shell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The separator in the paths the platform hands out (and that we append).
#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif

// SearchPathA with no search path: the full path of the file named name,
// looked for in the program's own folder first. False when it is not found
// or does not fit in size bytes; out is then empty.
bool findProgramFile(const char* name, char* out, size_t size);

// GetDriveTypeA(root) reports a removable drive.
bool isRemovableDrive(const char* root);

// The user's application-data folder (CSIDL_APPDATA, not created), without
// a trailing separator. False when the system has none; out is then empty.
bool appDataFolder(char* out, size_t size);

enum class RegistryHive { CurrentUser, Users };

// Reads a value of an existing key, opened for querying only (the key is
// never created). size: the room in data on entry, the bytes stored on
// return. False when the key or value is missing or does not fit.
bool registryQuery(RegistryHive hive, const char* key, const char* value, void* data, uint32_t* size);
// Stores text as a REG_SZ value, its size counting the terminating zero;
// the key is created when missing.
bool registrySetString(RegistryHive hive, const char* key, const char* value, const char* text);
// Deletes a value; false when it (or its key) is missing or may not be changed.
bool registryDeleteValue(RegistryHive hive, const char* key, const char* value);

// Opens a file with the shell's default action (ShellExecuteA, no verb,
// SW_SHOWNORMAL). The result is not reported.
void shellOpenFile(const char* path);

#ifndef _WIN32
// Native builds: the system as tests set it up. Everything starts empty:
// the program is not found, no drive is removable, there is no application-
// data folder, the registry holds nothing and nothing has been opened.
namespace native_system {
void setProgramPath(const char* path);  // nullptr: not found
void setRemovable(bool removable);
const std::string& lastDriveRoot();     // the root of the last isRemovableDrive
void setAppData(const char* path);      // nullptr: none
// The registry: a map of (hive, key, value) to raw bytes; a key exists once
// a value has been stored in it or it was created.
void setValue(RegistryHive hive, const char* key, const char* value, const std::string& bytes);
bool getValue(RegistryHive hive, const char* key, const char* value, std::string* bytes);
bool keyExists(RegistryHive hive, const char* key);
const std::vector<std::string>& shellOpened();
void reset();
}  // namespace native_system
#endif
