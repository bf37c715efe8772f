// Native combo boxes: recorded, never drawn (see recording_combo.h), with the
// rules of the Windows control for indexes out of range.
#include <map>
#include <mutex>
#include <utility>
#include "platform/posix/recording_combo.h"

namespace {
std::mutex lock;
std::map<std::pair<Window, int>, recording::Combo> combos;
}  // namespace

void comboReset(Window w, int id) {
    if (!w) return;
    std::lock_guard<std::mutex> g(lock);
    combos[{w, id}] = recording::Combo{};
}

void comboAdd(Window w, int id, const char* text) {
    if (!w) return;
    std::lock_guard<std::mutex> g(lock);
    combos[{w, id}].items.push_back(text);
}

void comboInsert(Window w, int id, int index, const char* text) {
    if (!w) return;
    std::lock_guard<std::mutex> g(lock);
    auto& items = combos[{w, id}].items;
    // -1 appends; an index past the end is refused, as CB_INSERTSTRING does.
    if (index == -1) index = int(items.size());
    if (index < 0 || index > int(items.size())) return;
    items.insert(items.begin() + index, text);
}

void comboSelect(Window w, int id, int index) {
    if (!w) return;
    std::lock_guard<std::mutex> g(lock);
    auto& c = combos[{w, id}];
    // CB_SETCURSEL with an index outside the list clears the selection.
    c.selection = index >= 0 && index < int(c.items.size()) ? index : -1;
}

namespace recording {
Combo combo(Window w, int id) {
    std::lock_guard<std::mutex> g(lock);
    auto it = combos.find({w, id});
    return it == combos.end() ? Combo{} : it->second;
}
void clearCombos() {
    std::lock_guard<std::mutex> g(lock);
    combos.clear();
}
}  // namespace recording
