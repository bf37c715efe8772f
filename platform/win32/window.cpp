// What the portable core does to the main window, carried out with the
// Windows API. A null Window (the service has none) changes nothing.
#include <windows.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include "platform/window.h"
#include "base/text.h"
#include "platform/win32/broadcast.h"

namespace {
HWND handle(Window w) { return reinterpret_cast<HWND>(w); }
std::atomic<TooltipSetter> tooltipSetter{nullptr};
}  // namespace

// A text the control already shows is not set again: asking costs one
// message, setting costs the window a repaint (the time server would repaint
// the same status line for every client it serves).
void setControlText(Window w, int id, const char* text) {
    if (!w) return;
    char shown[TextSize];
    UINT length = GetDlgItemTextA(handle(w), id, shown, sizeof shown);
    if (length < sizeof shown - 1 && strcmp(shown, text) == 0) return;
    SetDlgItemTextA(handle(w), id, text);
}

namespace {
// Texts posted and not yet taken, one per control (the two clocks), and
// whether a message to take them is on its way.
struct PostedText {
    int id;
    bool pending;
    char text[TextSize];
};
std::mutex postedLock;
PostedText posted[4];
bool messagePosted = false;

PostedText* postedSlot(int id) {
    for (PostedText& p : posted)
        if (p.id == id) return &p;
    for (PostedText& p : posted)
        if (p.id == 0) {
            p.id = id;
            return &p;
        }
    return nullptr;
}
}  // namespace

void postControlText(Window w, int id, const char* text) {
    if (!w) return;
    bool slot = false, post = false;
    {
        std::lock_guard<std::mutex> g(postedLock);
        if (PostedText* p = postedSlot(id)) {
            slot = true;
            copyText(p->text, text);
            p->pending = true;
            post = !messagePosted;  // one message on its way brings every text
            messagePosted = true;
        }
    }
    if (!slot) {
        SetDlgItemTextA(handle(w), id, text);  // more controls than slots: the waiting way
        return;
    }
    // The window's own thread sets them at once (and a message already on its
    // way then finds nothing left to take).
    if (GetWindowThreadProcessId(handle(w), nullptr) == GetCurrentThreadId()) {
        takePostedControlTexts(w);
        return;
    }
    if (post && !PostMessageA(handle(w), PostedTextMessage, 0, 0)) {
        std::lock_guard<std::mutex> g(postedLock);
        messagePosted = false;  // the next text tries again
    }
}

void takePostedControlTexts(Window w) {
    PostedText taken[sizeof posted / sizeof posted[0]];
    {
        std::lock_guard<std::mutex> g(postedLock);
        for (size_t i = 0; i < sizeof posted / sizeof posted[0]; ++i) {
            taken[i] = posted[i];
            posted[i].pending = false;
        }
        messagePosted = false;
    }
    for (const PostedText& p : taken)
        if (p.pending) SetDlgItemTextA(handle(w), p.id, p.text);
}

void enableControl(Window w, int id, bool enabled) {
    if (w) EnableWindow(GetDlgItem(handle(w), id), enabled);
}

void registerTooltipSetter(TooltipSetter setter) { tooltipSetter.store(setter); }

void setControlTip(Window w, int id, const char* text) {
    TooltipSetter setter = tooltipSetter.load();
    if (w && setter) setter(w, id, text);
}

void postCommand(Window w, int id) {
    if (w) PostMessageA(handle(w), WM_COMMAND, WPARAM(id), 0);
}

void broadcastTimeChange() { broadcastBounded(WM_TIMECHANGE, 0, 0); }
