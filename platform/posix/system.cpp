// Native stand-ins for the system calls of platform/system.h: an in-memory
// registry and a program path, drive kind and application-data folder that
// tests set. Nothing here touches the machine.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include "base/text.h"
#include "platform/system.h"

namespace {
struct State {
    bool programFound = false;
    std::string programPath;
    bool removable = false;
    std::string lastRoot;
    bool hasAppData = false;
    std::string appData;
    std::map<std::tuple<RegistryHive, std::string, std::string>, std::string> values;
    std::set<std::pair<RegistryHive, std::string>> keys;
    std::vector<std::string> opened;
};
State state;

// Registry names are compared without regard to case, as Windows does.
std::string folded(const char* text) {
    std::string s(text ? text : "");
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}
auto valueKey(RegistryHive hive, const char* key, const char* value) {
    return std::make_tuple(hive, folded(key), folded(value));
}
}  // namespace

bool findProgramFile(const char*, char* out, size_t size) {
    out[0] = 0;
    if (!state.programFound || state.programPath.size() >= size) return false;
    copyText(out, state.programPath.c_str(), size);
    return true;
}

bool isRemovableDrive(const char* root) {
    state.lastRoot = root;
    return state.removable;
}

bool appDataFolder(char* out, size_t size) {
    out[0] = 0;
    if (!state.hasAppData) return false;
    copyText(out, state.appData.c_str(), size);
    return true;
}

bool registryQuery(RegistryHive hive, const char* key, const char* value, void* data, uint32_t* size) {
    auto it = state.values.find(valueKey(hive, key, value));
    if (it == state.values.end() || it->second.size() > *size) return false;
    it->second.copy(static_cast<char*>(data), it->second.size());
    *size = uint32_t(it->second.size());
    return true;
}

bool registrySetString(RegistryHive hive, const char* key, const char* value, const char* text) {
    native_system::setValue(hive, key, value, std::string(text, strlen(text) + 1));
    return true;
}

bool registryDeleteValue(RegistryHive hive, const char* key, const char* value) {
    return state.values.erase(valueKey(hive, key, value)) != 0;
}

void shellOpenFile(const char* path) { state.opened.push_back(path); }

namespace native_system {
void setProgramPath(const char* path) {
    state.programFound = path != nullptr;
    state.programPath = path ? path : "";
}
void setRemovable(bool removable) { state.removable = removable; }
const std::string& lastDriveRoot() { return state.lastRoot; }
void setAppData(const char* path) {
    state.hasAppData = path != nullptr;
    state.appData = path ? path : "";
}
void setValue(RegistryHive hive, const char* key, const char* value, const std::string& bytes) {
    state.keys.insert({hive, folded(key)});
    state.values[valueKey(hive, key, value)] = bytes;
}
bool getValue(RegistryHive hive, const char* key, const char* value, std::string* bytes) {
    auto it = state.values.find(valueKey(hive, key, value));
    if (it == state.values.end()) return false;
    *bytes = it->second;
    return true;
}
bool keyExists(RegistryHive hive, const char* key) { return state.keys.count({hive, folded(key)}) != 0; }
const std::vector<std::string>& shellOpened() { return state.opened; }
void reset() { state = State{}; }
}  // namespace native_system
