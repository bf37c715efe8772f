// The system calls behind platform/system.h, straight from Windows.
#include <windows.h>
#include <shlobj.h>
#include "base/text.h"
#include "platform/system.h"

namespace {
HKEY rootKey(RegistryHive hive) { return hive == RegistryHive::Users ? HKEY_USERS : HKEY_CURRENT_USER; }
}  // namespace

bool findProgramFile(const char* name, char* out, size_t size) {
    DWORD n = SearchPathA(nullptr, name, nullptr, DWORD(size), out, nullptr);
    // A result that does not fit reports the size it needs and leaves out undefined.
    if (n == 0 || n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool isRemovableDrive(const char* root) { return GetDriveTypeA(root) == DRIVE_REMOVABLE; }

bool appDataFolder(char* out, size_t size) {
    char path[MAX_PATH] = {};
    out[0] = 0;
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, FALSE)) return false;
    copyText(out, path, size);
    return true;
}

bool registryQuery(RegistryHive hive, const char* key, const char* value, void* data, uint32_t* size) {
    HKEY k;
    if (RegOpenKeyExA(rootKey(hive), key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    DWORD n = *size;
    LONG r = RegQueryValueExA(k, value, nullptr, nullptr, static_cast<BYTE*>(data), &n);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) return false;
    *size = n;
    return true;
}

bool registrySetString(RegistryHive hive, const char* key, const char* value, const char* text) {
    HKEY k;
    // Setting a value is all the handle is used for.
    if (RegCreateKeyExA(rootKey(hive), key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(strlen(text) + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool registryDeleteValue(RegistryHive hive, const char* key, const char* value) {
    HKEY k;
    if (RegOpenKeyExA(rootKey(hive), key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return false;
    LONG r = RegDeleteValueA(k, value);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

void shellOpenFile(const char* path) { ShellExecuteA(nullptr, nullptr, path, nullptr, nullptr, SW_SHOWNORMAL); }
