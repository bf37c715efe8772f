"""The command-line switches seen from outside: "/q" queries the chosen
server and ends without a window, "/s" starts silently and keeps that choice
in the saved settings."""

import subprocess
import time

from e2elib import scenario
from peers import Rfc868Server
from settings_file import Settings


def quick_run(s, server_mode, sync_timeout):
    """A quick run against Manual A = 127.0.0.1 whose RFC-868 server the
    program cannot use: the query arrives, the run fails, the process says so
    with exit code 1, writes the failure to its log and leaves the settings alone."""
    settings = Settings.defaults()
    settings["serverSource"] = 1
    settings["manualA"] = "127.0.0.1"
    settings["protocol"] = 0
    settings["syncTimeout"] = sync_timeout
    s.write_settings(settings)
    before = settings.file_bytes()
    with Rfc868Server(server_mode) as server:
        start = time.monotonic()
        proc = s.start_zentick("/q")
        arrived = server.wait_for_requests(1, timeout=sync_timeout + 10)
        if proc.poll() is None:
            s.check_equal(s.driver.find_all("ZENTICK"), [], "no main window during the quick run")
        try:
            rc = proc.wait(timeout=sync_timeout + 20)
        except subprocess.TimeoutExpired:
            rc = None
        took = time.monotonic() - start
    s.check(arrived, "the server at 127.0.0.1:37 sees the query")
    s.check_equal(rc, 1, "exit code after the failed quick run")
    s.check(took < sync_timeout + 10, "the quick run ends within syncTimeout (%d s) and a margin" % sync_timeout,
            "%.1f s" % took)
    with open(s.path("dSync.dat"), "rb") as f:
        s.check(f.read() == before, "a quick run does not save the settings")
    lines = s.log_lines()
    s.check(any("No response from" in line and "127.0.0.1" in line for line in lines),
            'dLog.txt has "No response from" with the server', lines[-5:])


@scenario(name="quick_run_zero_reply", server_mode="zero", sync_timeout=15)
@scenario(name="quick_run_silent_server", server_mode="silent", sync_timeout=5)
def quick_run_case(s, server_mode, sync_timeout):
    """/q with Manual A on an RFC-868 server that is no use: the query arrives, exit code 1, a log line."""
    quick_run(s, server_mode, sync_timeout)


@scenario()
def silent_start_saves_start_minimised(s):
    """Started with /s, the program keeps startMinimised = 1 in the settings it saves at exit."""
    settings = Settings.defaults()
    s.write_settings(settings)
    proc = s.start_zentick("/s")
    hwnd = s.main_window(visible=False)
    s.require(hwnd, "the main window exists")
    time.sleep(1.5)  # past the first timer
    s.driver.command(hwnd, 2)  # Exit, as the tray menu gives it
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        s.check(False, "the program ends on the Exit command")
        return
    try:
        saved = s.read_settings()
    except (OSError, ValueError) as error:
        s.require(False, "dSync.dat is written", error)
    s.check_equal(saved["startMinimised"], 1, "startMinimised (file offset 140) is 1")
    # Everything before the time zone came from the file and goes back unchanged.
    changed = [i for i in range(176) if saved.record[i] != settings.record[i] and not 132 <= i < 136]
    s.check_equal(changed, [], "the other user choices are saved as they were loaded")


@scenario()
def silent_start_hides_window(s):
    """Started with /s and useTray set, the window minimises straight into the tray: hidden."""
    s.write_settings(Settings.defaults())
    s.start_zentick("/s")
    hwnd = s.main_window(visible=False)
    s.require(hwnd, "the main window exists")
    time.sleep(1.5)
    state = s.driver.window_state(hwnd)
    s.check_equal(state.get("visible"), 0, "the main window is hidden")
