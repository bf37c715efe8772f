// The string table: every user-visible text, in 50-byte slots, read from
// "Strings.txt" (written from the built-in default when missing).
#pragma once
#include "platform/window.h"

class TextLines;

inline constexpr int SlotCount = 250;   // slots a strings file must fill (0..249)
inline constexpr int SlotSize = 50;     // a text of L characters takes ceil(L / 50) slots
inline constexpr int TableSlots = 340;  // slots the table holds
// Texts added since 1.4 start here, after the 18 filler lines that follow
// slot 250, one slot each. A strings file that stops short of one (every
// file made before it existed) gets the built-in text for it.
inline constexpr int AddedSlotFirst = 269;

// Text of slot n ("" for a slot outside the table). A text of any length,
// 50 characters included, reads as exactly its own characters.
const char* slot(int n);
// Loads "Strings.txt" (dataDir first, then programDir; the default is
// written into dataDir when neither exists). False when the file does not
// hold 250 usable slots: the caller shows "String File Error!" and ends.
bool loadStringTable();
// Fills the table from the lines of a strings file (kept lines: no "#", at
// least 2 characters) and returns the number of slots filled. A line that
// would run past the end of the table, and every line after it, is ignored.
int readStrings(TextLines& lines);
// Fills the table from the built-in default, touching no file (for tests
// and tools that need the program's texts).
bool loadDefaultStrings();
// Writes the built-in default strings file to path, replacing any file
// there (the Options sheet's Reset). False when it cannot be written whole.
bool writeDefaultStrings(const char* path);

// (slot, control id) pairs, ended by slot 9999.
struct SlotControl {
    int slot;
    int control;
};
inline constexpr int SlotTableEnd = 9999;
// Each pair's slot text as the control's caption (SetDlgItemTextA) or as its
// tooltip; controls the window does not have are skipped.
void applyControlTexts(Window w, const SlotControl* table);
void applyControlTips(Window w, const SlotControl* table);
