// The native combo boxes: their items and selection are recorded so tests can
// read what a user would have seen in the list. Every access is locked.
#pragma once
#include <string>
#include <vector>
#include "platform/window.h"

namespace recording {
struct Combo {
    std::vector<std::string> items;
    int selection = -1;  // CB_ERR: nothing selected
};
// A copy of the combo box's current state (an empty one if never touched).
Combo combo(Window w, int id);
void clearCombos();
}  // namespace recording
