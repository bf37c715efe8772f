"""The internal time server seen by its clients: rdate and raw RFC-868 readers
get the local clock, one reading each; clients that come during a sync run
are answered at once and named only after the run; the Options sheet turns
the server off and frees ports 37 and 123; a port held by another program is
waited for without spinning and served as soon as it is free; clients are
logged once an hour per address, within the hourly bound, with one line that
counts the others."""

import os
import socket
import struct
import subprocess
import threading
import time

from e2elib import fields, scenario
from peers import NTP_UNIX_DELTA, listening
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_sheet import IDOK, MISC_PAGE, open_sheet, press, show_page
from scenarios.service import rdate

STATUS, CHECK = 1000, 1
SERVER_BOX = 1038
SERVED = "Server Zenticked "
SILENT = "127.0.0.2"
BM_GETCHECK = 0xF0


# --- clients ------------------------------------------------------------------

class Client:
    """One RFC-868 client of 127.0.0.1:37: connected at once, read later.
    before/after bracket the moment the server can have read its clock."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", 37), timeout=5)
        self.before = time.time()
        self.data = b""
        self.after = None

    def waiting(self):
        """True while no byte has come and the connection is open."""
        self.sock.setblocking(False)
        try:
            chunk = self.sock.recv(8)
        except BlockingIOError:
            return True
        finally:
            self.sock.setblocking(True)
        self.data += chunk
        return False

    def read(self, timeout=10):
        """The reply, up to the server's close; None when it does not come."""
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(8)
                if not chunk:
                    break
                self.data += chunk
        except OSError:
            return None
        finally:
            self.after = time.time()
            self.sock.close()
        return self.data

    def served_within_bracket(self):
        """The reply is 4 bytes of whole seconds since 1900, read between connect and close."""
        if len(self.data) != 4:
            return False
        served = struct.unpack(">I", self.data)[0] - NTP_UNIX_DELTA
        # The reading is truncated; a little slack for a coarse clock.
        return int(self.before - 0.05) <= served <= int(self.after + 0.05)

    def seconds(self):
        return struct.unpack(">I", self.data)[0] if len(self.data) == 4 else None


def refused():
    try:
        socket.create_connection(("127.0.0.1", 37), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


def serving():
    return listening("tcp", 37, "0.0.0.0")


# --- the program -----------------------------------------------------------------

def start(s, **values):
    settings = Settings.defaults()
    settings["timeServerEnabled"] = 1
    for name, value in values.items():
        settings[name] = value
    s.write_settings(settings)
    proc = s.start_zentick()
    main = s.main_window()
    s.require(main, "the main window (class ZENTICK) appears")
    return proc, main


def watch(s, main, timeout_s, until, click=None):
    """The status line's texts from the driver's polling, until one contains until."""
    args = ["watch", main, STATUS, int(timeout_s * 1000), "--until=" + until]
    if click is not None:
        args.append("--click=%d" % click)
    r = s.driver.run(*args, timeout=timeout_s + 30)
    texts = [f["text"] for f in map(fields, r.lines) if "text" in f]
    for line in r.lines:
        s.log("    " + line)
    watch.lines = r.lines  # with each text's time, for a caller that wants it
    return texts, any(line.startswith("done ") for line in r.lines)


def client_names():
    """What the program may call a client on 127.0.0.1: its host name or the address."""
    names = {"127.0.0.1", "localhost"}
    try:
        names.add(socket.gethostbyaddr("127.0.0.1")[0])
    except OSError:
        pass
    return names


def served_lines(s):
    return [line for line in s.log_lines() if SERVED in line]


def named(text):
    return text.startswith(SERVED) and text[len(SERVED):] in client_names()


def leave(s, main, proc):
    """The Exit command, as the tray menu gives it: the program saves and ends."""
    s.driver.command(main, 2)
    try:
        proc.wait(timeout=15)
        return True
    except subprocess.TimeoutExpired:
        return s.check(False, "the program ends on the Exit command")


def cpu_seconds(s, proc):
    """User and system CPU seconds of the program's own Wine process (the
    process of its session that runs Zentick.exe) and of the scenario's
    wineserver, which makes every socket call of a Wine program."""
    program = server = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read().rsplit(")", 1)[1].split()
            environ = b""
            if os.path.basename(cmdline.split(b"\0", 1)[0]).startswith(b"wineserver"):
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environ = f.read()
        except OSError:
            continue
        # Fields after the name: state is [0], session [3], utime [11], stime [12].
        ticks = int(stat[11]) + int(stat[12])
        if int(stat[3]) == proc.pid and b"Zentick.exe" in cmdline:
            program += ticks
        elif b"WINEPREFIX=" + s.prefix.encode() + b"\0" in environ:
            server += ticks
    hz = os.sysconf("SC_CLK_TCK")
    return program / hz, server / hz


# --- scenarios ----------------------------------------------------------------------

@scenario()
def time_server_serves_clients(s):
    """With timeServerEnabled: "Ready (Server Active)"; rdate -p gets the clock; two clients in quick
    succession each get their own reading; each is named in the status line, their address once in the log."""
    proc, main = start(s)
    s.require(wait_until(serving, 15), "the program listens on port 37")
    texts, done = watch(s, main, 20, "Ready (Server Active)")
    s.check(done and texts[-1] == "Ready (Server Active)", 'the status line shows "Ready (Server Active)"', texts)

    rc, off = rdate(s)
    s.check_equal(rc, 0, "rdate -p 127.0.0.1 gets an answer")
    s.check(off is not None and -1.1 < off < 1.5, "rdate's time is the local clock's, within a second", off)

    # The second client comes 0.4 s after the first, over a change of second,
    # so that a reading taken once and handed to both would show.
    wait_until(lambda: 0.75 <= time.time() % 1 < 0.85, 2, interval=0.005)
    first = Client()
    first.read()
    time.sleep(max(0.0, 0.4 - (time.time() - first.before)))
    second = Client()
    second.read()
    for n, client in enumerate((first, second), 1):
        s.check(client.served_within_bracket(), "client %d gets 4 bytes: the clock while it was served" % n,
                "%r between %.3f and %.3f" % (client.data, client.before, client.after))
    if int(first.after + 0.05) < int(second.before - 0.05):
        s.check(second.seconds() is not None and first.seconds() is not None and
                second.seconds() == first.seconds() + 1, "the second client's reading is a second later",
                (first.seconds(), second.seconds()))

    # All three came from 127.0.0.1: once an hour per address.
    s.check(wait_until(lambda: len(served_lines(s)) >= 1, 10), "dLog.txt names the clients' address",
            served_lines(s))
    time.sleep(1)
    s.check_equal(len(served_lines(s)), 1, "once: the three came from one address within the hour")
    s.check(all(named(line[47:]) for line in served_lines(s)), 'each line is "Server Zenticked " and the client',
            served_lines(s))
    status = s.driver.get_text(main, STATUS)
    s.check(named(status), "the status line names the last client", status)
    leave(s, main, proc)


@scenario(timeout=180)
def time_server_client_during_run(s):
    """While a Check waits for a silent server, rdate -p and a plain client are each answered within a
    second and their address logged as they come (once: the hourly rule); the status line names the newest
    client once the run's last text has had its 30 s."""
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind((SILENT, 123))
    try:
        proc, main = start(s, protocol=1, serverSource=1, manualA=SILENT, syncTimeout=10)
        s.require(wait_until(serving, 15), "the program listens on port 37")
        s.require(wait_until(lambda: s.driver.get_text(main, CHECK) == "Check", 10, interval=0.2),
                  "button 1 reads Check")
        result = {}
        watcher = threading.Thread(target=lambda: result.update(
            zip(("texts", "done"), watch(s, main, 75, SERVED, click=CHECK))))
        watcher.start()
        s.require(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith("Waiting for reply from"),
                             10, interval=0.1), "the Check waits for the silent server")

        asked = time.monotonic()
        rc, off = rdate(s)
        took = time.monotonic() - asked
        s.log("  rdate -p answered in %.3f s during the run" % took)
        s.check(rc == 0 and off is not None and abs(off) < 1.5 and took < 1.0,
                "rdate -p gets the clock within a second while the run waits", "exit %s, %s s off, %.3f s" % (
                    rc, off, took))
        second = Client()
        got = second.read(timeout=5)
        s.check(got is not None and second.served_within_bracket() and second.after - second.before < 1.0,
                "a second client of the same run gets its 4 bytes within a second",
                "%r after %.3f s" % (got, second.after - second.before))
        # While the time server runs the window keeps its idle look during a
        # run: the status line tells that the run goes on.
        status = s.driver.get_text(main, STATUS) or ""
        running = status.startswith("Waiting for reply from")
        s.check(running, "the run is still going (the status line waits for the server)", status)
        if running:
            early = wait_until(lambda: len(served_lines(s)) == 1, 2)
            status = s.driver.get_text(main, STATUS) or ""
            s.check(early and status.startswith("Waiting for reply from"),
                    "dLog.txt names the clients' address as they come, while the run still waits",
                    (served_lines(s), status))
        watcher.join(timeout=110)
        texts = result.get("texts", [])
        s.require(result.get("done"), "the status line names a client after the run", texts)
        ended = next((n for n, t in enumerate(texts) if t.startswith(("Unable to sync from", "Time out on"))), None)
        shown = next((n for n, t in enumerate(texts) if t.startswith(SERVED)), None)
        s.check(ended is not None and shown is not None and ended < shown,
                "the client is named only after the run's failure text", texts)
        times = [float(f["ms"]) for f in map(fields, getattr(watch, "lines", [])) if "text" in f]
        if ended is not None and shown is not None and len(times) == len(texts):
            s.check(times[shown] - times[ended] >= 29000, "and not before that text has stood 30 s",
                    (times[ended], times[shown]))
        s.check(named(texts[-1]), "the status line reads \"Server Zenticked \" and the client", texts[-1])
        s.check_equal(len(served_lines(s)), 1, "the clients' one address has exactly one line in dLog.txt")
        leave(s, main, proc)
    finally:
        silent.close()


@scenario()
def time_server_turned_off(s):
    """Options, Misc, the Server box unchecked and OK: ports 37 and 123 are free at once and a later client
    is refused."""
    proc, main = start(s)
    s.require(wait_until(serving, 15), "the program listens on port 37")
    s.require(wait_until(lambda: listening("udp", 123, "0.0.0.0"), 15), "and serves UDP port 123")
    s.require(wait_until(lambda: s.driver.get_text(main, CHECK) == "Check", 10, interval=0.2),
              "button 1 reads Check")
    sheet = open_sheet(s, main)
    s.require(sheet, "the Options sheet opens")
    page = show_page(s, sheet, MISC_PAGE)
    s.require(page, "the Misc page is shown")
    _, controls = s.driver.controls(page)
    box = next((c["hwnd"] for c in controls if c["id"] == SERVER_BOX), None)
    s.require(box, "the Misc page has the Server box 1038")
    s.check_equal(fields(s.driver.run("send", box, BM_GETCHECK, 0, 0).first).get("result"), "1",
                  "the Server box is checked")
    s.require(s.driver.click(page, SERVER_BOX), "the driver clicks the Server box")
    press(s, sheet, IDOK)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes with OK")
    s.check(wait_until(lambda: not serving(), 5), "port 37 is free again")
    s.check(wait_until(lambda: not listening("udp", 123, "0.0.0.0"), 5), "so is UDP port 123")
    s.check(refused(), "a client that connects now is refused")
    if leave(s, main, proc):
        s.check_equal(s.read_settings()["timeServerEnabled"], 0, "timeServerEnabled is saved off")


@scenario(timeout=120)
def time_server_port_held(s):
    """Port 37 held by another program at start-up: Zentick waits for it without spinning and
    serves as soon as the port is free."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("0.0.0.0", 37))
    try:
        proc, main = start(s)
        s.require(wait_until(lambda: s.driver.get_text(main, CHECK) == "Check", 10, interval=0.2),
                  "button 1 reads Check")
        time.sleep(2)  # the server thread is up and finds the port taken
        s.check(refused(), "nobody serves port 37 while the other program holds it")
        (program, server), wall = cpu_seconds(s, proc), time.monotonic()
        time.sleep(3)
        program_now, server_now = cpu_seconds(s, proc)
        wall = time.monotonic() - wall
        used, served = (program_now - program) / wall, (server_now - server) / wall
        s.log("  while the port was held: Zentick %.1f %%, its wineserver %.1f %% of one core"
              % (used * 100, served * 100))
        s.check(used < 0.2, "the waiting program stays near 0 % CPU (sanity bound 20 % of one core)",
                "%.1f %%" % (used * 100))
        s.check(used + served < 0.2, "so do the program and the wineserver that makes its socket calls, together",
                "%.1f %%" % ((used + served) * 100))
    finally:
        holder.close()
    client = {}

    def answered():
        try:
            c = Client()
        except ConnectionRefusedError:
            return False
        c.read()
        client["c"] = c
        return True

    s.check(wait_until(answered, 15, interval=0.2), "once the port is free a client is served")
    if "c" in client:
        s.check(client["c"].served_within_bracket(), "with the clock's reading", client["c"].data)
    leave(s, main, proc)


def connect_from(source):
    """One RFC-868 client from a loopback source address: its 4 bytes, or b"" when none came."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(5)
    data = b""
    try:
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", 37))
        while len(data) < 4:
            chunk = sock.recv(8)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    finally:
        sock.close()
    return data


@scenario(timeout=240)
def time_server_clients_logged_hourly(s):
    """1,000 RFC-868 connections from one address leave one "Server Zenticked" line; 3,000 more from 3,000
    addresses within the hour leave the hourly bound (2,048 lines in all) and, at the stop, one line that
    counts the 953 not named; every client gets its 4 bytes."""
    proc, main = start(s)
    s.require(wait_until(serving, 15), "the program listens on port 37")
    started = time.monotonic()
    answered = sum(len(connect_from("127.0.0.1")) == 4 for _ in range(1000))
    s.log("  1,000 connections from 127.0.0.1 in %.1f s" % (time.monotonic() - started))
    s.check_equal(answered, 1000, "every connection from one address is answered")
    time.sleep(2)  # the naming thread's batch is written
    s.check(len(served_lines(s)) == 1, "one line for the address", served_lines(s)[:5])
    started = time.monotonic()
    answered = sum(len(connect_from("127.2.%d.%d" % (i // 250, i % 250 + 1))) == 4 for i in range(3000))
    s.log("  3,000 connections from 3,000 addresses in %.1f s" % (time.monotonic() - started))
    s.check_equal(answered, 3000, "every connection from 3,000 addresses is answered")
    leave(s, main, proc)
    lines = s.log_lines()
    served = [l for l in lines if SERVED in l]
    unnamed = [l[47:] for l in lines if "RFC-868 clients served but not named: " in l]
    s.log("  %d \"Server Zenticked\" lines; %s" % (len(served), unnamed))
    s.check_equal(len(served), 2048, "the hourly bound: 2,048 lines")
    s.check_equal(unnamed, ["RFC-868 clients served but not named: 953"], "one line counts the others, at the stop")
