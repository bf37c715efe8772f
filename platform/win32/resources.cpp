// The built-in defaults on Windows: user resources of the program file whose
// type and name are both the id.
#include <windows.h>
#include "platform/resources.h"

bool defaultResource(int id, const char** data, int* size) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(id));
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded) return false;
    const void* bytes = LockResource(loaded);
    if (!bytes) return false;
    *data = static_cast<const char*>(bytes);
    *size = int(SizeofResource(module, found));
    return true;
}
