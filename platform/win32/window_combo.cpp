// Combo box updates on Windows: messages to the dialog's control.
#include <windows.h>
#include "platform/window.h"

namespace {
HWND hwnd(Window w) { return reinterpret_cast<HWND>(w); }
}  // namespace

void comboReset(Window w, int id) {
    if (w) SendDlgItemMessageA(hwnd(w), id, CB_RESETCONTENT, 0, 0);
}

void comboAdd(Window w, int id, const char* text) {
    if (w) SendDlgItemMessageA(hwnd(w), id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

void comboInsert(Window w, int id, int index, const char* text) {
    if (w) SendDlgItemMessageA(hwnd(w), id, CB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text));
}

void comboSelect(Window w, int id, int index) {
    if (w) SendDlgItemMessageA(hwnd(w), id, CB_SETCURSEL, WPARAM(index), 0);
}
