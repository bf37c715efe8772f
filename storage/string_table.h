// The string table: every user-visible text, in 250 slots of 50 bytes, read
// from "Strings.txt" (written from the built-in default when missing).
#pragma once
#include "platform/window.h"

inline constexpr int SlotCount = 250;
inline constexpr int SlotSize = 50;

// Text of slot n ("" for a slot outside the table).
const char* slot(int n);
// Loads "Strings.txt" (dataDir first, then programDir; the default is
// written into dataDir when neither exists). False when the file does not
// hold 250 usable slots: the caller shows "String File Error!" and ends.
bool loadStringTable();
// Writes the built-in default strings file to path.
bool writeDefaultStrings(const char* path);

// (slot, control id) pairs, ended by slot 9999.
struct SlotControl {
    int slot;
    int control;
};
inline constexpr int SlotTableEnd = 9999;
void applyControlTexts(Window w, const SlotControl* table);
void applyControlTips(Window w, const SlotControl* table);
