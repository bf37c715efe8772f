// The program folder, the data folder, the lookup between them, and the
// settings save with its logon entry and the service's copy.
#include "storage/locations.h"
#include <cstring>
#include "base/process_flags.h"
#include "base/text.h"
#include "platform/files.h"
#include "storage/settings.h"

char programDir[600];
char dataDir[600];

namespace {
constexpr char Separator[2] = {PathSeparator, 0};

// Appends the vendor and program folders to base, creating each as it goes
// (one that exists already is fine), and ends it with a separator.
void makeDataFolder(char* base) {
    appendText(base, Separator);
    appendText(base, "Marrowby");
    folderCreate(base);
    appendText(base, Separator);
    appendText(base, "Zentick");
    folderCreate(base);
    appendText(base, Separator);
}

void writeServiceCopy() {
    char folder[TextSize];
    folder[0] = 0;
    // Without the default profile's folder there is nowhere sensible to put
    // the copy; the service then keeps the settings it has.
    if (!readRegistryString(RegistryHive::Users, DefaultShellFoldersKey, "AppData", folder) || !folder[0])
        return;
    makeDataFolder(folder);
    writeSettings(folder);
}

void updateRunEntry(uint32_t onWindowsStart) {
    if (onWindowsStart == 0) {
        registryDeleteValue(RegistryHive::CurrentUser, RunKey, ProgramFileName);
        return;
    }
    char path[TextSize];
    // An entry naming no program would only fail at every logon.
    if (!findProgramFile(ProgramFileName, path, sizeof path)) return;
    char command[TextSize] = "\"";
    appendText(command, path);
    appendText(command, "\"");
    if (onWindowsStart == 2) appendText(command, " /q");
    registrySetString(RegistryHive::CurrentUser, RunKey, ProgramFileName, command);
}
}  // namespace

void stripFileName(char* path) {
    char* last = strrchr(path, PathSeparator);
    if (last) last[1] = 0;
}

void locateFolders() {
    findProgramFile(ProgramFileName, programDir, sizeof programDir);
    stripFileName(programDir);
    copyText(dataDir, programDir);

    // Drive letter, colon and separator: the root GetDriveTypeA wants.
    char root[4];
    copyText(root, programDir, sizeof root);
    if (isRemovableDrive(root)) return;

    char marker[TextSize];
    copyText(marker, programDir);
    appendText(marker, "DefSet.txt");
    FileHandle f = fileOpen(marker, FileOpen::ReadExistingShared);
    if (f == InvalidFile) return;
    fileClose(f);

    char folder[TextSize];
    if (!appDataFolder(folder, sizeof folder)) return;
    makeDataFolder(folder);
    copyText(dataDir, folder);
}

void findDataFile(const char* name, char* out) {
    // Looking never opens the file: an open, however brief, would shut out
    // another thread writing it at that moment (the log).
    copyText(out, dataDir);
    appendText(out, name);
    if (fileExists(out)) return;
    char beside[TextSize];
    copyText(beside, programDir);
    appendText(beside, name);
    // A file in neither folder belongs in the data folder, where it is made.
    if (fileExists(beside)) copyText(out, beside);
}

void ownDataFile(const char* name, char* out) {
    findDataFile(name, out);
    char own[TextSize];
    copyText(own, dataDir);
    appendText(own, name);
    if (strcmp(out, own) != 0 && fileCopy(out, own)) copyText(out, own);
}

bool readRegistryString(RegistryHive hive, const char* key, const char* value, char* buf) {
    char data[TextSize];
    uint32_t size = sizeof data;
    if (!registryQuery(hive, key, value, data, &size)) return false;
    // The registry does not promise a terminator; cut at 599 when it is missing.
    data[size < sizeof data ? size : sizeof data - 1] = 0;
    copyText(buf, data);
    return true;
}

void saveSettings() {
    // Defaults standing in for a file that could not be read are not the
    // user's: the file, the logon entry and the service's copy stay.
    if (serviceMode || settingsFileUnread) return;
    writeSettings(dataDir);
    if (serviceInstalled) writeServiceCopy();
    updateRunEntry(settings.onWindowsStart);
}

void openReadMe() {
    char path[TextSize];
    copyText(path, programDir);
    appendText(path, "ReadMe.htm");
    shellOpenFile(path);
}
