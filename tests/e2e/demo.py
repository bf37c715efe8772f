"""The demo that scripts/demo runs: local time servers in the namespace,
Zentick's main window with a screenshot, then a quick run against them.
Each step is one function in STEPS; they share a dict for what they find."""

import os
import time

from e2elib import demo_scenario
from peers import Chronyd, XinetdTime
from settings_file import Settings


def say(text):
    print("    " + text, flush=True)


def start_time_servers(s, found):
    work = os.path.join(s.artifacts, "peers")
    Chronyd(os.path.join(work, "chrony"), processes=s.processes).start()
    say("SNTP server on 127.0.0.1:123: " + Chronyd.version().split(" (+")[0])
    XinetdTime(os.path.join(work, "xinetd"), processes=s.processes).start()
    say("RFC-868 server on 127.0.0.1:37: xinetd " + XinetdTime.version().split()[0])
    settings = Settings.defaults()
    settings["serverSource"] = 1  # Manual A
    settings["manualA"] = "127.0.0.1"
    s.write_settings(settings)
    say("settings: Manual A = 127.0.0.1, protocol Auto")


def show_main_window(s, found):
    found["process"] = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd, "the main window appears")
    found["hwnd"] = hwnd
    shot = s.screenshot("demo-main", settle=2.0)
    s.check(shot, "screenshot saved")
    if shot:
        say("screenshot: " + os.path.relpath(shot, os.getcwd()))
    say("title: %s" % s.driver.get_text(hwnd))
    say("status line: %s" % s.driver.get_text(hwnd, 1000))
    hold = float(os.environ.get("ZENTICK_DEMO_HOLD", "0"))
    if hold > 0:
        say("the window stays up for %g s" % hold)
        time.sleep(hold)


def close_main_window(s, found):
    s.driver.key(found["hwnd"], "escape")
    try:
        found["process"].wait(timeout=10)
        say("Escape: Zentick ended")
    except Exception:
        s.check(False, "Zentick ends on Escape")


def quick_run(s, found):
    rc, took = s.run_zentick("/q", timeout=60)
    say("quick run (Zentick.exe /q): exit code %s after %.1f s" % (rc, took))
    lines = s.log_lines()
    if lines:
        say("dLog.txt:")
        for line in lines[-10:]:
            say("  " + line)
    else:
        say("no dLog.txt was written")
    s.check(rc is not None, "the quick run ends by itself")


STEPS = [start_time_servers, show_main_window, close_main_window, quick_run]


@demo_scenario("demo")
def demo(s):
    """Local servers, the main window, a quick run."""
    found = {}
    for step in STEPS:
        print("  " + step.__name__.replace("_", " "), flush=True)
        step(s, found)
