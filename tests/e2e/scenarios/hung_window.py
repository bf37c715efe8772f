"""Another program's window that has stopped reading its messages: a
correction's time-change notice must not hold Zentick up. Correct against
chronyd, the Check that follows, the Exit command and a quick run each end
within seconds while the hung window is on screen."""

import os
import shutil
import subprocess
import time

from e2elib import DRIVER_FOLDER, scenario
from scenarios.quick_run import log_texts
from scenarios.sync_runs import (CHECK, CHECKED, CORRECT, CORRECTED, STATUS, chronyd, sntp_settings, start,
                                 texts_of, watch)

HUNG_CLASS = "ZentickTestHung"


def start_hung_window(s):
    """The helper program (built beside the driver) with its visible window; the window's handle."""
    exe = os.path.join(os.path.dirname(os.path.abspath(s.driver_exe)), "hung_window.exe")
    s.require(os.path.exists(exe), "the hung-window helper is built", exe)
    shutil.copy2(exe, os.path.join(s.prefix, "drive_c", DRIVER_FOLDER, "hung_window.exe"))
    s.processes.start(["wine", "C:\\%s\\hung_window.exe" % DRIVER_FOLDER], env=s.env(), cwd=s.program_dir,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    hwnd = s.driver.find_window(HUNG_CLASS, "*", 15000, visible=True)
    s.require(hwnd, "the helper's window is on screen")
    return hwnd


def timed_watch(s, hwnd, until, click, timeout_s):
    """watch() with the seconds from the click to the text, or None when it never came."""
    texts, done = watch(s, hwnd, STATUS, timeout_s, until=until, click=click)
    return texts, (texts[-1][0] / 1000 if done and texts else None)


@scenario(timeout=150)
def hung_window_does_not_stop_a_correction(s):
    """With a hung window on screen: Correct ends with "Time Corrected", a Check follows, Exit ends the program and "/q" exits with 0, each within seconds."""
    chronyd(s)
    hung = start_hung_window(s)
    proc, hwnd = start(s, sntp_settings())

    texts, took = timed_watch(s, hwnd, CORRECTED, CORRECT, 20)
    s.check(took is not None, 'Correct ends with "%s"' % CORRECTED, texts_of(texts))
    s.log("  Correct took %s s with the hung window present" % ("%.2f" % took if took is not None else "-"))
    s.check(took is not None and took < 6, "the correction took a few seconds at most", took)
    time.sleep(0.5)
    s.check_equal(s.driver.get_text(hwnd, CHECK), "Check", "button 1 reads Check again: the run has ended")

    texts, took = timed_watch(s, hwnd, CHECKED, CHECK, 15)
    s.check(took is not None and took < 6, 'the following Check ends with "%s"' % CHECKED, texts_of(texts))

    start_exit = time.monotonic()
    s.driver.command(hwnd, 2)
    try:
        proc.wait(timeout=10)
        s.log("  Exit took %.2f s" % (time.monotonic() - start_exit))
    except subprocess.TimeoutExpired:
        s.check(False, "the Exit command ends the program within 10 s")

    rc, took = s.run_zentick("/q", timeout=30)
    s.log("  /q ended with %s after %.1f s" % (rc, took))
    s.check_equal(rc, 0, "the quick run corrects and exits with 0")
    s.check(rc is not None and took < 10, "the quick run ends within seconds", "%.1f s" % took)
    zenticked = [t for t in log_texts(s) if t.startswith("Zenticked")]
    s.check(len(zenticked) == 2, 'both corrections are logged ("Zenticked")', log_texts(s))

    # The helper's window really was hung all along.
    r = s.driver.run("send", hung, 0, 0, 0)
    s.check(not r.ok and "no answer" in r.first, "the helper's window answers no message", r.first)


@scenario(timeout=60)
def broadcast_reaches_a_window_it_did_not_wait_for(s):
    """The bounded broadcast of a time-zone change (WM_WININICHANGE, which Windows refuses to post) against a
    program thread that keeps it waiting: the sender returns within about a second, and the other window of
    that thread, which the broadcast no longer waits for, gets the notice all the same."""
    exe = os.path.join(os.path.dirname(os.path.abspath(s.driver_exe)), "broadcast_probe.exe")
    s.require(os.path.exists(exe), "the broadcast probe is built", exe)
    shutil.copy2(exe, os.path.join(s.prefix, "drive_c", DRIVER_FOLDER, "broadcast_probe.exe"))
    proc = s.wine(["C:\\%s\\broadcast_probe.exe" % DRIVER_FOLDER], timeout=40)
    said = proc.stdout if isinstance(proc.stdout, str) else (proc.stdout or b"").decode("latin-1")
    for line in said.splitlines():
        s.log("  " + line)
    s.check("slow window: got it" in said, "the window that kept it waiting got the notice", said)
    s.check("second window: got it" in said, "the other window of that thread got it too", said)
    s.check_equal(proc.returncode, 0, "the broadcast returned within about a second")
