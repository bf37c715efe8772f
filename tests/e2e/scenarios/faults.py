"""Faults around Zentick under Wine, end to end: servers that misbehave, a
name that does not resolve, port 37 taken, the log held open by another
program, a read-only data folder, and the program killed while it saves its
settings. Each ends with the texts the program shows, the program still
working (or ending normally), and nothing the user saved lost."""

import os
import random
import re
import signal
import subprocess
import time

from e2elib import DRIVER_FOLDER, ROOT, scenario
from fault_servers import FaultSntpServer, FaultTimeServer, PortHolder, rfc868_client, seconds_off
from peers import listening
from sandbox import wait_until
from settings_file import FILE_SIZE, HEADER, Settings
from scenarios.sntp_burst import BURST
from scenarios.sync_runs import (CHECK, CHECKED, OPTIONS, SERVER_NAME, STATUS, background_started, texts_of,
                                 watch, write_servers)

RFC868, SNTP = 0, 1
LOCAL = "127.0.0.1"
UNABLE, TIME_OUT, NO_RESPONSE = "Unable to sync from", "Time out on", "No response from"
RESULT = r"Time Checked, Difference found (as (- )?-?\d+\.\d{5} Scs)? in \d+ ms"
EXIT_COMMAND = 2
DEFAULT_ONLY = 1004  # the Servers page's "don't switch servers" check box
# The parts of the record a user sets (before the time zone, which the
# program refreshes at start-up, and from the lock up to the run-time tail).
USER_FIELDS = [(0, 176), (348, 420)]


def fault_settings(protocol, **values):
    """Defaults with Manual A = 127.0.0.1 (one query a run, no rotation), a
    short time-out, and a date range that a check leaves where it is, so that
    every byte the user chose can be compared after the run."""
    settings = Settings.defaults()
    settings["protocol"] = protocol
    settings["serverSource"] = 1
    settings["manualA"] = LOCAL
    settings["syncTimeout"] = 5
    settings["rangeAutoReset"] = 0
    for name, value in values.items():
        settings[name] = value
    return settings


def user_fields(record):
    return [bytes(record[a:b]) for a, b in USER_FIELDS]


def log_texts(s):
    """The caller's texts of dLog.txt's entries (after the time, the date and " : ")."""
    return [line[47:] for line in s.log_lines() if line[44:47] == " : "]


def read(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError:
        return None


def start(s, settings, servers=(LOCAL,)):
    """Zentick up with these settings and list, past its first timer."""
    s.write_settings(settings)
    write_servers(s, servers)
    proc = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd, "the main window (class ZENTICK) appears")
    s.require(background_started(s, hwnd), "the first timer has started the background work")
    return proc, hwnd


def still_working(s, proc, hwnd):
    """The process runs and its window answers with its idle buttons."""
    s.check(proc.poll() is None, "the program still runs", "exit %s" % proc.poll())
    s.check(wait_until(lambda: s.driver.get_text(hwnd, CHECK) == "Check", 5, interval=0.2),
            "its window answers: button 1 reads Check")


def leave(s, hwnd, proc):
    """The Exit command, as the tray menu gives it (a typed Escape can be lost
    on a busy display): the program saves and ends with exit code 0."""
    s.driver.command(hwnd, EXIT_COMMAND)
    try:
        rc = proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        rc = None
    s.check_equal(rc, 0, "the program ends normally on the Exit command (exit code)")


def saved_as_written(s, settings):
    """Every field the user set is in dSync.dat as it was written."""
    try:
        saved = s.read_settings()
    except (OSError, ValueError) as error:
        s.check(False, "dSync.dat is a whole settings file", error)
        return
    s.check_equal(user_fields(saved.record), user_fields(settings.record), "the user's settings are all saved")


def check_once(s, hwnd, until, timeout):
    texts, done = watch(s, hwnd, STATUS, timeout, until=until, click=CHECK)
    s.check(done, "the status line shows %r" % until, texts_of(texts))
    return texts


# --- servers that misbehave ---------------------------------------------------------------

# kind: (protocol, server, mode, whether the run waits out the time-out, whether the check succeeds)
NETWORK_FAULTS = {
    "tcp_accepts_never_sends": (RFC868, FaultTimeServer, "silent", True, False),
    "tcp_one_byte_then_close": (RFC868, FaultTimeServer, "one_byte", False, False),
    "tcp_sends_megabytes": (RFC868, FaultTimeServer, "flood", False, True),
    "sntp_garbage": (SNTP, FaultSntpServer, "garbage", False, False),
    "sntp_short_reply": (SNTP, FaultSntpServer, "short", True, False),
    "sntp_kiss_of_death": (SNTP, FaultSntpServer, "kiss", False, False),
    "sntp_wrong_source_port": (SNTP, FaultSntpServer, "wrong_port", True, False),
}


@scenario(name="fault_tcp_accepts_never_sends", kind="tcp_accepts_never_sends")
@scenario(name="fault_tcp_one_byte_then_close", kind="tcp_one_byte_then_close")
@scenario(name="fault_tcp_sends_megabytes", kind="tcp_sends_megabytes")
@scenario(name="fault_sntp_garbage", kind="sntp_garbage")
@scenario(name="fault_sntp_short_reply", kind="sntp_short_reply")
@scenario(name="fault_sntp_kiss_of_death", kind="sntp_kiss_of_death")
@scenario(name="fault_sntp_wrong_source_port", kind="sntp_wrong_source_port")
def network_fault(s, kind):
    """Check against Manual A = a server that misbehaves: the failure texts (after syncTimeout 5 s where
    nothing usable comes), the log line, then the same server mended answers the next Check."""
    protocol, server_class, mode, waits, succeeds = NETWORK_FAULTS[kind]
    settings = fault_settings(protocol)
    with server_class(mode) as server:
        proc, hwnd = start(s, settings)
        if succeeds:
            texts = check_once(s, hwnd, CHECKED, 20)
            s.check(texts and re.fullmatch(RESULT, texts[-1][1]), "the result text",
                    texts and texts[-1][1])
            s.log("  the server sent %s bytes to each client" % server.sent)
            s.check(server.sent and server.sent[0] < server.flood_bytes,
                    "the program took its 4 bytes and closed: the flood was cut short", server.sent)
        else:
            texts = check_once(s, hwnd, UNABLE, 25)
            s.check(texts and texts[-1][1] == UNABLE + LOCAL, "the failure names the server",
                    texts and texts[-1][1])
            timed_out = any(t == TIME_OUT + LOCAL for t in texts_of(texts))
            s.check_equal(timed_out, waits, "%r comes first (nothing usable arrives)" % (TIME_OUT + LOCAL)
                          if waits else "the reply is refused as it comes (no %r)" % TIME_OUT)
            s.check(server.count() >= 1, "the server was asked", server.count())
        still_working(s, proc, hwnd)
        server.mode = "now"
        texts = check_once(s, hwnd, CHECKED, 20)
        s.check(texts and re.fullmatch(RESULT, texts[-1][1]),
                "the mended server's answer is taken at the next Check", texts and texts[-1][1])
        s.check_equal(s.driver.get_text(hwnd, SERVER_NAME), LOCAL, "control 1032 names the server")
        leave(s, hwnd, proc)
    failures = [t for t in log_texts(s) if t.startswith(NO_RESPONSE)]
    s.check_equal(failures, [] if succeeds else [NO_RESPONSE + LOCAL], "dLog.txt's failure lines")
    saved_as_written(s, settings)


@scenario()
def fault_name_does_not_resolve(s):
    """A list entry whose name does not resolve: "Unable to sync from" it at once, then the next entry
    answers; the rotation is saved, the rest as the user set it."""
    bad = "no-such-host.invalid"
    settings = fault_settings(SNTP, serverSource=0)
    with FaultSntpServer("now") as server:
        proc, hwnd = start(s, settings, servers=(bad, LOCAL))
        texts = check_once(s, hwnd, CHECKED, 30)
        # The failure text gives way to the next entry's first text at its
        # first wake signal, often within the watcher's 5 ms: when it is seen
        # it names the name; dLog.txt below says so in any case.
        failures = [t for t in texts_of(texts) if t.startswith(UNABLE)]
        s.check(failures in ([], [UNABLE + bad]), "the status line said %r" % (UNABLE + bad), texts_of(texts))
        s.check(not any(t.startswith(TIME_OUT) for t in texts_of(texts)), "the look-up failed without a time-out",
                texts_of(texts))
        s.check(not any(t == "Looking for server at " + bad for t in texts_of(texts)),
                "no address is shown for it", texts_of(texts))
        s.check_equal(s.driver.get_text(hwnd, SERVER_NAME), LOCAL, "control 1032 names the entry that answered")
        s.check(server.count() == BURST, "the next entry was asked by one check (a burst to a local server)",
                server.count())
        still_working(s, proc, hwnd)
        leave(s, hwnd, proc)
    s.check_equal([t for t in log_texts(s) if t.startswith(NO_RESPONSE)], [NO_RESPONSE + bad],
                  "dLog.txt names the name that did not resolve")
    settings["serverIndex"] = 1  # the rotation moved on, and that is saved
    saved_as_written(s, settings)


# --- port 37 taken ------------------------------------------------------------------------------

@scenario(timeout=120)
def fault_time_server_port_taken(s):
    """The time server on while another program holds port 37: Zentick runs on and checks; once the
    port is free it takes it within seconds and serves the time."""
    settings = fault_settings(SNTP, timeServerEnabled=1)
    with PortHolder(37) as holder, FaultSntpServer("now"):
        proc, hwnd = start(s, settings)
        s.check(wait_until(lambda: (s.driver.get_text(hwnd, STATUS) or "").endswith("(Server Active)"), 15,
                           interval=0.3),
                'the status line reads "Ready (Server Active)"', s.driver.get_text(hwnd, STATUS))
        data, _ = rfc868_client()
        s.check_equal(data, b"", "meanwhile port 37 is the other program's (it sends nothing)")
        texts = check_once(s, hwnd, CHECKED, 20)
        s.check(texts and re.fullmatch(RESULT, texts[-1][1]), "a Check works meanwhile",
                texts and texts[-1][1])
        still_working(s, proc, hwnd)
        holder.release()
        s.check(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 10),
                "Zentick listens on port 37 once the other program has let it go")
        data, seconds = rfc868_client()
        s.check(len(data) == 4 and abs(seconds_off(seconds)) <= 2, "and serves this machine's time", data.hex())
        leave(s, hwnd, proc)
    saved_as_written(s, settings)


# --- the log held open by another program ----------------------------------------------------

class FileHolder:
    """zdriver's hold-file in the scenario's prefix: another Windows process
    that keeps a file open without sharing until released (at most 60 s)."""

    def __init__(self, s, win_path):
        self.s = s
        self.release_mark = os.path.join(s.program_dir, "..", "release.mark")
        self.output = os.path.join(s.artifacts, "hold-file.out")
        cmd = ["wine", "C:\\%s\\zdriver.exe" % DRIVER_FOLDER, "hold-file", win_path, "60000",
               "--until=C:\\release.mark"]
        with open(self.output, "wb") as out:
            self.proc = s.processes.start(cmd, env=s.env(), cwd=s.program_dir, stdout=out,
                                          stderr=subprocess.DEVNULL)

    def said(self):
        return (read(self.output) or b"").decode("latin-1")

    def holding(self, timeout=20):
        return wait_until(lambda: "holding" in self.said() or self.proc.poll() is not None, timeout) and \
            "holding" in self.said()

    def release(self):
        with open(self.release_mark, "w"):
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        return "released" in self.said()


@scenario(timeout=120)
def fault_log_held_open(s):
    """dLog.txt held open without sharing by another Windows program: a failed Check still shows its
    texts, and its log line waits for the other program rather than being lost; with the file let go
    at once, the line is there after the earlier content, and the next failure's line follows it."""
    settings = fault_settings(SNTP, syncTimeout=5)
    header = b"Zentick v1.4 Log\r\n \r\n"
    before = header + ("12 00 00".ljust(9) + "Monday, January 15, 2024".ljust(35) + " : an earlier line\r\n").encode()
    with open(s.path("dLog.txt"), "wb") as out:
        out.write(before)
    with FaultSntpServer("kiss") as server:
        proc, hwnd = start(s, settings)
        holder = FileHolder(s, s.program_win + "dLog.txt")
        s.require(holder.holding(), "another program holds dLog.txt open", holder.said())
        texts = check_once(s, hwnd, UNABLE, 20)
        s.check(texts and texts[-1][1] == UNABLE + LOCAL, "the failure is shown as ever", texts and texts[-1][1])
        # The failure's line is being written now, waiting for the file: let it go.
        s.check(holder.release(), "the other program lets the file go", holder.said())
        s.check(wait_until(lambda: NO_RESPONSE.encode() in (read(s.path("dLog.txt")) or b""), 5, interval=0.1),
                "the line of that failure waited for the file and is written")
        still_working(s, proc, hwnd)
        texts = check_once(s, hwnd, UNABLE, 20)
        s.check(server.count() == 2, "both Checks reached the server", server.count())
        # The failure's log line follows its text in the same pass: wait for it before Exit.
        wait_until(lambda: (read(s.path("dLog.txt")) or b"").count(NO_RESPONSE.encode()) >= 2, 5, interval=0.1)
        leave(s, hwnd, proc)
    after = read(s.path("dLog.txt")) or b""
    s.check(after.startswith(before), "the earlier content stays")
    s.check_equal(log_texts(s)[1:], [NO_RESPONSE + LOCAL] * 2, "both failures are written after it, in order")
    saved_as_written(s, settings)


# --- a read-only data folder ------------------------------------------------------------------

def resource(name):
    with open(os.path.join(ROOT, "resources", name), "rb") as source:
        return source.read()


def make_immutable(s, paths, on):
    """chattr +i / -i: as root nothing else stops Wine writing (it ignores a
    read-only attribute and the Unix modes), but this stops everyone."""
    flag = "+i" if on else "-i"
    proc = subprocess.run(["chattr", flag] + list(paths), capture_output=True, text=True)
    return proc.returncode == 0 or s.check(False, "chattr %s" % flag, proc.stderr)


@scenario(name="fault_read_only_folder", strings=True, timeout=120)
@scenario(name="fault_read_only_folder_without_strings", strings=False, timeout=120)
def read_only_folder(s, strings):
    """The data folder (beside the program) and its files read-only: Zentick starts from what is there,
    checks, closes the Options sheet and exits normally; every file stays as it was. Without a strings
    file, which it can then not write, it runs on with its built-in texts."""
    settings = fault_settings(SNTP, logChecks=1)
    s.write_settings(settings)
    write_servers(s, [LOCAL])
    files = {"dSync.dat": read(s.path("dSync.dat")), "ServFile.txt": read(s.path("ServFile.txt")),
             "dLog.txt": b"Zentick v1.4 Log\r\n \r\n"}
    if strings:
        files["Strings.txt"] = resource("Strings.txt")
    for name, data in files.items():
        with open(s.path(name), "wb") as out:
            out.write(data)
    locked = [s.path(name) for name in files] + [s.program_dir]
    s.require(make_immutable(s, locked, True), "the folder and its files are made read-only")
    s.cleanups.append(lambda: make_immutable(s, locked, False))
    try:
        with FaultSntpServer("now"):
            proc = s.start_zentick()
            hwnd = s.main_window()
            s.require(hwnd and background_started(s, hwnd), "the program starts and runs its first timer")
            s.check_equal(s.driver.get_text(hwnd, CHECK), "Check", "the Check button has its text")
            texts = check_once(s, hwnd, CHECKED, 20)
            s.check(texts and re.fullmatch(RESULT, texts[-1][1]), "a Check works",
                    texts and texts[-1][1])
            s.driver.command(hwnd, OPTIONS)
            sheet = s.driver.find_window("#32770", "Zentick 1.4", 10000, visible=True)
            s.require(sheet, "the Options sheet opens")
            s.driver.click(sheet, 1)
            s.check(s.driver.wait_gone(sheet, 5000), "OK closes the sheet (its save cannot be written)")
            still_working(s, proc, hwnd)
            leave(s, hwnd, proc)
    finally:
        make_immutable(s, locked, False)
    for name, data in files.items():
        s.check(read(s.path(name)) == data, "%s is as it was" % name, "%s bytes" % len(read(s.path(name)) or b""))
    s.check_equal(sorted(os.listdir(s.program_dir)), sorted(list(files) + ["Zentick.exe"]),
                  "nothing else was written into the folder")


# --- killed during a settings save ------------------------------------------------------------

def options_loop(s, hwnd, out_path, *extra):
    """zdriver's options-loop in the background, its output in a file."""
    with open(out_path, "wb") as out:
        return s.processes.start(["wine", "C:\\%s\\zdriver.exe" % DRIVER_FOLDER, "options-loop", hwnd, "400",
                                  "--toggle=%d" % DEFAULT_ONLY] + list(extra), env=s.env(), cwd=s.program_dir,
                                 stdout=out, stderr=subprocess.DEVNULL)


def kill_round(s, n, rng, inside):
    """One start of the program with the sheet closing over and over, ended by
    a kill: inside, the driver terminates it a few milliseconds after a close,
    in the save; otherwise a SIGKILL comes from outside at a random moment.
    Returns the number of closes."""
    proc = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd and background_started(s, hwnd), "round %d: the program starts from the file" % n)
    out_path = os.path.join(s.artifacts, "options-loop-%d.out" % n)
    if inside:
        at, delay = rng.randint(1, 4), rng.randint(0, 12000)
        s.log("  round %d: terminated %d us after close %d" % (n, delay, at))
        loop = options_loop(s, hwnd, out_path, "--kill-at=%d" % at, "--kill-delay-us=%d" % delay)
    else:
        loop = options_loop(s, hwnd, out_path)
        wait_until(lambda: b"closed 1" in (read(out_path) or b""), 15)
        pause = rng.uniform(0.0, 1.5)
        s.log("  round %d: SIGKILL %.3f s after the first close" % (n, pause))
        time.sleep(pause)
        os.killpg(proc.pid, signal.SIGKILL)
    try:
        proc.wait(timeout=15)
        loop.wait(timeout=20)
    except subprocess.TimeoutExpired:
        s.check(False, "round %d: the program is gone and the driver's loop ended" % n)
    said = (read(out_path) or b"").decode("latin-1").split()
    if inside:
        s.check("killed" in said, "round %d: the driver terminated the program" % n, said)
    return said.count("closed") + said.count("killed")


@scenario(timeout=300)
def fault_killed_while_saving(s):
    """The Options sheet closed with OK over and over (each close saves, each toggles a check box), the
    program killed 16 times, in the save right after a close or from outside at a random moment:
    dSync.dat is each time exactly 508 bytes and one of the two versions the closes write."""
    seed = int(os.environ.get("ZENTICK_FAULT_SEED", "1868"))
    rng = random.Random(seed)
    s.log("  random seed %d (ZENTICK_FAULT_SEED)" % seed)
    # One clean round first: the program's own image of these settings.
    proc, hwnd = start(s, fault_settings(SNTP))
    r = s.driver.run("options-loop", hwnd, 1, timeout=60)
    s.require(r.ok and "closed 1" in r.lines, "a first close of the sheet saves", r.lines)
    leave(s, hwnd, proc)
    base = read(s.path("dSync.dat"))
    s.require(base and len(base) == FILE_SIZE and base.startswith(HEADER), "the program's file is 508 bytes")
    offset = len(HEADER) + 16  # defaultServerOnly
    versions = {}
    for value in (0, 1):
        image = bytearray(base)
        image[offset:offset + 4] = value.to_bytes(4, "little")
        versions[value] = bytes(image)

    closes, outcomes, mid_save = 0, [], 0
    for n in range(16):
        closes += kill_round(s, n, rng, inside=n % 4 != 3)
        now = read(s.path("dSync.dat"))
        which = next((v for v, image in versions.items() if image == now), None)
        outcomes.append(which)
        # The save writes dSync.tmp and moves it over dSync.dat: a temporary
        # file left behind means the kill came in the middle of a save.
        mid_save += os.path.exists(s.path("dSync.tmp"))
        if not s.check(which is not None, "round %d: dSync.dat is exactly 508 bytes and one of the two versions"
                       % n, "%s bytes" % (None if now is None else len(now))):
            break
    s.log("  %d kills after %d closes of the sheet, %d of them in the middle of a save; versions left: %s"
          % (len(outcomes), closes, mid_save, outcomes))
    proc, hwnd = start_from_file(s)
    leave(s, hwnd, proc)
    s.check(read(s.path("dSync.dat")) in versions.values(), "a clean start and exit after it all still saves "
            "a whole file")


def start_from_file(s):
    proc = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd and background_started(s, hwnd), "the program starts from the file")
    return proc, hwnd
