"""One interactive instance at a time: a second start waits for the first to
go and, when it does not, ends quietly."""

import subprocess
import time

from e2elib import scenario


@scenario(timeout=120)
def second_instance_waits_and_ends(s):
    """A second start while the first runs waits 5 s and ends without a window."""
    first = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd, "the first instance shows its main window")
    time.sleep(1.0)  # past its first timer
    start = time.monotonic()
    second = s.start_zentick()
    time.sleep(2.5)
    during = s.driver.find_all("ZENTICK")
    try:
        second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    took = time.monotonic() - start
    s.check(second.poll() is not None, "the second instance ends by itself")
    s.check(4.9 <= took <= 9.0, "the second instance runs about 5 s (%.1f s)" % took)
    s.check_equal(len(during), 1, "one main window while the second instance waits")
    s.check_equal(len(s.driver.find_all("ZENTICK")), 1, "one main window after it ended")
    s.check(first.poll() is None, "the first instance still runs")
    s.driver.key(hwnd, "escape")
    try:
        first.wait(timeout=10)
    except subprocess.TimeoutExpired:
        s.check(False, "the first instance ends on Escape")
