"""The main window as a user first sees it: the dialog "MAINDIALOG" with its
controls where the template puts them, their captions, and Escape to leave."""

from e2elib import scenario
from sandbox import wait_until

WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX = 0x00C00000, 0x00080000, 0x00020000
DS_MODALFRAME = 0x80
SS_TYPEMASK, SS_ICON, SS_SUNKEN = 0x1F, 0x3, 0x1000
BS_TYPEMASK, BS_PUSHBUTTON, BS_DEFPUSHBUTTON = 0xF, 0x0, 0x1

# id (None: no id), kind, x, y, width, height in dialog units.
LAYOUT = [
    (1031, "static", 3, 3, 126, 8),
    (1032, "static", 136, 3, 128, 8),
    (1029, "sunken static", 3, 14, 130, 25),
    (1030, "sunken static", 136, 14, 130, 25),
    (1000, "sunken static", 3, 43, 263, 10),
    (None, "icon", 3, 58, 20, 20),
    (1, "default push button", 30, 63, 50, 14),
    (3, "push button", 83, 63, 50, 14),
    (101, "push button", 136, 63, 42, 14),
    (1001, "push button", 180, 63, 42, 14),
]

# Ids a template gives a control that has none.
NO_ID = (-1, 0xFFFF, 0)

CAPTIONS = {1032: "Server", 1030: "Not Checked Yet", 1: "Check", 3: "Correct", 101: "Options", 1001: "Time Zone"}


def kind_of(control):
    cls, style = control["class"].lower(), control["style"]
    if cls == "static":
        if style & SS_TYPEMASK == SS_ICON:
            return "icon"
        return "sunken static" if style & SS_SUNKEN else "static"
    if cls == "button":
        return {BS_PUSHBUTTON: "push button", BS_DEFPUSHBUTTON: "default push button"}.get(
            style & BS_TYPEMASK, "button style 0x%x" % (style & BS_TYPEMASK))
    return cls


def near(a, b, slack=1):
    """Dialog units come back through pixel rounding: one unit either way."""
    return abs(a - b) <= slack


def open_main_window(s, *args):
    proc = s.start_zentick(*args)
    hwnd = s.main_window()
    s.require(hwnd, "the main window (class ZENTICK) appears")
    return proc, hwnd


@scenario()
def main_window_layout(s):
    """MAINDIALOG: 267 x 79 units, every control of its table with its kind and place."""
    proc, hwnd = open_main_window(s)
    window, controls = s.driver.controls(hwnd)
    s.require(window, "the driver reads the window's controls")
    s.check(window["client_du"] and near(window["client_du"][0], 267) and near(window["client_du"][1], 79),
            "client area is 267 x 79 dialog units", "got %s (base units %s)" % (window["client_du"], window["base"]))
    style = window["style"]
    for bit, name in ((WS_CAPTION, "WS_CAPTION"), (WS_SYSMENU, "WS_SYSMENU"), (WS_MINIMIZEBOX, "WS_MINIMIZEBOX"),
                      (DS_MODALFRAME, "DS_MODALFRAME")):
        s.check(style & bit == bit, "window style has %s" % name, "style 0x%08x" % style)
    s.check(window["title"].startswith("Zentick"), "title starts with Zentick", repr(window["title"]))

    s.check_equal(len(controls), len(LAYOUT), "number of controls")
    for want_id, kind, x, y, w, h in LAYOUT:
        if want_id is None:
            found = [c for c in controls if kind_of(c) == kind and c["id"] in NO_ID]
            label = "the %s without id" % kind
        else:
            found = [c for c in controls if c["id"] == want_id]
            label = "control %d" % want_id
        if not s.check(len(found) == 1, "%s exists once" % label, "found %d" % len(found)):
            continue
        c = found[0]
        s.check_equal(kind_of(c), kind, "%s is a %s" % (label, kind))
        du = c["du"]
        # A static icon takes the size of its image, so only its place is fixed.
        if kind == "icon":
            s.check(near(du[0], x) and near(du[1], y), "%s at %d,%d" % (label, x, y), "at %s" % du[:2])
        else:
            s.check(all(near(a, b) for a, b in zip(du, (x, y, w, h))), "%s at %d,%d size %d x %d" % (label, x, y, w, h),
                    "at %s (px %s)" % (du, c["px"]))
        s.check(c["visible"] == "1", "%s is visible" % label)
    s.screenshot("main_window")


@scenario()
def main_window_texts(s):
    """After the first timer the controls carry their captions and the computer's name."""
    proc, hwnd = open_main_window(s)
    texts = {}

    def captions_set():
        _, controls = s.driver.controls(hwnd)
        texts.clear()
        texts.update({c["id"]: c["text"] for c in controls})
        return all(texts.get(i) == t for i, t in CAPTIONS.items())

    wait_until(captions_set, 10, interval=0.5)
    for control_id, text in CAPTIONS.items():
        s.check_equal(texts.get(control_id), text, "control %d shows %r" % (control_id, text))
    s.check(texts.get(1031, "").strip() != "", "control 1031 shows the computer's name", repr(texts.get(1031)))


@scenario()
def escape_ends_program(s):
    """Escape in the main window ends the program, which saves its settings on the way out."""
    proc, hwnd = open_main_window(s)
    s.screenshot("escape_before", settle=1.5)  # past the first timer, so the program is fully up
    s.require(s.driver.key(hwnd, "escape"), "the driver presses Escape")
    try:
        proc.wait(timeout=10)
        ended = True
    except Exception:
        ended = False
    s.check(ended, "the program ends within 10 s of Escape")
    s.check(s.driver.wait_gone(hwnd, 2000), "the main window is gone")
    try:
        s.read_settings()
        s.check(True, "dSync.dat is written: 508 bytes, header SYNC1400")
    except (OSError, ValueError) as error:
        s.check(False, "dSync.dat is written: 508 bytes, header SYNC1400", error)
