"""The main window's remaining commands and roads: Help from the tray menu
opens the help page, Sync Now corrects, Options opens one sheet however
often it is pressed, Time Zone opens its dialog, the tray tip, a restarted
taskbar, and the end of the Windows session."""

import os
import shutil
import subprocess
import time

from e2elib import ROOT, fields, scenario
from sandbox import wait_until
from settings_file import Settings
from scenarios.sync_runs import CHECKED, CORRECTED, chronyd, sntp_settings, watch, write_servers, background_started
from scenarios.tray import WM_MOUSEMOVE, minimise, open_menu, tray_icons, tray_message, wait_hidden

STATUS, CHECK = 1000, 1
WM_QUERYENDSESSION, WM_ENDSESSION = 0x0011, 0x0016
TITLE = "Zentick 1.4"


def start(s, settings, *args, servers=None):
    s.write_settings(settings)
    if servers:
        write_servers(s, servers)
    proc = s.start_zentick(*args)
    hwnd = s.main_window(visible=not args)
    s.require(hwnd, "the main window (class ZENTICK) appears")
    s.require(background_started(s, hwnd), "the first timer has started the background work")
    return proc, hwnd


def ended(proc, timeout=10):
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def tray_tips(s):
    """The tips of the tray's icons."""
    return [fields(line)["text"] for line in s.driver.run("tray-tips").lines if line.startswith("tip ")]


def zentick_dialogs(s, pid):
    """Visible dialogs ("#32770") of the program's process."""
    return [w for w in s.driver.find_all("#32770", visible=True) if w.get("pid") == pid]


def zentick_pid(s):
    windows = s.driver.find_all("ZENTICK")
    return windows[0]["pid"] if windows else None


# --- Help, Sync Now, Options, Time Zone -----------------------------------------

@scenario()
def help_opens_read_me(s):
    """Help in the tray menu asks the shell to open ReadMe.htm of the program folder; the program carries on."""
    shutil.copy(os.path.join(ROOT, "resources", "ReadMe.htm"), s.path("ReadMe.htm"))
    # The shell's open verb for .htm files, pointed at the driver, which notes what it was given.
    for key, value in (("HKCR\\.htm", "htmlfile"),
                       ("HKCR\\htmlfile\\shell\\open\\command", 'C:\\zdriver\\zdriver.exe note-args "%1"')):
        s.require(s.wine(["reg", "add", key, "/ve", "/d", value, "/f"]).returncode == 0, "registry: %s" % key)
    noted = os.path.join(s.prefix, "drive_c", "zdriver", "noted.txt")
    proc, hwnd = start(s, Settings.defaults())
    items, r = open_menu(s, hwnd, "--choose=Help")
    s.require(r.ok, "Help is chosen in the tray menu", "\n".join(r.lines))
    s.check(wait_until(lambda: os.path.exists(noted), 15, interval=0.2), "the shell opened a file")
    text = open(noted, "rb").read().decode("latin-1") if os.path.exists(noted) else ""
    s.check("c:\\zentick\\readme.htm" in text.lower(), "the file is ReadMe.htm of the program folder", text)
    s.check(proc.poll() is None and s.driver.get_text(hwnd, CHECK) == "Check", "the program carries on")
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


@scenario()
def sync_now_corrects(s):
    """Sync Now in the tray menu of a window hidden in the tray corrects the clock against chronyd."""
    chronyd(s)
    proc, hwnd = start(s, sntp_settings(), servers=("127.0.0.1",))
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.check(wait_hidden(s, hwnd), "the window hides in the tray")
    items, r = open_menu(s, hwnd, "--choose=Sync Now")
    s.require(r.ok, "Sync Now is chosen in the tray menu", "\n".join(r.lines))
    # Hidden, the window is not refreshed; its status line still gets the result.
    s.check(wait_until(lambda: (s.driver.get_text(hwnd, STATUS) or "").startswith(CORRECTED), 15, interval=0.2),
            "the status line shows %r" % CORRECTED, s.driver.get_text(hwnd, STATUS))
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


@scenario()
def options_opens_one_sheet(s):
    """Options opens the sheet; pressed again while it is open, nothing more opens; after it closes it opens again."""
    proc, hwnd = start(s, Settings.defaults())
    pid = zentick_pid(s)
    s.require(s.driver.command(hwnd, 101), "the driver presses Options")
    sheet = s.driver.find_window("#32770", TITLE, 10000, visible=True)
    s.require(sheet, 'the Options sheet (a "#32770" titled %r) opens' % TITLE)
    s.driver.command(hwnd, 101)
    time.sleep(1.5)
    s.check_equal(len(zentick_dialogs(s, pid)), 1, "a second press opens no second sheet")
    s.driver.click(sheet, 2)  # Cancel
    s.check(s.driver.wait_gone(sheet, 5000), "Cancel closes the sheet")
    s.require(s.driver.command(hwnd, 101), "the driver presses Options again")
    sheet = s.driver.find_window("#32770", TITLE, 10000, visible=True)
    s.check(sheet, "the sheet opens again")
    if sheet:
        s.driver.click(sheet, 2)
        s.driver.wait_gone(sheet, 5000)
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


@scenario()
def time_zone_opens_dialog(s):
    """Time Zone opens its dialog, owned by the main window, which waits for it."""
    proc, hwnd = start(s, Settings.defaults())
    s.require(s.driver.command(hwnd, 1001), "the driver presses Time Zone")
    dialog = s.driver.find_window("#32770", "Time Zone", 10000, visible=True)
    s.require(dialog, 'a dialog titled "Time Zone" opens')
    s.check_equal(s.driver.window_state(hwnd).get("enabled"), 0, "the main window is disabled while it is open")
    s.driver.click(dialog, 1)  # OK
    s.check(s.driver.wait_gone(dialog, 5000), "OK closes it")
    s.check_equal(s.driver.window_state(hwnd).get("enabled"), 1, "the main window is enabled again")
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


# --- the tray icon's tip and a restarted taskbar ------------------------------------

def long_slot_strings(slot, text):
    """The default strings with slot's text replaced by text; as the text fills
    len/50 slots, the lines of the slots it covers are dropped."""
    with open(os.path.join(ROOT, "resources", "Strings.txt"), "rb") as source:
        lines = source.read().split(b"\r\n")
    texts = [i for i, line in enumerate(lines) if line and b"#" not in line]
    covered = -(-len(text) // 50)
    first = texts[slot]
    lines[first] = text.encode("latin-1")
    for index in reversed(texts[slot + 1:slot + covered]):
        del lines[index]
    return b"\r\n".join(lines)


@scenario(name="tray_tip_title", auto=False, server=False, expect=lambda t: t == TITLE)
@scenario(name="tray_tip_title_server_active", auto=False, server=True,
          expect=lambda t: t == TITLE + "\r\nServer Active (RFC-868, RFC-2030)")
@scenario(name="tray_tip_countdown_server_active", auto=True, server=True,
          expect=lambda t: t.startswith("29 Mns ") and
          t.endswith(" until AutoCheck\r\nServer Active (RFC-868, RFC-2030)"))
def tray_tip_case(s, auto, server, expect):
    """Hovering over the icon: the countdown (or the title) and, with the time server on, "Server Active" below
    with the protocols served."""
    settings = Settings.defaults()
    if auto:
        settings["autoCheckEnabled"] = 1
        settings["autoCheckEvery"] = 30
        settings["autoCheckUnit"] = 0
    settings["timeServerEnabled"] = 1 if server else 0
    proc, hwnd = start(s, settings)
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.require(wait_until(lambda: tray_icons(s) == 1, 5, interval=0.2), "the tray icon is shown")
    # Any mouse message over the icon (the pointer of the X server too) already
    # brings the tip up to date, so the first look may find either.
    first_tips = tray_tips(s)
    s.check(first_tips == [TITLE] or (len(first_tips) == 1 and expect(first_tips[0])),
            "the icon is added with the title as its tip", first_tips)
    s.require(tray_message(s, hwnd, WM_MOUSEMOVE), "the mouse moves over the icon")
    tips = []
    s.check(wait_until(lambda: tips.__setitem__(slice(None), tray_tips(s)) or (len(tips) == 1 and expect(tips[0])),
                       5, interval=0.2), "the tip is brought up to date", tips)
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


@scenario()
def tray_tip_cut_at_127(s):
    """A tip longer than 127 characters (a translated "Server Active" of 200) is cut to its first 127."""
    long_text = "Server Active, " + "".join("%03d-" % n for n in range(37))[:185]
    s.install({"Strings.txt": long_slot_strings(102, long_text)})
    settings = Settings.defaults()
    settings["timeServerEnabled"] = 1
    proc, hwnd = start(s, settings)
    s.require(minimise(s, hwnd), "the driver minimises the window")
    s.require(wait_until(lambda: tray_icons(s) == 1, 5, interval=0.2), "the tray icon is shown")
    tray_message(s, hwnd, WM_MOUSEMOVE)
    want = (TITLE + "\r\n" + long_text)[:127]
    tips = []
    s.check(wait_until(lambda: tips.__setitem__(slice(None), tray_tips(s)) or tips == [want], 5, interval=0.2),
            "the tip is the first 127 characters", tips)
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


@scenario()
def taskbar_restart_restores_icon(s):
    """"TaskbarCreated" re-adds the icon of a window in the tray, even after /s, and adds none to a shown window."""
    proc, hwnd = start(s, Settings.defaults(), "/s")
    s.check_equal(tray_icons(s), 0, "/s: no tray icon")
    s.require(s.driver.run("send", hwnd, "TaskbarCreated", 0, 0).ok, 'the driver sends "TaskbarCreated"')
    s.check(wait_until(lambda: tray_icons(s) == 1, 5, interval=0.2), "the icon is added")
    s.check_equal(tray_tips(s), [TITLE], "with the title as its tip")
    s.check(tray_message(s, hwnd, 0x0201), "a left click on the new icon")  # WM_LBUTTONDOWN
    s.check(wait_until(lambda: s.driver.window_state(hwnd).get("visible") == 1, 5, interval=0.2),
            "brings the window back")
    s.check(wait_until(lambda: tray_icons(s) == 0, 5, interval=0.2), "and removes the icon")
    s.driver.run("send", hwnd, "TaskbarCreated", 0, 0)
    time.sleep(1)
    s.check_equal(tray_icons(s), 0, "a shown window gets no icon from a restarted taskbar")
    s.driver.command(hwnd, 2)
    s.check(ended(proc), "Exit ends the program")


# --- the end of the Windows session ----------------------------------------------

@scenario()
def session_end(s):
    """The logon ends: the query is answered yes, no run starts from then on, and the end saves and quits."""
    settings = Settings.defaults()
    settings["syncTimeout"] = 31
    proc, hwnd = start(s, settings)
    r = s.driver.run("send", hwnd, WM_QUERYENDSESSION, 0, 0)
    s.check_equal(fields(r.first).get("result"), "1", "WM_QUERYENDSESSION is answered TRUE")
    texts, _ = watch(s, hwnd, STATUS, 1.5, click=CHECK)
    s.check(not any(t.startswith(("Initialising", "Aborting")) or t == "" for _, t in texts[1:]),
            "Check starts no run once the session is ending", [t for _, t in texts])
    s.check_equal(s.driver.get_text(hwnd, CHECK), "Check", "button 1 still reads Check")
    s.driver.run("send", hwnd, WM_ENDSESSION, 1, 0, "--post")
    s.check(ended(proc), "WM_ENDSESSION ends the program")
    try:
        saved = s.read_settings()
        s.check_equal(saved["syncTimeout"], 31, "the settings are saved on the way out")
    except (OSError, ValueError) as error:
        s.check(False, "dSync.dat is written", error)


@scenario()
def session_end_cancelled(s):
    """Another program cancels the end of the logon (WM_ENDSESSION with FALSE): Zentick stays and Check works; a later end (TRUE) ends it."""
    chronyd(s)
    proc, hwnd = start(s, sntp_settings(), servers=("127.0.0.1",))
    r = s.driver.run("send", hwnd, WM_QUERYENDSESSION, 0, 0)
    s.check_equal(fields(r.first).get("result"), "1", "WM_QUERYENDSESSION is answered TRUE")
    s.driver.run("send", hwnd, WM_ENDSESSION, 0, 0, "--post")
    s.check(not ended(proc, timeout=2), "a cancelled end of the logon does not end the program")
    s.check(s.driver.window_state(hwnd).get("visible") == 1, "the window is still there")
    texts, done = watch(s, hwnd, STATUS, 15, until=CHECKED, click=CHECK)
    s.check(done, "Check runs again and shows %r" % CHECKED, [t for _, t in texts])

    s.driver.run("send", hwnd, WM_QUERYENDSESSION, 0, 0)
    s.driver.run("send", hwnd, WM_ENDSESSION, 1, 0, "--post")
    s.check(ended(proc), "a logon that does end ends the program")
