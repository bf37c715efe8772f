"""Working every page of the Options sheet as a user does, for the Options
scenarios: the program started with chosen settings and files, pages read
whole, edits, lists, address fields and dates set, OK and Cancel, and the
probes of what the sheet set going (the Auto scheduler, the time server)."""

import ctypes
import os
import socket
import struct
import subprocess
import time

from e2elib import fields
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_sheet import IDCANCEL, IDOK, SHEET_TITLE, open_sheet, press, show_page

CB_SETCURSEL, CBN_SELCHANGE = 0x14E, 1
IPM_SETADDRESS = 0x465
BM_CLICK = 0xF5
WM_TRAY_NOTIFY, WM_RBUTTONDOWN = 1029, 0x0204
EXIT_COMMAND = 2
STATUS_LINE = 1000
RESET_AUTO_TIMERS = "Reset Auto Timers"
CONFIRM_MESSAGE = 1601
SECONDS_1900_TO_1970 = 2208988800


class Control(dict):
    """One control of a page as the driver read it."""

    @property
    def enabled(self):
        return self.get("enabled") == "1"

    @property
    def checked(self):
        return self.get("check") == "1"

    @property
    def selection(self):
        return int(self["sel"]) if "sel" in self else None

    @property
    def text(self):
        return self.get("text")


def read_dialog(s, hwnd, click=None, tips=False):
    """{id: Control} of every child of a dialog, read in one go; with click,
    that button is clicked first and the state read right after."""
    args = ["dialog-state", hwnd] + (["--click=%d" % click] if click is not None else []) + (
        ["--tips"] if tips else [])
    r = s.driver.run(*args)
    found = {}
    for line in r.lines:
        if line.startswith("control "):
            c = Control(fields(line))
            found.setdefault(int(c["id"]), c)
    return found


def time_server_answers(timeout=5):
    """The 4-byte RFC-868 answer of a server at 127.0.0.1:37, as seconds since
    1970; None when nobody answers."""
    try:
        with socket.create_connection(("127.0.0.1", 37), timeout=timeout) as conn:
            data = b""
            while len(data) < 4:
                chunk = conn.recv(4 - len(data))
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    return struct.unpack("!I", data)[0] - SECONDS_1900_TO_1970 if len(data) == 4 else None


def park_pointer(display):
    """Puts the X pointer in the screen's top left corner, where no window of
    the program comes: a pointer resting on a control pops up its tooltip
    over the page in a screenshot. (An X server starts with it in the middle.)"""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if connection:
        x11.XWarpPointer(connection, 0, x11.XDefaultRootWindow(connection), 0, 0, 0, 0, 0, 0)
        x11.XCloseDisplay(connection)  # flushes the request


class Options:
    """Zentick with its main window, and its Options sheet once opened."""

    def __init__(self, s, settings=None, files=None):
        self.s = s
        park_pointer(s.display)
        s.install(files or {})
        s.write_settings(settings or Settings.defaults())
        self.proc = s.start_zentick()
        self.main = s.main_window()
        s.require(self.main, "the main window appears")
        # The first timer starts the status thread, arms the scheduler and makes the
        # tooltips; its end shows "Ready" in the status line.
        s.require(wait_until(lambda: self.status_line().startswith("Ready"), 20, interval=0.2),
                  "the status line shows Ready", self.status_line())
        self.sheet = None
        self.pages = {}

    # -- the sheet --
    def open(self):
        self.sheet = open_sheet(self.s, self.main)
        self.s.require(self.sheet, "the Options sheet opens")
        self.pages = {}
        return self.sheet

    def page(self, index):
        """Shows the page (as a click on its tab) and returns its window."""
        hwnd = show_page(self.s, self.sheet, index)
        self.s.require(hwnd, "page %d is shown" % index)
        self.pages[index] = hwnd
        return hwnd

    def close(self, button):
        """OK or Cancel; returns once the program has saved its settings, as it
        does after either (a new file moved over the old one)."""
        path = self.s.path("dSync.dat")
        before = os.stat(path).st_mtime_ns if os.path.exists(path) else None
        press(self.s, self.sheet, button)
        name = "OK" if button == IDOK else "Cancel"
        self.s.require(self.s.driver.wait_gone(self.sheet, 10000), "the sheet closes with %s" % name)
        self.s.require(wait_until(lambda: os.path.exists(path) and os.stat(path).st_mtime_ns != before, 10,
                                  interval=0.1), "the settings are saved after %s" % name)
        self.sheet = None

    def ok(self):
        self.close(IDOK)

    def cancel(self):
        self.close(IDCANCEL)

    def sheets(self):
        """Every visible sheet of that title (the confirmation box has the same title: told apart by its message)."""
        return [w["hwnd"] for w in self.s.driver.find_all("#32770", SHEET_TITLE, visible=True)]

    # -- controls of a page (the page must be the one shown) --
    def state(self, index, click=None, tips=False):
        return read_dialog(self.s, self.pages[index], click, tips)

    def control(self, index, control_id):
        return self.state(index)[control_id]

    def click(self, index, control_id):
        return self.s.driver.click(self.pages[index], control_id)

    def post_click(self, index, control_id):
        """A click whose handling blocks (it opens a modal box): posted, not sent."""
        hwnd = self.control(index, control_id)["hwnd"]
        return self.s.driver.run("send", hwnd, BM_CLICK, 0, 0, "--post").ok

    def type(self, index, control_id, text):
        return self.s.driver.set_text(self.pages[index], control_id, text)

    def paste(self, index, control_id, text):
        r = self.s.driver.run("paste", self.pages[index], control_id, text)
        return fields(r.first).get("text") if r.ok else None

    def select(self, index, control_id, position):
        """Picks an item of a drop-down list: the selection, then the list's notification to the page."""
        hwnd = self.control(index, control_id)["hwnd"]
        return (self.s.driver.run("send", hwnd, CB_SETCURSEL, position, 0).ok and
                self.s.driver.command(self.pages[index], control_id, CBN_SELCHANGE))

    def address(self, index, control_id, dotted):
        """Types an address into an address field, its four numbers at once."""
        a, b, c, d = (int(n) for n in dotted.split("."))
        hwnd = self.control(index, control_id)["hwnd"]
        return self.s.driver.run("send", hwnd, IPM_SETADDRESS, 0, a << 24 | b << 16 | c << 8 | d).ok

    def set_date(self, index, control_id, date, clock="00:00:00"):
        return self.s.driver.run("set-date", self.pages[index], control_id, date, clock).ok

    # -- the program around the sheet --
    def status_line(self):
        return self.s.driver.get_text(self.main, STATUS_LINE) or ""

    def menu_items(self):
        """The texts of the tray menu, opened with the icon's right click, read
        and closed with Escape by one driver command."""
        r = self.s.driver.run("menu-items", self.main, WM_TRAY_NOTIFY, 0, WM_RBUTTONDOWN)
        if not r.ok:
            return None
        items = [fields(line)["text"] for line in r.lines if line.startswith("item ")]
        self.s.log("  menu items: %s" % items)
        return items

    def scheduler_armed(self):
        """The tray menu offers "Reset Auto Timers" exactly while the Auto scheduler is armed."""
        items = self.menu_items()
        return None if items is None else RESET_AUTO_TIMERS in items

    def confirm_box(self, timeout=10):
        """The confirmation box: (hwnd, {id: Control}) once it shows, else (None, {})."""
        found = {}

        def shown():
            for hwnd in self.sheets():
                controls = read_dialog(self.s, hwnd)
                if CONFIRM_MESSAGE in controls:
                    found["box"] = (hwnd, controls)
                    return True
            return False

        wait_until(shown, timeout, interval=0.2)
        return found.get("box", (None, {}))

    def exit(self):
        """The Exit command; the program saves its settings and ends."""
        self.s.driver.command(self.main, EXIT_COMMAND)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.s.check(False, "Zentick ends on Exit")
            return False
        return True

    def saved(self):
        try:
            return self.s.read_settings()
        except (OSError, ValueError) as error:
            self.s.require(False, "dSync.dat is written", error)
