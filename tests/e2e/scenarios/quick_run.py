"""The quick run ("/q") end to end: a correction from chronyd that Wine lets
through, one an hour off that Wine refuses, and the rotation through a
server list on which every entry fails."""

import os
import re
import socket
import threading
import time

from e2elib import scenario
from peers import Chronyd, Rfc868Server, SntpServer
from settings_file import Settings

RFC868, SNTP = 0, 1
REFUSED = "Error setting Time Change Privileges"
NO_RESPONSE = "No response from"


def settings_for(protocol, **values):
    """Defaults with the server list and the given protocol; then the values."""
    settings = Settings.defaults()
    settings["protocol"] = protocol
    settings["serverSource"] = 0
    for name, value in values.items():
        settings[name] = value
    return settings


def write_servers(s, names):
    with open(s.path("ServFile.txt"), "wb") as out:
        out.write(b"".join(name.encode("latin-1") + b"\r\n" for name in names))


def quick_run(s, settings, servers, timeout):
    """Runs "/q" to its end: (exit code, the settings file's bytes before)."""
    s.write_settings(settings)
    write_servers(s, servers)
    rc, took = s.run_zentick("/q", timeout=timeout)
    s.log("  /q ended with %s after %.1f s" % (rc, took))
    s.check(rc is not None, "the quick run ends by itself", "still running after %d s" % timeout)
    return rc


def log_texts(s):
    """The caller's texts of dLog.txt's entries (after the time, the date and " : ")."""
    return [line[47:] for line in s.log_lines() if line[44:47] == " : "]


# --- a correction ---------------------------------------------------------------

@scenario()
def quick_run_corrects_from_chrony(s):
    """/q against chronyd on this machine's clock, by SNTP: Wine takes the tiny change; the log has the
    "Zenticked" line with the response time and the server; exit code 0."""
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    rc = quick_run(s, settings_for(SNTP), ["127.0.0.1"], 60)
    s.check_equal(rc, 0, "exit code")
    texts = log_texts(s)
    zenticked = [t for t in texts if t.startswith("Zenticked")]
    s.require(len(zenticked) == 1, 'dLog.txt has one "Zenticked" line', texts)
    # Wine does not take the gradual correction, and /q, with no later reading
    # to wait for, finds that out at once and steps.
    s.check(re.fullmatch(r"Zenticked, Time Corrected( by (- )?-?\d+\.\d{5} Scs)? in \d+ ms, "
                         r"Server used was 127\.0\.0\.1", zenticked[0]),
            'the line has the correction, " in N ms" and ", Server used was 127.0.0.1"', zenticked[0])
    s.check(not any(t.startswith((REFUSED, NO_RESPONSE)) for t in texts), "no failure is logged", texts)


@scenario(name="quick_run_refused_an_hour_off_sntp", protocol=SNTP)
@scenario(name="quick_run_refused_an_hour_off_rfc868", protocol=RFC868)
def quick_run_refused(s, protocol):
    """/q against a server an hour ahead: Wine refuses to set the clock; the log says
    "Error setting Time Change Privileges"; exit code 1."""
    server = SntpServer("now", offset=3600) if protocol == SNTP else Rfc868Server("now", offset=3600)
    with server:
        rc = quick_run(s, settings_for(protocol), ["127.0.0.1"], 60)
        asked = server.count()
    s.check(asked >= 1, "the server was asked", asked)
    s.check_equal(rc, 1, "exit code")
    texts = log_texts(s)
    s.check_equal([t for t in texts if t.startswith((REFUSED, "Zenticked", NO_RESPONSE))], [REFUSED],
                  "dLog.txt has the refusal and nothing else of the run")


# --- every entry fails ---------------------------------------------------------------

class FailingTimeServer:
    """A TCP listener on address:37 that gives no time: "hold" accepts and
    sends nothing, "close" accepts and closes at once. Records when each
    client came."""

    def __init__(self, address, mode):
        self.address, self.mode = address, mode
        self.arrivals, self.held = [], []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((address, 37))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.arrivals.append(time.monotonic())
            if self.mode == "hold":
                self.held.append(conn)
            else:
                conn.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=5)
        for conn in self.held:
            conn.close()
        self.sock.close()


SILENT, CLOSING, REFUSING = "127.0.0.2", "127.0.0.3", "127.0.0.4"  # nothing listens on the last one


@scenario(name="quick_run_rotation_from_entry_0", start=0,
          order=[SILENT, CLOSING, REFUSING, SILENT, CLOSING, REFUSING, SILENT], timeout=150)
@scenario(name="quick_run_rotation_from_entry_1", start=1, order=[CLOSING, REFUSING, SILENT], timeout=120)
def quick_run_rotation(s, start, order):
    """/q with three list entries that all fail (silent, closing, refusing; syncTimeout 5): from entry 0
    the list twice over and entry 0 a third time, from entry k > 0 each once from k round to k - 1; exit 1."""
    servers = [SILENT, CLOSING, REFUSING]
    settings = settings_for(RFC868, syncTimeout=5, serverIndex=start)
    with FailingTimeServer(SILENT, "hold") as silent, FailingTimeServer(CLOSING, "close") as closing:
        rc = quick_run(s, settings, servers, 120)
        arrivals = sorted([(t, SILENT) for t in silent.arrivals] + [(t, CLOSING) for t in closing.arrivals])
    s.check_equal(rc, 1, "exit code")
    texts = log_texts(s)
    s.check_equal([t[len(NO_RESPONSE):] for t in texts if t.startswith(NO_RESPONSE)], order,
                  '"No response from" lines, in the order the entries were tried')
    s.check_equal([name for _, name in arrivals], [name for name in order if name != REFUSING],
                  "the listening servers saw the queries in that order")
    s.check(not any(t.startswith(("Zenticked", REFUSED)) for t in texts), "nothing else is logged", texts)
    with open(s.path("dSync.dat"), "rb") as saved:
        s.check(saved.read() == settings.file_bytes(), "the advanced serverIndex is not saved")
