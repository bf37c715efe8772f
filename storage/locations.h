// Where the program's files live: programDir (beside the program) and dataDir
// (the same, or the per-user application-data folder), both ending in a
// separator.
#pragma once
#include <cstddef>

extern char programDir[600];
extern char dataDir[600];

void locateFolders();
void stripFileName(char* path);
// dataDir + name when that file can be opened, otherwise programDir + name.
void findDataFile(const char* name, char* out);
void saveSettings();
void openReadMe();
