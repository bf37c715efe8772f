"""The main window's tray side as a user meets it: minimising into the
notification area, the icon's left click that brings the window back, a close
that only hides, the icon's menu with and without the Auto timers, Exit and
Escape, and the silent start that shows no icon."""

import subprocess
import time

from e2elib import fields, scenario
from sandbox import wait_until
from settings_file import Settings

WM_SYSCOMMAND, SC_MINIMIZE = 0x0112, 0xF020
WM_TRAY_NOTIFY, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MOUSEMOVE = 1029, 0x0201, 0x0204, 0x0200
LOCAL_CLOCK = 1029

MENU_WITHOUT_AUTO = [(6, "Help"), (0, ""), (2100, "History"), (3, "Sync Now"), (2, "Exit")]
MENU_WITH_AUTO = [(6, "Help"), (0, ""), (1009, "Reset Auto Timers"), (2100, "History"), (3, "Sync Now"), (2, "Exit")]


# --- what the driver tells -------------------------------------------------

def tray_icons(s):
    """How many icons the notification area shows."""
    r = s.driver.run("tray-icons")
    for line in r.lines:
        if line.startswith("icons="):
            return int(line.split("=", 1)[1])
    return None


def point_at_icon(s):
    """Puts the mouse pointer on the first visible tray icon, where a user's click would be."""
    for line in s.driver.run("tray-icons").lines:
        f = fields(line)
        if line.startswith("icon ") and f.get("visible") == "1":
            x, y, w, h = (int(v) for v in f["rect"].split(","))
            return s.driver.run("cursor", x + w // 2, y + h // 2).ok
    return False


def tray_message(s, hwnd, mouse):
    """The tray icon's notification with a mouse message, as the shell sends it."""
    return s.driver.run("send", hwnd, WM_TRAY_NOTIFY, 0, mouse).ok


def minimise(s, hwnd):
    """The title bar's minimise button."""
    return s.driver.run("send", hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0, "--post").ok


def open_menu(s, hwnd, *flags):
    """Right click on the icon; returns (items as (id, text), driver result) of the menu that opens."""
    s.require(tray_message(s, hwnd, WM_RBUTTONDOWN), "the driver sends the icon's right click")
    r = s.driver.run("menu", 10000, *flags)
    items = []
    for line in r.lines:
        if line.startswith("item "):
            f = fields(line)
            items.append((0, "") if f["separator"] == "1" else (int(f["id"]), f["text"]))
    return items, r


def close_menu(s):
    return s.driver.run("menu", 2000, "--close").ok


def clock_ticks(s, hwnd, seconds, changes=1):
    """Whether the local clock display changes (at least that often) within seconds."""
    r = s.driver.run("watch", hwnd, LOCAL_CLOCK, int(seconds * 1000), timeout=seconds + 30)
    return len([line for line in r.lines if line.startswith("text ")]) >= 1 + changes


def wait_hidden(s, hwnd, timeout=5):
    return wait_until(lambda: s.driver.window_state(hwnd).get("visible") == 0, timeout, interval=0.2)


def ended(proc, timeout):
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def start(s, settings, *args):
    s.write_settings(settings)
    proc = s.start_zentick(*args)
    hwnd = s.main_window(visible=not args)
    s.require(hwnd, "the main window (class ZENTICK) appears")
    # The title names the time zone once the first timer has started the background work.
    s.require(wait_until(lambda: (s.driver.get_text(hwnd) or "").startswith("Zentick 1.4"), 10, interval=0.2),
              "the first timer has started the background work")
    return proc, hwnd


# --- scenarios -------------------------------------------------------------

@scenario()
def minimise_to_tray_and_back(s):
    """Minimised with Tray on, the window hides behind an icon; a left click on the icon brings it back."""
    proc, hwnd = start(s, Settings.defaults())
    s.check_equal(tray_icons(s), 0, "no tray icon while the window is shown")
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.check(wait_hidden(s, hwnd), "the minimised window is hidden, not on the taskbar")
    s.check(wait_until(lambda: tray_icons(s) == 1, 5, interval=0.2), "the tray icon is shown")
    s.check(not clock_ticks(s, hwnd, 1.5), "hidden, the clocks are left alone (30 s passes)")

    s.check(tray_message(s, hwnd, WM_MOUSEMOVE), "the icon takes a mouse move (its tip is refreshed)")
    s.check_equal(s.driver.window_state(hwnd).get("visible"), 0, "a mouse move leaves the window hidden")
    s.require(tray_message(s, hwnd, WM_LBUTTONDOWN), "the driver sends the icon's left click")
    state = s.driver.window_state(hwnd)
    s.check_equal((state.get("visible"), state.get("iconic")), (1, 0), "the click restores the window (visible, not iconic)")
    s.check(wait_until(lambda: tray_icons(s) == 0, 5, interval=0.2), "the click removes the tray icon")
    s.check(clock_ticks(s, hwnd, 2), "shown again, the local clock ticks")
    s.driver.command(hwnd, 2)
    s.check(ended(proc, 10), "Exit ends the program")


@scenario()
def minimise_without_tray(s):
    """Minimised with Tray off, the window goes to the taskbar: iconic, still visible, no icon."""
    settings = Settings.defaults()
    settings["useTray"] = 0
    proc, hwnd = start(s, settings)
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.check(wait_until(lambda: s.driver.window_state(hwnd).get("iconic") == 1, 5, interval=0.2),
            "the window is minimised")
    s.check_equal(s.driver.window_state(hwnd).get("visible"), 1, "a minimised window stays visible on the taskbar")
    s.check_equal(tray_icons(s), 0, "no tray icon")
    s.driver.run("send", hwnd, WM_SYSCOMMAND, 0xF120, 0, "--post")  # SC_RESTORE
    s.check(wait_until(lambda: s.driver.window_state(hwnd).get("iconic") == 0, 5, interval=0.2),
            "the window is restored")
    s.check(clock_ticks(s, hwnd, 2), "restored, the local clock ticks")
    s.driver.command(hwnd, 2)
    s.check(ended(proc, 10), "Exit ends the program")


@scenario(timeout=120)
def close_with_resident_only_hides(s):
    """Tray and Resident on: closing only hides; the icon brings the window back with its clocks ticking; Exit in the menu ends it."""
    settings = Settings.defaults()
    settings["resident"] = 1
    proc, hwnd = start(s, settings)
    s.require(s.driver.close(hwnd), "the driver closes the window (title bar)")
    s.check(wait_hidden(s, hwnd), "the window hides")
    s.check(wait_until(lambda: tray_icons(s) == 1, 5, interval=0.2), "the tray icon is shown")
    time.sleep(2)
    s.check(proc.poll() is None, "the program goes on running")
    s.check_equal(s.driver.window_state(hwnd).get("exists"), 1, "the window still exists")

    s.require(tray_message(s, hwnd, WM_LBUTTONDOWN), "the driver sends the icon's left click")
    s.check_equal(s.driver.window_state(hwnd).get("visible"), 1, "the click shows the window again")
    # Hidden by closing, the window comes back without a size change: the
    # click itself gives the status thread its half-second passes back.
    # The click's own wake gives one pass; the clock must go on ticking after it.
    s.check(clock_ticks(s, hwnd, 3.2, changes=2), "the local clock keeps ticking after the click, not every 30 s")

    s.require(s.driver.close(hwnd), "the driver closes the window again")
    s.check(wait_hidden(s, hwnd), "the window hides again")
    items, r = open_menu(s, hwnd, "--choose=Exit")
    s.check(r.ok, "the menu's Exit is chosen", "\n".join(r.lines))
    s.check(ended(proc, 10), "Exit in the tray menu ends the program")
    s.check(wait_until(lambda: tray_icons(s) == 0, 5, interval=0.2), "the tray icon is gone")


@scenario()
def close_minimised_ends_at_once(s):
    """Closed while minimised (the status thread waits 30 s between passes), the program still ends at once."""
    settings = Settings.defaults()
    settings["useTray"] = 0
    proc, hwnd = start(s, settings)
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.require(wait_until(lambda: s.driver.window_state(hwnd).get("iconic") == 1, 5, interval=0.2),
              "the window is minimised")
    time.sleep(1)  # the status thread is in its 30 s wait
    s.require(s.driver.close(hwnd), "the driver closes the window (taskbar)")
    s.check(ended(proc, 10), "the program ends within 10 s, not after the 30 s wait")


@scenario()
def close_without_resident_ends(s):
    """Tray on, Resident off: closing ends the program through the status thread, icon-free."""
    proc, hwnd = start(s, Settings.defaults())
    s.require(s.driver.close(hwnd), "the driver closes the window (title bar)")
    s.check(ended(proc, 10), "the program ends")
    s.check(s.driver.wait_gone(hwnd, 2000), "the window is gone")
    s.check_equal(tray_icons(s), 0, "no tray icon is left behind")


@scenario(name="tray_menu_without_auto", auto=False)
@scenario(name="tray_menu_with_auto", auto=True)
def tray_menu_case(s, auto):
    """The tray menu: Help, a separator, "Reset Auto Timers" only while AutoCheck is scheduled, History, Sync Now, Exit."""
    settings = Settings.defaults()
    if auto:
        settings["autoCheckEnabled"] = 1
        settings["autoCheckEvery"] = 30
        settings["autoCheckUnit"] = 0
    proc, hwnd = start(s, settings)
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.check(wait_hidden(s, hwnd), "the window hides in the tray")
    s.check(wait_until(lambda: point_at_icon(s), 5, interval=0.2), "the mouse points at the tray icon")
    items, r = open_menu(s, hwnd)
    s.require(r.ok, "the driver reads the popup menu", "\n".join(r.lines))
    s.check_equal(items, MENU_WITH_AUTO if auto else MENU_WITHOUT_AUTO, "the menu's items (id, text)")
    s.screenshot("tray_menu" + ("_auto" if auto else ""), settle=0.5)
    s.check(close_menu(s), "Escape closes the menu")
    s.check(proc.poll() is None, "closing the menu leaves the program running")
    items, r = open_menu(s, hwnd)
    s.check_equal(len(items), len(MENU_WITH_AUTO if auto else MENU_WITHOUT_AUTO), "the menu opens again alike")
    close_menu(s)
    s.driver.command(hwnd, 2)
    s.check(ended(proc, 10), "Exit ends the program")


@scenario(timeout=120)
def tray_menu_resets_auto_timers(s):
    """"Reset Auto Timers" from the tray menu starts the AutoCheck period again from now."""
    settings = Settings.defaults()
    settings["autoCheckEnabled"] = 1
    settings["autoCheckEvery"] = 1
    settings["autoCheckUnit"] = 0
    proc, hwnd = start(s, settings)
    # The countdown takes the status line once "Ready" has had its 20 passes.
    s.require(wait_until(lambda: "until AutoCheck" in (s.driver.get_text(hwnd, 1000) or ""), 20, interval=0.5),
              "the status line shows the AutoCheck countdown")
    time.sleep(8)
    before = seconds_left(s.driver.get_text(hwnd, 1000))
    items, r = open_menu(s, hwnd, "--choose=Reset Auto Timers")
    s.require(r.ok, "the menu's Reset Auto Timers is chosen", "\n".join(r.lines))
    time.sleep(0.8)
    after = seconds_left(s.driver.get_text(hwnd, 1000))
    s.check(before is not None and before <= 52, "before the reset the countdown has run down", before)
    s.check(after is not None and after >= 57, "after the reset it counts from a full minute again", after)
    s.driver.command(hwnd, 2)
    s.check(ended(proc, 10), "Exit ends the program")


def seconds_left(text):
    """Seconds of a countdown text such as "47 Scs until AutoCheck" or "1 Mns until AutoCheck"."""
    if not text or "until" not in text:
        return None
    words = text.split()
    total = 0
    for number, unit in zip(words, words[1:]):
        if number.isdigit():
            total += int(number) * {"Mns": 60, "Scs": 1, "Hrs": 3600, "Dys": 86400}.get(unit, 0)
    return total


@scenario()
def silent_start_no_tray_icon(s):
    """/s with Tray on: the window starts hidden and no icon appears, not even later."""
    proc, hwnd = start(s, Settings.defaults(), "/s")
    s.check_equal(s.driver.window_state(hwnd).get("visible"), 0, "the main window is hidden")
    time.sleep(1)
    s.check_equal(tray_icons(s), 0, "no tray icon")
    s.driver.command(hwnd, 2)
    s.check(ended(proc, 10), "Exit ends the program")


@scenario()
def escape_saves_settings(s):
    """Escape ends the program at once; dSync.dat then holds the settings it ran with."""
    settings = Settings.defaults()
    for name, value in {"syncTimeout": 23, "protocol": 1, "serverSource": 2, "manualB": "127.0.0.9",
                        "onTop": 1, "autoCheckEvery": 7, "logOldTime": 1}.items():
        settings[name] = value
    proc, hwnd = start(s, settings)
    s.check_equal(s.driver.window_state(hwnd).get("topmost"), 1, "onTop makes the window topmost")
    s.require(s.driver.key(hwnd, "escape"), "the driver presses Escape")
    s.check(ended(proc, 10), "the program ends within 10 s of Escape")
    try:
        saved = s.read_settings()
    except (OSError, ValueError) as error:
        s.require(False, "dSync.dat is written", error)
    for name in ("syncTimeout", "protocol", "serverSource", "manualB", "onTop", "autoCheckEvery", "logOldTime",
                 "useTray", "resident"):
        s.check_equal(saved[name], settings[name], "dSync.dat keeps %s" % name)
