"""IPv6 end to end: chronyd listening on ::1 only; "/q" corrects from a list
entry that is a name with only an IPv6 address (from a hosts file of the
scenario's own) and from the literal ::1; a Check names the address in the
window and the scan shows the IPv6 row; the time server answers ntpdate and
rdate over IPv6 while IPv4 clients are named as before; a name of both
families whose IPv6 path loses every packet corrects through IPv4 at once."""

import ctypes
import os
import re
import socket
import subprocess
import time

from e2elib import scenario
from peers import Chronyd, Rfc868Server, listening
from sandbox import wait_until
from scenarios._options_sheet import IDCANCEL, press
from scenarios.quick_run import NO_RESPONSE, REFUSED, RFC868, SNTP, log_texts, quick_run, settings_for
from scenarios.scan_window import FAILED_TEXT, finished_rows, open_scan, prepare
from scenarios.sntp_server import UPSTREAM, run_against_chronyd
from scenarios.sync_runs import (CHECK, CHECKED, SERVER_NAME, STATUS, control_state, exit_program, sntp_settings,
                                 start, texts_of, watch)
from scenarios.time_server import SERVED, client_names, served_lines
from scenarios.time_server import start as start_server

CLONE_NEWNS = 0x00020000
V6_NAME = "zentick-v6.test"


def own_hosts(s, lines):
    """/etc/hosts with lines added, for this scenario's processes only: a
    mount namespace of its own with a copy bound over the file."""
    libc = ctypes.CDLL(None, use_errno=True)
    s.require(libc.unshare(CLONE_NEWNS) == 0, "a mount namespace of the scenario's own",
              os.strerror(ctypes.get_errno()))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    path = os.path.join(s.artifacts, "hosts")
    with open("/etc/hosts") as original, open(path, "w") as out:
        out.write(original.read() + "\n" + "".join(line + "\n" for line in lines))
    subprocess.run(["mount", "--bind", path, "/etc/hosts"], check=True)
    found = socket.getaddrinfo(V6_NAME, 123, type=socket.SOCK_DGRAM)
    s.log("  %s -> %s" % (V6_NAME, [a[4][0] for a in found]))


def chronyd_on_ipv6_loopback(s):
    Chronyd(os.path.join(s.artifacts, "chrony"), address="::1", processes=s.processes).start()
    s.check(not listening("udp", 123, "127.0.0.1") and not listening("udp", 123, "0.0.0.0"),
            "chronyd listens on ::1 only")


@scenario(timeout=150)
def ipv6_quick_run_name_and_literal(s):
    """/q corrects from chronyd on ::1: once through a name that has only an IPv6 address, once through the
    literal ::1; the log names the entry each time and logs no failure."""
    own_hosts(s, ["::1 " + V6_NAME])
    chronyd_on_ipv6_loopback(s)
    for entry in (V6_NAME, "::1"):
        open(s.path("dLog.txt"), "wb").close()
        rc = quick_run(s, settings_for(SNTP), [entry], 60)
        s.check_equal(rc, 0, "exit code of /q with the entry " + entry)
        texts = log_texts(s)
        zenticked = [t for t in texts if t.startswith("Zenticked")]
        s.check(len(zenticked) == 1 and zenticked[0].endswith(", Server used was " + entry),
                'one "Zenticked" line naming ' + entry, texts)
        s.check(not any("No response" in t or "Unable" in t for t in texts), "no failure is logged", texts)


@scenario(timeout=150)
def ipv6_check_and_scan(s):
    """A Check against the entry ::1 gives its result with the address in the window (and any progress text
    naming it the same way); the scan of a list with [::1] shows the IPv6 row with its address and an SNTP
    time (nothing answers RFC-868 there: the failure text)."""
    chronyd_on_ipv6_loopback(s)
    proc, hwnd = start(s, sntp_settings(), servers=("::1",))
    texts, done = watch(s, hwnd, STATUS, 15, until=CHECKED, click=CHECK)
    s.check(done, "the status line shows %r" % CHECKED, texts_of(texts))
    # The passes may skip a progress text against a server this near; each one seen names ::1.
    progress = [t for t in texts_of(texts) if t.startswith(("Looking for server at ", "Waiting for reply from "))]
    s.check(all(t.endswith(" ::1") for t in progress), "the progress names ::1", progress)
    s.check_equal(control_state(s, hwnd)[SERVER_NAME][0], "::1", "control 1032 shows the IPv6 address")
    s.screenshot("ipv6-check", settle=0.5)
    exit_program(s, hwnd, proc)

    prepare(s, ["[::1]"], sync_timeout=5)
    main, sheet, page, scan = open_scan(s)
    rows = finished_rows(s, scan)
    s.require(len(rows) == 1, "one row for the one entry", rows)
    s.check_equal(rows[0][:3], ["[::1]", "::1", FAILED_TEXT], "the IPv6 row: entry, address, no RFC-868 server")
    s.check(rows[0][3].isdigit(), "and milliseconds for RFC-2030", rows[0])
    s.screenshot("ipv6-scan")
    s.driver.close(scan)
    press(s, sheet, IDCANCEL)


def rdate(s, *args):
    proc = subprocess.run(["rdate"] + list(args), capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, TZ="UTC"))
    s.log("  rdate %s -> %d %s" % (" ".join(args), proc.returncode, (proc.stdout + proc.stderr).strip()))
    return proc.returncode


def ntpdate(s, address):
    proc = subprocess.run(["ntpdate", "-q", address], capture_output=True, text=True, timeout=30)
    out = (proc.stdout + proc.stderr).strip()
    s.log("  ntpdate -q %s -> %d: %s" % (address, proc.returncode, out))
    m = re.search(r"\) ([-+]\d+\.\d+) \+/- \d+\.\d+ \S+ s(\d+)", out)
    return float(m.group(1)) if proc.returncode == 0 and m else None


@scenario(timeout=120)
def ipv6_time_server(s):
    """The time server on both stacks: once its clock has been checked (against chronyd, with the server
    off meanwhile: its own time is no source), ntpdate -q ::1 and rdate -6 -p ::1 are answered, rdate -4 -p
    127.0.0.1 too; the IPv6 client is logged by its name or address, the IPv4 one exactly as before."""
    proc, main = start_server(s, timeServerEnabled=0, logServer=1, protocol=1, serverSource=1, manualA=UPSTREAM)
    # SNTP clients take a checked clock only.
    run_against_chronyd(s, main, 2)
    s.require(wait_until(lambda: all(listening(p, port, where) for p, port in (("tcp", 37), ("udp", 123))
                                     for where in ("::", "0.0.0.0")), 15, interval=0.2),
              "a socket per family and protocol on [::] and 0.0.0.0 (ports 37 and 123)")
    offset = ntpdate(s, "::1")
    s.check(offset is not None and abs(offset) < 0.05, "ntpdate -q ::1 takes the time", offset)
    s.check_equal(rdate(s, "-6", "-p", "::1"), 0, "rdate -6 -p ::1")
    s.check_equal(rdate(s, "-4", "-p", "127.0.0.1"), 0, "rdate -4 -p 127.0.0.1")
    names6 = {"::1"}
    try:
        names6.add(socket.gethostbyaddr("::1")[0])
    except OSError:
        pass
    s.check(wait_until(lambda: len(served_lines(s)) >= 3, 10), "every client is logged", served_lines(s))
    time.sleep(1)  # and no more lines come
    lines = [line.split(" : ", 1)[-1] for line in served_lines(s)]
    whom = [line[len(SERVED):] for line in lines if line.startswith(SERVED)]
    s.check(sum(w in names6 for w in whom) == 2, "the IPv6 clients (SNTP and RFC-868) by %s" % names6, whom)
    s.check(len(whom) == 3 and whom[-1] in client_names(), "the IPv4 client as before", whom)
    s.check(not any("::ffff:" in w for w in whom), "never as an IPv4-mapped address", whom)
    s.driver.command(main, 2)
    proc.wait(timeout=10)


BOTH_NAME = "zentick-both.test"


def drop_ipv6_input(s):
    """Every IPv6 packet that comes in is dropped (the send itself succeeds, as on a broken IPv6 path), in
    this scenario's own network namespace; counted."""
    rules = ("add table inet zentick_walk\n"
             "add chain inet zentick_walk input { type filter hook input priority 0 ; }\n"
             "add rule inet zentick_walk input meta nfproto ipv6 counter drop\n")
    proc = subprocess.run(["nft", "-f", "-"], input=rules, capture_output=True, text=True, timeout=10)
    s.require(proc.returncode == 0, "nft drops IPv6 input", proc.stderr)


def ipv6_dropped():
    out = subprocess.run(["nft", "list", "table", "inet", "zentick_walk"], capture_output=True, text=True,
                         timeout=10).stdout
    m = re.search(r"counter packets (\d+)", out)
    return int(m.group(1)) if m else 0


@scenario(timeout=150)
def ipv6_silent_path_corrects_through_ipv4(s):
    """A list entry that is a name with both families, ::1 first, whose IPv6 packets are all dropped on
    input: /q asks ::1, then 127.0.0.1 beside it after a short wait, and corrects from chronyd there, well
    within the time-out (15 s); exit code 0, no failure logged. The same by RFC-868, whose connect to ::1
    is lost: the answer of 127.0.0.1 comes as quickly."""
    own_hosts(s, ["::1 " + V6_NAME, "::1 " + BOTH_NAME, "127.0.0.1 " + BOTH_NAME])
    order = [a[4][0] for a in socket.getaddrinfo(BOTH_NAME, 123, type=socket.SOCK_DGRAM)]
    s.log("  %s -> %s" % (BOTH_NAME, order))
    s.require(order[:1] == ["::1"] and "127.0.0.1" in order, "the name gives ::1 first, then 127.0.0.1", order)
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    drop_ipv6_input(s)
    s.write_settings(settings_for(SNTP))
    with open(s.path("ServFile.txt"), "wb") as out:
        out.write(BOTH_NAME.encode() + b"\r\n")
    rc, took = s.run_zentick("/q", timeout=60)
    s.log("  /q with a silent first address ended with %s after %.2f s; IPv6 packets dropped: %d"
          % (rc, took, ipv6_dropped()))
    s.check_equal(rc, 0, "exit code of /q: corrected")
    s.check(ipv6_dropped() >= 1, "the request to ::1 was sent and lost")
    s.check(took < 5, "well within the time-out of 15 s", "%.2f s" % took)
    texts = log_texts(s)
    zenticked = [t for t in texts if t.startswith("Zenticked")]
    s.check(len(zenticked) == 1 and zenticked[0].endswith(", Server used was " + BOTH_NAME),
            'one "Zenticked" line naming ' + BOTH_NAME, texts)
    s.check(not any("No response" in t or "Unable" in t or "Time out" in t for t in texts), "no failure is logged",
            texts)

    # RFC-868 the same: the connect to ::1 is lost, 127.0.0.1's 4 bytes come within the time-out. Its
    # whole seconds may be refused by Wine as a correction (half a second or more): either way an answer.
    dropped = ipv6_dropped()
    open(s.path("dLog.txt"), "wb").close()
    s.write_settings(settings_for(RFC868))
    with Rfc868Server("now", offset=0.5) as server:
        rc, took = s.run_zentick("/q", timeout=60)
        asked = server.count()
    s.log("  RFC-868 /q ended with %s after %.2f s; IPv6 packets dropped since: %d" % (
        rc, took, ipv6_dropped() - dropped))
    texts = log_texts(s)
    s.check(ipv6_dropped() > dropped and asked >= 1, "the connect to ::1 was lost, 127.0.0.1 was asked",
            "%d IPv6 packets dropped, %d connections to 127.0.0.1" % (ipv6_dropped() - dropped, asked))
    s.check(took < 5 and rc in (0, 1), "the answer came well within the time-out", "exit %s, %.2f s" % (rc, took))
    s.check(any(t.startswith(("Zenticked", REFUSED)) for t in texts) and not any(NO_RESPONSE in t for t in texts),
            "the log has the correction (or Wine's refusal of it), no failure to answer", texts)
