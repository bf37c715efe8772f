"""The Windows service "zentick" seen from outside: installed, started,
stopped and removed from the Options sheet's System page, its start and stop
lines in its own data folder's log, its answer to an interrogation, its
internal time server with nobody's window open, and the "/z" switch."""

import calendar
import os
import subprocess
import time

from e2elib import DRIVER_FOLDER, fields, scenario
from peers import listening
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_sheet import IDCANCEL, IDOK, MISC_PAGE, SYSTEM_PAGE, open_sheet, press, show_page

SERVICE = "zentick"
INSTALL_REMOVE, RUN_STOP, SERVER_BOX = 1051, 1052, 1038
STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4
SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL = 0x10, 2, 1
SERVICE_ACCEPT_STOP = 1
START_LINE = "Started Service, 4 Hrs until AutoSync"
STOP_LINE = "Service Stopped"
DEFAULT_SHELL_FOLDERS = r"HKU\.DEFAULT\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"


def data_folder(s):
    """The service's data folder: the default profile's application-data
    folder with "Marrowby\\Zentick" (DefSet.txt is beside the program). Under
    Wine the service runs in the user's profile, so it is also the user's."""
    appdata = s.reg_query(DEFAULT_SHELL_FOLDERS, "AppData")
    s.require(appdata and appdata[1:3] == ":\\", "the default profile has an AppData folder", appdata)
    folder = os.path.join(s.prefix, "drive_" + appdata[0].lower(), *appdata[3:].split("\\"), "Marrowby", "Zentick")
    os.makedirs(folder, exist_ok=True)
    return folder


def status(s):
    """The service's status fields as numbers, or None when it does not exist."""
    r = s.driver.run("service-status", SERVICE)
    return {k: int(v) for k, v in fields(r.first).items()} if r.ok else None


def state(s):
    st = status(s)
    return st["state"] if st else None


def wait_state(s, want, timeout=15):
    return wait_until(lambda: state(s) == want, timeout, interval=0.3)


def button(s, page, control_id):
    return s.driver.get_text(page, control_id)


def wait_button(s, page, control_id, text, timeout=10):
    """The System page queries the service a second after each action."""
    return wait_until(lambda: button(s, page, control_id) == text, timeout, interval=0.3)


def lines_ending(lines, text):
    return [line for line in lines if line.rstrip().endswith(text)]


def system_page(s, folder, settings=None):
    """Zentick with DefSet.txt beside it, its Options sheet on the System
    page: (process, main window, sheet, page)."""
    s.install({"DefSet.txt": b""})
    s.write_settings(settings or Settings.defaults(), folder)
    return open_system_page(s)


def open_system_page(s):
    """Zentick started, its Options sheet on the System page: (process, main window, sheet, page)."""
    proc = s.start_zentick()
    main = s.main_window()
    s.require(main, "the main window appears")
    time.sleep(1.5)
    sheet = open_sheet(s, main)
    s.require(sheet, "the Options sheet opens")
    page = show_page(s, sheet, SYSTEM_PAGE)
    s.require(page, "the System page is shown")
    return proc, main, sheet, page


def install_from_page(s, page):
    s.require(button(s, page, INSTALL_REMOVE) == "Install", "the service is not installed yet",
              button(s, page, INSTALL_REMOVE))
    s.driver.click(page, INSTALL_REMOVE)
    s.require(wait_button(s, page, INSTALL_REMOVE, "Remove"), "Install turns into Remove",
              button(s, page, INSTALL_REMOVE))


def run_from_page(s, page):
    s.driver.click(page, RUN_STOP)
    s.require(wait_state(s, RUNNING), "the service runs", status(s))


def exit_zentick(s, proc, main):
    s.driver.key(main, "escape")
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        s.check(False, "Zentick ends on Escape")


class StopWatch:
    """zdriver service-watch in the background: every status the service
    reports until it has stopped."""

    def __init__(self, s, stop=False):
        self.s = s
        self.out = os.path.join(s.artifacts, "service-watch-%d.txt" % time.monotonic_ns())
        cmd = ["wine", "C:\\%s\\zdriver.exe" % DRIVER_FOLDER, "service-watch", SERVICE, "20000"]
        self.proc = s.processes.start(cmd + (["--stop"] if stop else []), env=s.env(), cwd=s.program_dir,
                                      stdout=open(self.out, "w"), stderr=subprocess.DEVNULL)
        # The watch has begun once it printed the first status.
        wait_until(lambda: os.path.getsize(self.out) > 0, 10)

    def reports(self, timeout=30):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        with open(self.out) as source:
            return [{k: int(v) for k, v in fields(line).items() if v.isdigit()}
                    for line in source if line.startswith("status ")]


def check_stop_reports(s, reports, log):
    """Stop pending with check points 0, 1, ... a second of wait hint apiece,
    then stopped, with the stop line logged."""
    states = [r["state"] for r in reports]
    s.check(states and states[-1] == STOPPED, "the service reports itself stopped", reports)
    pending = [r for r in reports if r["state"] == STOP_PENDING]
    polls = [r["checkpoint"] for r in pending if r["waithint"] == 1000]
    s.check(polls and polls == list(range(polls[0], polls[0] + len(polls))) and polls[0] == 0,
            "stop pending reports count their check points up from 0", reports)
    s.check(len(polls) <= 10, "at most 10 stop polls", reports)
    s.check(RUNNING not in states[states.index(STOP_PENDING):] if STOP_PENDING in states else True,
            "no running report once the stop began", reports)
    s.check_equal(len(lines_ending(log, STOP_LINE)), 1, '"%s" is logged once the stop is done' % STOP_LINE)


@scenario(timeout=150)
def service_install_run_stop_remove(s):
    """From the System page: install (identity as configured), run (its start
    line in its data folder), interrogate, stop (the check points until it is
    stopped and logged), run again and remove while it runs."""
    folder = data_folder(s)
    proc, main, sheet, page = system_page(s, folder)
    install_from_page(s, page)
    r = s.driver.run("service-config", SERVICE)
    config = fields(r.first)
    s.check_equal((config.get("type"), config.get("start"), config.get("error")),
                  (str(SERVICE_WIN32_OWN_PROCESS), str(SERVICE_AUTO_START), str(SERVICE_ERROR_NORMAL)),
                  "an own-process service that starts automatically")
    s.check_equal(config.get("path"), '"C:\\zentick\\Zentick.exe" /x', "its command line")
    s.check_equal(config.get("account"), "LocalSystem", "it runs as LocalSystem")
    s.check_equal(config.get("display"), "Zentick Internet Time Synchronisation", "its display name")
    s.check_equal(config.get("description"), "Corrects time and provides a TIME server", "its description")
    s.check_equal((config.get("group"), config.get("dependencies")), ("", ""), "no group, no dependencies")
    # Wine knows no delayed start ("-"); Windows reports the flag set.
    s.check(config.get("delayed") in ("-", "1"), "delayed start where the system has it", config.get("delayed"))
    s.check_equal(state(s), STOPPED, "installed, it does not run yet")

    run_from_page(s, page)
    st = status(s)
    s.check_equal((st["controls"], st["exit"]), (SERVICE_ACCEPT_STOP, 0), "it accepts stop and nothing else")
    s.check(wait_until(lambda: lines_ending(s.log_lines(folder=folder), START_LINE), 10),
            '"%s" in its own data folder\'s log' % START_LINE, s.log_lines(folder=folder))
    s.check(wait_button(s, page, RUN_STOP, "Stop"), "Run turns into Stop", button(s, page, RUN_STOP))

    r = s.driver.run("service-control", SERVICE, "interrogate")
    answer = fields(r.first)
    s.check_equal((answer.get("ok"), answer.get("state")), ("1", str(RUNNING)),
                  "an interrogation is answered: running")

    watch = StopWatch(s)
    s.driver.click(page, RUN_STOP)
    reports = watch.reports()
    check_stop_reports(s, reports, s.log_lines(folder=folder))
    s.check(wait_button(s, page, RUN_STOP, "Run"), "Stop turns into Run", button(s, page, RUN_STOP))

    # Removed while it runs: stopped first, then deleted.
    run_from_page(s, page)
    s.check(wait_until(lambda: len(lines_ending(s.log_lines(folder=folder), START_LINE)) == 2, 10),
            "the second start is logged")
    s.check(wait_button(s, page, RUN_STOP, "Stop"), "Run turns into Stop again")
    s.driver.click(page, INSTALL_REMOVE)
    s.check(wait_until(lambda: status(s) is None, 15, interval=0.3), "the service is gone", status(s))
    s.check_equal(len(lines_ending(s.log_lines(folder=folder), STOP_LINE)), 2, "it was stopped before it went")
    s.check(wait_button(s, page, INSTALL_REMOVE, "Install"), "Remove turns into Install")
    press(s, sheet, IDCANCEL)
    s.check(s.driver.wait_gone(sheet, 5000), "the sheet closes")
    exit_zentick(s, proc, main)


def rdate(s):
    """rdate -p against the time server at 127.0.0.1: (exit code, seconds off the host clock)."""
    before = time.time()
    proc = subprocess.run(["rdate", "-p", "127.0.0.1"], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, TZ="UTC"))
    s.log("  rdate -p 127.0.0.1 -> %d %s" % (proc.returncode, (proc.stdout + proc.stderr).strip()))
    if proc.returncode != 0:
        return proc.returncode, None
    # "Mon Dec 21 00:20:03 UTC 2026"
    words = proc.stdout.strip().split("]", 1)[-1].split()
    try:
        served = calendar.timegm(time.strptime(" ".join(words[:4] + words[-1:]), "%a %b %d %H:%M:%S %Y"))
    except ValueError:
        return proc.returncode, None
    return proc.returncode, served - before


@scenario(timeout=150)
def service_time_server_without_window(s):
    """The time server switched on in the Options sheet reaches the service's
    settings copy; the service, started with nobody's window open, serves
    rdate, and SNTP clients as a clock not checked yet, and its ports close
    when it stops."""
    folder = data_folder(s)
    proc, main, sheet, page = system_page(s, folder)
    install_from_page(s, page)
    misc = show_page(s, sheet, MISC_PAGE)
    s.require(misc, "the Misc page is shown")
    s.driver.click(misc, SERVER_BOX)
    press(s, sheet, IDOK)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes with OK and saves")
    exit_zentick(s, proc, main)
    s.check_equal(s.read_settings(folder)["timeServerEnabled"], 1,
                  "the service's settings copy has the time server on")
    s.require(wait_until(lambda: not listening("tcp", 37), 10), "nobody serves port 37 now")

    s.require(s.driver.run("service-start", SERVICE).ok, "the service is asked to start")
    s.require(wait_state(s, RUNNING), "the service runs", status(s))
    s.check_equal(s.driver.find_all("ZENTICK"), [], "no window of Zentick is open")
    s.check(wait_until(lambda: lines_ending(s.log_lines(folder=folder), "Started Service, Server Active"), 10),
            'its start line says "Server Active"', s.log_lines(folder=folder))
    s.require(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 10), "the service listens on port 37")
    rc, off = rdate(s)
    s.check_equal(rc, 0, "rdate -p 127.0.0.1 gets an answer")
    s.check(off is not None and abs(off) < 3, "the served time is the clock's", off)
    from scenarios.sntp_server import exchange, fields  # that module uses this one's rdate
    s.require(wait_until(lambda: listening("udp", 123, "0.0.0.0"), 10), "the service serves UDP port 123")
    # It has not checked its clock: SNTP clients are answered, and told to wait.
    replies = exchange([])
    s.check(len(replies) == 1 and len(replies[0]) == 48 and fields(replies[0])["leap"] == 3,
            "an SNTP request gets a reply, unsynchronised (leap indicator 3): the service has not checked its clock",
            replies and fields(replies[0]))

    watch = StopWatch(s, stop=True)
    check_stop_reports(s, watch.reports(), s.log_lines(folder=folder))
    s.check(wait_until(lambda: not listening("tcp", 37, "0.0.0.0"), 5), "port 37 is closed once it stopped")
    s.check(wait_until(lambda: not listening("udp", 123, "0.0.0.0"), 5), "so is UDP port 123")


@scenario(timeout=120)
def service_remove_switch(s):
    """Zentick.exe /z stops a running service and removes it."""
    folder = data_folder(s)
    proc, main, sheet, page = system_page(s, folder)
    install_from_page(s, page)
    run_from_page(s, page)
    press(s, sheet, IDCANCEL)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes")
    exit_zentick(s, proc, main)
    s.require(wait_until(lambda: lines_ending(s.log_lines(folder=folder), START_LINE), 10), "the service started")

    rc, took = s.run_zentick("/z", timeout=30)
    s.check(rc is not None, "/z ends by itself", took)
    s.check(wait_until(lambda: status(s) is None, 15, interval=0.3), "the service is gone", status(s))
    s.check_equal(len(lines_ending(s.log_lines(folder=folder), STOP_LINE)), 1, "it was stopped before it went")
    s.check_equal(s.driver.find_all("ZENTICK"), [], "/z opens no window")
