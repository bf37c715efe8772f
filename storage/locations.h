// Where the program's files live: programDir (beside the program) and dataDir
// (the same, or the per-user application-data folder), both ending in a
// separator. Also the settings save, with the logon entry and the service's copy.
#pragma once
#include <cstddef>
#include "platform/system.h"

// The program file's own name: also the Run value and the instance mutex.
inline constexpr const char* ProgramFileName = "Zentick.exe";
inline constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The default profile's shell folders, the profile the service runs under.
inline constexpr const char* DefaultShellFoldersKey =
    ".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

extern char programDir[600];
extern char dataDir[600];

// Sets programDir and dataDir once at start-up; creates the per-user folders
// when the data goes there ("DefSet.txt" beside the program, not removable).
void locateFolders();
// Cuts path after its last separator; a path without one is left unchanged.
void stripFileName(char* path);
// dataDir + name when that file exists, else programDir + name when that one
// does; a file in neither folder is dataDir + name. Nothing is opened.
void findDataFile(const char* name, char* out);
// The file to edit: dataDir + name, made from the copy beside the program
// when only that one exists (a deployed list, which users cannot write).
void ownDataFile(const char* name, char* out);
// Reads a registry text into buf (600 bytes), always zero-terminated there.
// The key is opened for reading only, never created. False when nothing was
// read; buf then keeps what it held.
bool readRegistryString(RegistryHive hive, const char* key, const char* value, char* buf);
// Writes the settings into dataDir and, when the service is known to be
// installed, into the service's folder; keeps the logon entry in step with
// onWindowsStart. Does nothing in service mode, nor after a load that found
// the file held (settingsFileUnread).
void saveSettings();
// Opens programDir + "ReadMe.htm" with the shell.
void openReadMe();
