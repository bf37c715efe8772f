"""The service's events under Wine, which stores no Event Log records but
traces each report on its eventlog channel: the service's start, its
start-up correction from chronyd (the change and the server) and its stop,
reported under the source "Zentick" with their message ids."""

import os
import re
import subprocess

from e2elib import DRIVER_FOLDER, scenario
from peers import Chronyd
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_sheet import IDCANCEL, press
from scenarios.service import (RUNNING, START_LINE, StopWatch, check_stop_reports, data_folder, exit_zentick,
                               install_from_page, lines_ending, status, system_page, wait_state)

MSG_SERVICE_STARTED, MSG_SERVICE_STOPPED, MSG_CLOCK_CORRECTED = 1, 2, 3
# Wine's ReportEventA: a stub line with the event's type and id; each insert then on the eventlog channel.
REPORT = re.compile(r"ReportEventA \(\w+,0x(?P<type>[0-9a-f]{4}),0x[0-9a-f]{4},0x(?P<id>[0-9a-f]{8}),")
INSERT = re.compile(r"eventlog:ReportEventW (?P<text>L\".*\")$")


def traced_prefix(s):
    """The prefix's Wine services started anew with the eventlog channel on: what
    the service they start reports lands in a file of ours (the error output the
    prefix's first process hands down). The harness's own WINEDEBUG=-all hides it."""
    s.kill_wineserver()
    env = s.env({"WINEDEBUG": "+eventlog"})
    subprocess.run(["wineserver", "-p"], env=env, check=True, timeout=30)
    path = os.path.join(s.artifacts, "eventlog-trace.txt")
    with open(path, "wb") as out:
        first = s.processes.start(["wine", "C:\\%s\\zdriver.exe" % DRIVER_FOLDER, "help"], env=env,
                                  cwd=s.prefix, stdout=subprocess.DEVNULL, stderr=out)
        first.wait(timeout=120)
    s.processes.children.remove(first)
    return path


def reports(path):
    """[(event id, type, [inserts])] in the order the trace has them."""
    found = []
    with open(path, "rb") as source:
        for line in source.read().decode("latin-1").splitlines():
            m = REPORT.search(line)
            if m:
                found.append((int(m.group("id"), 16), int(m.group("type"), 16), []))
                continue
            m = INSERT.search(line)
            if m and found:
                found[-1][2].append(m.group("text")[2:-1])
    return found


@scenario(timeout=180)
def service_event_log_trace(s):
    """The service with a start-up correction by SNTP from chronyd on this clock (which Wine lets through):
    started, corrected by a few microseconds from 127.0.0.1, stopped, each traced with its id and inserts."""
    trace = traced_prefix(s)
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    folder = data_folder(s)
    settings = Settings.defaults()
    settings["protocol"] = 1
    settings["serverSource"] = 1
    settings["manualA"] = "127.0.0.1"
    settings["onProgramStart"] = 2
    proc, main, sheet, page = system_page(s, folder, settings)
    install_from_page(s, page)
    press(s, sheet, IDCANCEL)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes")
    exit_zentick(s, proc, main)

    s.require(s.driver.run("service-start", "zentick").ok, "the service is asked to start")
    s.require(wait_state(s, RUNNING), "the service runs", status(s))
    s.check(wait_until(lambda: lines_ending(s.log_lines(folder=folder), "Server used was 127.0.0.1"), 20),
            "the service's log has its start-up correction", s.log_lines(folder=folder)[-5:])
    watch = StopWatch(s, stop=True)
    check_stop_reports(s, watch.reports(), s.log_lines(folder=folder))

    events = reports(trace)
    s.log("  traced: %r" % events)
    s.check_equal([e[0] for e in events], [MSG_SERVICE_STARTED, MSG_CLOCK_CORRECTED, MSG_SERVICE_STOPPED],
                  "the service reports its start, its correction and its stop, in that order")
    s.check(all(e[1] == 4 for e in events), "all three as information events", events)
    by_id = {e[0]: e[2] for e in events}
    s.check(by_id.get(MSG_SERVICE_STARTED) == [START_LINE], "the start carries the log's start line",
            by_id.get(MSG_SERVICE_STARTED))
    corrected = by_id.get(MSG_CLOCK_CORRECTED) or []
    s.check(len(corrected) == 2 and re.fullmatch(r"(- )?-?0\.\d{5}", corrected[0]) and corrected[1] == "127.0.0.1",
            "the correction carries its change (under a second) and the server", corrected)
    s.check_equal(by_id.get(MSG_SERVICE_STOPPED), [], "the stop carries no insert")
