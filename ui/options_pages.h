// The commit operations of the Options pages, and the few control reads and
// writes they share with the sheet.
#pragma once
#include <windows.h>
#include <cstdint>

// Copy one page's controls into Settings; never refused, numbers clamped.
void applyServersPage(HWND page);
void applyAutoPage(HWND page);
void applySystemPage(HWND page);
void applyMiscPage(HWND page);

inline uint32_t isChecked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0; }
inline void setChecked(HWND page, int id, uint32_t field) {
    CheckDlgButton(page, id, field == 1 ? BST_CHECKED : BST_UNCHECKED);
}
inline int listSelection(HWND page, int id) { return int(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0)); }
inline void selectListItem(HWND page, int id, uint32_t index) {
    SendDlgItemMessageA(page, id, CB_SETCURSEL, WPARAM(index), 0);
}
