"""What the user chose or wrote stays, and what the main window shows is
true: an instance started while the first saves at its exit runs with that
save; a save meeting another program's hold on dSync.dat waits for it; a
server list held by another program for a moment is still the list;
with DefSet.txt and a read-only program folder the default list is made in
the data folder; the scan keeps the sheet's commits that equal its loans;
the server clock runs on after a failed query and never shows a time that
was never read."""

import os
import re
import socket
import subprocess
import time

from e2elib import DRIVER_FOLDER, scenario
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_driving import read_dialog
from scenarios._options_sheet import IDOK, SERVERS_PAGE, current_page, open_sheet, press, show_page
from scenarios.data_files import app_data_folder, read, resource
from scenarios.faults import make_immutable
from scenarios.scan_window import PROTOCOL_LIST, SCAN_BUTTON, SERVER_LIST, SilentServer, select
from scenarios.scan_window import SILENT as SCAN_SILENT
from scenarios.sync_runs import (CHECK, CHECKED, CORRECT, GOOD, LOCAL_CLOCK, SERVER_CLOCK, STATUS, background_started,
                                 chronyd, exit_program, texts_of, watch, write_servers)
from scenarios.time_zone import LOCK, OK as TZ_OK, is_checked, open_dialog, texts_of as dialog_controls
from scenarios.window_commands import ended

EXIT_COMMAND = 2
USE_LIST = 1035
EDIT_LIST, REFRESH_LIST = 1022, 1027
NOT_CHECKED = "Not Checked Yet"


def chosen(**values):
    """Defaults with the given values."""
    settings = Settings.defaults()
    for name, value in values.items():
        settings[name] = value
    return settings


def started(s, *args):
    proc = s.start_zentick(*args)
    main = s.main_window()
    s.require(main and background_started(s, main), "the main window appears and its first timer runs")
    return proc, main


def note_shell_opens(s):
    """The shell's open verb for .txt files, pointed at the driver, which
    notes the file it was given; returns where that note appears."""
    for key, value in (("HKCR\\.txt", "txtfile"),
                       ("HKCR\\txtfile\\shell\\open\\command", 'C:\\zdriver\\zdriver.exe note-args "%1"')):
        s.require(s.wine(["reg", "add", key, "/ve", "/d", value, "/f"]).returncode == 0, "registry: %s" % key)
    return os.path.join(s.prefix, "drive_c", "zdriver", "noted.txt")


# --- a relaunch while the first instance saves at its exit --------------------------------

@scenario(timeout=120)
def relaunch_runs_with_the_closing_save(s):
    """The first instance has the time-zone lock ticked in memory (saved only at exit); a second one starts,
    then the first gets Exit: the second, once it owns the program, runs with the lock the first saved and
    leaves it in dSync.dat at its own exit."""
    s.write_settings(Settings.defaults())
    first, main = started(s)
    dialog = open_dialog(s, main)
    s.require(s.driver.click(dialog, LOCK) and s.driver.click(dialog, TZ_OK), "the lock is ticked and OK pressed")
    s.require(s.driver.wait_gone(dialog, 5000), "the dialog closes")
    s.check_equal(s.read_settings()["lockTimeZone"], 0, "the file does not have the lock yet")

    second = s.start_zentick()
    time.sleep(2.0)  # well into the second one's start, before the first saves
    s.driver.command(main, EXIT_COMMAND)
    s.require(ended(first), "the first instance saves and ends on Exit")
    s.check_equal(s.read_settings()["lockTimeZone"], 1, "the first instance saved the lock at its exit")

    main2 = s.main_window(timeout_ms=20000)
    s.require(main2 and main2 != main and background_started(s, main2), "the second instance takes over")
    dialog = open_dialog(s, main2)
    _, hwnds = dialog_controls(s, dialog)
    s.check_equal(is_checked(s, hwnds.get(LOCK)), 1, "the second instance shows the lock the first saved")
    s.driver.click(dialog, TZ_OK)
    s.driver.wait_gone(dialog, 5000)
    s.driver.command(main2, EXIT_COMMAND)
    s.require(ended(second), "the second instance ends on Exit")
    s.check_equal(s.read_settings()["lockTimeZone"], 1, "and leaves it in dSync.dat")


def hold_file(s, name, ms):
    """zdriver's hold-file: another Windows program that opens the program
    folder's file without sharing and lets it go after ms; returns once it
    holds the file."""
    out = os.path.join(s.artifacts, "hold-%s.out" % name)
    with open(out, "wb") as sink:
        holder = s.processes.start(["wine", "C:\\%s\\zdriver.exe" % DRIVER_FOLDER, "hold-file",
                                    s.program_win + name, str(ms)], env=s.env(), cwd=s.program_dir,
                                   stdout=sink, stderr=subprocess.DEVNULL)
    s.require(wait_until(lambda: b"holding" in (read(out) or b""), 20), "another program holds %s" % name)
    return holder


@scenario(timeout=90)
def exit_save_waits_for_a_held_file(s):
    """dSync.dat held open without sharing by another program for 1.5 s as the program saves at its exit:
    the save waits and the lock ticked before Exit is in the file."""
    s.write_settings(Settings.defaults())
    proc, main = started(s)
    dialog = open_dialog(s, main)
    s.require(s.driver.click(dialog, LOCK) and s.driver.click(dialog, TZ_OK), "the lock is ticked and OK pressed")
    s.require(s.driver.wait_gone(dialog, 5000), "the dialog closes")
    hold_file(s, "dSync.dat", 1500)
    s.driver.command(main, EXIT_COMMAND)
    s.require(ended(proc), "the program saves and ends on Exit")
    s.check_equal(s.read_settings()["lockTimeZone"], 1, "the lock is in dSync.dat")
    s.check(not os.path.exists(s.path("dSync.tmp")), "no temporary file is left")


# --- a server list held open by another program for a moment ------------------------------

@scenario(timeout=120)
def server_list_held_during_refresh(s):
    """ServFile.txt held open without sharing by another Windows program for 1.5 s while Refresh reads it:
    Refresh waits and shows the list, and the next Check asks the list's server, not Manual A."""
    chronyd(s)
    # Manual A has nobody there: a run that fell back to it would fail.
    s.write_settings(chosen(protocol=1, manualA="127.0.0.9"))
    write_servers(s, [GOOD])
    proc, main = started(s)
    sheet = open_sheet(s, main)
    s.require(sheet and current_page(s, sheet), "the Options sheet opens on the Servers page")
    page = current_page(s, sheet)
    holder = hold_file(s, "ServFile.txt", 1500)
    controls = read_dialog(s, page, click=REFRESH_LIST)
    s.check(holder.poll() is None or holder.returncode == 0, "the hold lasted into the Refresh")
    s.check_equal(controls[SERVER_LIST].get("count"), "1", "Refresh shows the list's entry")
    press(s, sheet, IDOK)
    s.require(s.driver.wait_gone(sheet, 5000), "OK closes the sheet")
    texts, done = watch(s, main, STATUS, 20, until=CHECKED, click=CHECK)
    s.check(done, "the Check asks the list's server and succeeds", texts_of(texts))
    s.check(not any("127.0.0.9" in t for t in texts_of(texts)), "Manual A is not used", texts_of(texts))
    exit_program(s, main, proc)
    s.check_equal(s.read_settings()["serverSource"], 0, "the list stays the source in dSync.dat")


@scenario(timeout=120)
def server_list_held_at_a_check(s):
    """ServFile.txt (three entries, all chronyd) held open without sharing by another Windows program for
    5 s when Check is pressed: the window answers the click at once, the steps that cannot read the list
    fail while the round goes on, and the Check ends with the list's server, within seconds of the hold."""
    chronyd(s)
    s.write_settings(chosen(protocol=1, syncTimeout=5))
    write_servers(s, [GOOD, GOOD, GOOD])
    proc, main = started(s)
    hold_file(s, "ServFile.txt", 5000)
    began = time.monotonic()
    r = s.driver.run("click", main, CHECK)
    s.log("  the click was answered after %.2f s" % (time.monotonic() - began))
    s.check_equal(r.first, "clicked", "the window answers the click while the list is held")
    texts, done = watch(s, main, STATUS, 20, until=CHECKED)
    s.check(done, "the Check ends with a result once the list can be read", texts_of(texts))
    s.check("Unable to sync from" in texts_of(texts),
            "a step that could not read the list failed without naming a server", texts_of(texts))
    s.check_equal(s.driver.get_text(main, 1032), GOOD, "the server named above the server clock is the list's")
    exit_program(s, main, proc)


# --- DefSet.txt with a read-only program folder ----------------------------------------------

@scenario(timeout=120)
def defset_read_only_program_folder(s):
    """DefSet.txt beside the program, the program folder read-only, no ServFile.txt anywhere: the default
    list appears in AppData\\Marrowby\\Zentick, a list run asks its first entry, Edit List opens that file."""
    s.install({"DefSet.txt": b""})
    app_data = app_data_folder(s)
    os.makedirs(app_data, exist_ok=True)
    # One query (the first entry, no rotation) with a short time-out.
    settings = chosen(defaultServerOnly=1, syncTimeout=5)
    s.write_settings(settings, folder=app_data)
    locked = [s.program_dir]
    s.require(make_immutable(s, locked, True), "the program folder is made read-only")
    s.cleanups.append(lambda: make_immutable(s, locked, False))
    noted = note_shell_opens(s)
    try:
        proc, main = started(s)
        s.check(read(os.path.join(app_data, "ServFile.txt")) == resource("ServFile.txt"),
                "the default ServFile.txt is in the data folder, byte for byte")
        first_entry = resource("ServFile.txt").split(b"\r\n")[1].decode()
        texts, done = watch(s, main, STATUS, 30, until="Unable to sync from", click=CHECK)
        s.check(any(t == "Waiting for reply from " + first_entry or t == "Unable to sync from" + first_entry
                    for t in texts_of(texts)), "the Check asks the list's first entry, %s" % first_entry,
                texts_of(texts))
        s.check(not any(settings["manualA"] in t for t in texts_of(texts)), "not Manual A", texts_of(texts))
        sheet = open_sheet(s, main)
        s.require(sheet, "the Options sheet opens")
        page = show_page(s, sheet, SERVERS_PAGE)
        s.check(read_dialog(s, page)[USE_LIST].checked, "the Servers page shows the list as the source")
        s.driver.click(page, EDIT_LIST)
        s.check(wait_until(lambda: os.path.exists(noted), 15, interval=0.2), "Edit List asks the shell to open a file")
        text = (read(noted) or b"").decode("latin-1").lower()
        s.check("appdata\\roaming\\marrowby\\zentick\\servfile.txt" in text, "the list in the data folder", text)
        press(s, sheet, IDOK)
        s.driver.wait_gone(sheet, 5000)
        exit_program(s, main, proc)
    finally:
        make_immutable(s, locked, False)
    s.check_equal(s.read_settings(app_data)["serverSource"], 0, "the saved source is still the list")
    s.check_equal(sorted(os.listdir(s.program_dir)), ["DefSet.txt", "Zentick.exe"],
                  "nothing was written into the program folder")


# --- the scan and commits equal to its loans --------------------------------------------------

def committed(s):
    saved = s.read_settings()
    return saved["protocol"], saved["serverIndex"], saved["serverSource"]


@scenario(timeout=150)
def scan_keeps_commits_equal_to_its_loans(s):
    """While the scan measures entry 1 by RFC-2030, the user picks RFC-2030, entry 1 and (from Manual A) the
    list, exactly what the scan lent, and presses OK: all three stay, after the scan window goes and in
    dSync.dat."""
    settings = chosen(serverSource=1, protocol=2, serverIndex=1, syncTimeout=5)
    s.write_settings(settings)
    write_servers(s, [SCAN_SILENT, SCAN_SILENT])
    with SilentServer() as silent:
        proc, main = started(s)
        sheet = open_sheet(s, main)
        page = current_page(s, sheet) if sheet else None
        s.require(page, "the Options sheet opens on the Servers page")
        s.driver.click(page, SCAN_BUTTON)
        scan = s.driver.find_window("SyncScan", "*", 10000, visible=True)
        s.require(scan, "the Scan button opens the scan window")
        # Entry 1 by RFC-868 is given up after 6 ticks; then its RFC-2030 measurement waits 6 more.
        s.require(wait_until(lambda: silent.datagrams, 20), "the scan measures entry 1 by RFC-2030")
        s.driver.click(page, USE_LIST)
        s.check(select(s, page, PROTOCOL_LIST, 1) and select(s, page, SERVER_LIST, 0),
                "the driver picks RFC-2030 and entry 1")
        s.check(len(silent.connected) == 1, "still while the scan measures entry 1")
        press(s, sheet, IDOK)
        s.require(s.driver.wait_gone(sheet, 5000), "OK closes the sheet")
        s.check(s.driver.wait_gone(scan, 5000), "the scan window goes with it")
        wanted = (1, 0, 0)
        s.check(wait_until(lambda: committed(s) == wanted, 5), "RFC-2030, entry 1 and the list, as committed, "
                "in dSync.dat once the sheet has saved", str(committed(s)))
        exit_program(s, main, proc)
    s.check_equal(committed(s), (1, 0, 0), "and still so after the exit")


# --- the server clock ---------------------------------------------------------------------------

def seconds_of_day(text):
    """The time of a clock control's text ("h:mm:ss AM" then the date) in seconds, or None."""
    m = re.match(r"\s*(\d+):(\d\d):(\d\d)\s*([AP]M)?", text or "")
    if not m:
        return None
    hour, minute, second = int(m.group(1)), int(m.group(2)), int(m.group(3))
    if m.group(4):
        hour = hour % 12 + (12 if m.group(4) == "PM" else 0)
    return hour * 3600 + minute * 60 + second


def clocks(s, main):
    """The local and the server clock's texts, read together: both change in
    the same pass of the status thread."""
    _, controls = s.driver.controls(main)
    texts = {c["id"]: c["text"] for c in controls}
    return texts.get(LOCAL_CLOCK), texts.get(SERVER_CLOCK)


@scenario(timeout=120)
def server_clock_runs_after_a_failed_check(s):
    """A good Check against chronyd, then a Check against a silent server (Manual A, time-out 5 s): the
    server clock keeps running and stays within a second of the local clock."""
    settings = chosen(protocol=1, serverSource=1, manualA=GOOD, syncTimeout=5)
    s.write_settings(settings)
    server = chronyd(s)
    proc, main = started(s)
    texts, done = watch(s, main, STATUS, 15, until=CHECKED, click=CHECK)
    s.require(done, "the first Check succeeds", texts_of(texts))
    server.stop()
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind((GOOD, 123))  # takes the requests, never answers
    try:
        texts, done = watch(s, main, STATUS, 30, until="Unable to sync from", click=CHECK)
        s.require(done, "the second Check fails on the silent server", texts_of(texts))
        seen = []
        for _ in range(4):
            local, shown = clocks(s, main)
            seen.append((local, shown))
            time.sleep(0.8)
        s.log("  clocks: %r" % seen)
        shown_times = [seconds_of_day(shown) for _, shown in seen]
        s.check(len(set(shown_times)) >= 3, "the server clock keeps running", seen)
        gaps = [(seconds_of_day(local) - seconds_of_day(shown)) % 86400 for local, shown in seen
                if seconds_of_day(local) is not None and seconds_of_day(shown) is not None]
        # The reading has whole seconds and may lag the server by up to a
        # second, so the shown seconds may differ by one more.
        s.check(len(gaps) == len(seen) and all(g <= 2 or g >= 86399 for g in gaps),
                "and stays within a second of the local clock", gaps)
        exit_program(s, main, proc)
    finally:
        silent.close()


@scenario(timeout=150)
def both_clocks_tick_together_while_idle(s):
    """After a Check, once the result and "Ready" have had their time and only the clocks are left to show:
    each clock shows every second, none skipped, and the two change together (the same difference in every
    look, two texts read in one call)."""
    s.write_settings(chosen(protocol=1, serverSource=1, manualA=GOOD))
    chronyd(s)
    proc, main = started(s)
    texts, done = watch(s, main, STATUS, 15, until=CHECKED, click=CHECK)
    s.require(done, "the Check succeeds", texts_of(texts))
    s.require(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith("Ready"), 40, interval=0.5),
              "the status line reads Ready")
    time.sleep(12)  # the hold of "Ready" (20 passes of half a second) runs out
    seen = []
    end = time.monotonic() + 5
    while time.monotonic() < end:
        local, shown = clocks(s, main)
        seen.append((seconds_of_day(local), seconds_of_day(shown)))
        time.sleep(0.2)
    s.log("  clocks (seconds of the day): %r" % seen)
    s.require(all(a is not None and b is not None for a, b in seen), "both clocks show a time", seen)
    for name, column in (("local", 0), ("server", 1)):
        distinct = sorted(set(look[column] for look in seen))
        s.check(len(distinct) >= 4 and distinct == list(range(distinct[0], distinct[0] + len(distinct))),
                "the %s clock shows every second, none skipped" % name, distinct)
    differences = [(a - b) % 86400 for a, b in seen]
    common = max(set(differences), key=differences.count)
    s.check(len(seen) - differences.count(common) <= 1, "the two clocks change together", differences)
    exit_program(s, main, proc)


@scenario(timeout=90)
def server_clock_not_shown_before_a_reading(s):
    """With an offset setting and fresh settings a Correct takes no reading of the server clock (and Wine
    refuses the change): control 1030 keeps "Not Checked Yet", never a time of 1601."""
    settings = chosen(protocol=1, serverSource=1, manualA=GOOD, offsetAmount=5, offsetUnit=0)
    s.write_settings(settings)
    chronyd(s)
    proc, main = started(s)
    texts, done = watch(s, main, STATUS, 15, until="Error setting", click=CORRECT)
    s.check(done, "the Correct ends (Wine refuses a change of 5 s)", texts_of(texts))
    time.sleep(1.5)
    shown = s.driver.get_text(main, SERVER_CLOCK)
    s.check_equal(shown, NOT_CHECKED, "control 1030")
    exit_program(s, main, proc)
