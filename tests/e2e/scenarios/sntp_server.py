"""The internal time server's SNTP side seen by its clients: until its clock
has been checked Zentick answers as an unsynchronised server and ntpdate -q
and chronyd -Q refuse it; after a Check they take its time and find it
within a millisecond of their own clock; a table of crafted datagrams gets
exactly the answers of a server; the Windows Time service's requests are
answered until a Correct from a stratum-15 server ends the claim, and a
check against Zentick's own port makes none; after a check against chronyd the replies
name chronyd as their source one stratum further down; port 123 held by
another program on IPv4 leaves RFC-868 and SNTP over IPv6 serving at no more
cost than port 37 held does, and the wait and its end are logged, naming the
family; a flood from 10,000 addresses is
answered without wiping the log; a Check's result stays in the status line
while clients are served."""

import os
import re
import socket
import struct
import subprocess
import time

from e2elib import scenario
from peers import Chronyd, NTP_UNIX_DELTA, listening
from sandbox import wait_until
from scenarios._options_sheet import IDOK, MISC_PAGE, open_sheet, press, show_page
from scenarios.service import rdate
from scenarios.tray import WM_MOUSEMOVE, minimise, tray_icons, tray_message
from scenarios.window_commands import tray_tips
from scenarios.time_server import SERVED, STATUS, cpu_seconds, leave, named, served_lines, start, watch

SERVER_BOX = 1038
UPSTREAM = "127.0.0.2"  # chronyd, when Zentick checks against it
WAIT_LINE = "SNTP clients wait until this clock is checked"
PORT_HELD = "Port in use, the server waits for it: UDP 123 on IPv4"
PORT_TAKEN = "Server now serving on port UDP 123 on IPv4"
CHECKED = "Time Checked"


def sntp_serving():
    return listening("udp", 123, "0.0.0.0")


def ntpdate(s):
    """ntpdate -q 127.0.0.1: (offset in seconds, stratum), or (None, None)."""
    proc = subprocess.run(["ntpdate", "-q", "127.0.0.1"], capture_output=True, text=True, timeout=30)
    out = (proc.stdout + proc.stderr).strip()
    s.log("  ntpdate -q 127.0.0.1 -> %d: %s" % (proc.returncode, out))
    # "2026-12-21 04:34:31.123456 (+0000) +0.000017 +/- 0.000211 127.0.0.1 s10 no-leap"
    m = re.search(r"\) ([-+]\d+\.\d+) \+/- \d+\.\d+ \S+ s(\d+)", out)
    return (float(m.group(1)), int(m.group(2))) if proc.returncode == 0 and m else (None, None)


def chronyd_q(s):
    """chronyd -Q with a server line for 127.0.0.1: it only prints what it
    measured, and sets nothing. The offset in seconds, or None."""
    proc = subprocess.run(["chronyd", "-Q", "-u", "root", "-f", "/dev/null", "server 127.0.0.1 iburst maxsamples 1"],
                          capture_output=True, text=True, timeout=60)
    out = (proc.stdout + proc.stderr).strip()
    s.log("  chronyd -Q 'server 127.0.0.1 iburst' -> %d: %s" % (proc.returncode, out.replace("\n", " | ")))
    m = re.search(r"System clock wrong by (-?\d+\.\d+) seconds \(ignored\)", out)
    return float(m.group(1)) if proc.returncode == 0 and m else None


def request(first=0x23, length=48, mark=0):
    """A datagram: the first byte, zeros, and a transmit timestamp that marks it."""
    data = bytearray(length)
    if length:
        data[0] = first
    if length >= 48:
        data[40:48] = struct.pack(">II", 0xE0000000, mark)
    return bytes(data)


def exchange(datagrams, wait=2.0, address="127.0.0.1"):
    """Sends every datagram from one socket, then a marked request of its own;
    returns the replies that came before (and including) the marked one's."""
    sock = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(wait)
    replies = []
    try:
        for d in datagrams:
            sock.sendto(d, (address, 123))
        sock.sendto(request(mark=0xFFFF), (address, 123))
        while True:
            data, _ = sock.recvfrom(4096)
            replies.append(data)
            if len(data) >= 32 and data[24:32] == struct.pack(">II", 0xE0000000, 0xFFFF):
                break
    except socket.timeout:
        pass
    finally:
        sock.close()
    return replies


def fields(reply):
    first, stratum, poll, precision, delay, dispersion = struct.unpack(">BBbbII", reply[:12])
    ref, originate, receive, transmit = (struct.unpack(">Q", reply[i:i + 8])[0] for i in (16, 24, 32, 40))
    return {"leap": first >> 6, "version": first >> 3 & 7, "mode": first & 7, "stratum": stratum, "poll": poll,
            "precision": precision, "delay": delay / 65536, "dispersion": dispersion / 65536,
            "refid": reply[12:16], "reference": ref / 2**32 - NTP_UNIX_DELTA, "originate": originate,
            "receive": receive / 2**32 - NTP_UNIX_DELTA, "transmit": transmit / 2**32 - NTP_UNIX_DELTA}


# --- scenarios ----------------------------------------------------------------------

def log_texts(s):
    return [line[47:] for line in s.log_lines() if line[44:47] == " : "]


def switch_server(s, main, on):
    """The Server box on the Misc page, as a user ticks or clears it, then OK."""
    sheet = open_sheet(s, main)
    s.require(sheet, "the Options sheet opens")
    page = show_page(s, sheet, MISC_PAGE)
    s.require(page and s.driver.click(page, SERVER_BOX), "the Server box is %s" % ("ticked" if on else "cleared"))
    press(s, sheet, IDOK)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes with OK")
    s.require(wait_until(lambda: sntp_serving() == on, 10), "UDP port 123 is %s" % ("served" if on else "free"))


def check_against_own_server(s, main):
    """A Check by RFC-868 against Zentick's own server on 127.0.0.1 (settings of self_checked)."""
    texts, done = watch(s, main, 20, CHECKED, click=1)
    s.require(done, "the Check ends with its result", texts)


def self_checked(**values):
    """Settings for a Zentick that checks against its own RFC-868 server (port 37 is free of others)."""
    values.setdefault("protocol", 0)
    values.setdefault("serverSource", 1)
    values.setdefault("manualA", "127.0.0.1")
    values.setdefault("logChecks", 1)
    return values


def run_against_chronyd(s, main, stratum, click=1, until=CHECKED):
    """With the server off: a Check (or, click 3, a Correct) against chronyd of that stratum on UPSTREAM;
    then chronyd stops, and the Server box is ticked again."""
    chrony = Chronyd(os.path.join(s.artifacts, "chrony%d" % stratum), processes=s.processes, address=UPSTREAM,
                     local_stratum=stratum).start()
    texts, done = watch(s, main, 20, until, click=click)
    s.require(done, "the run against chronyd (stratum %d) ends with its result" % stratum, texts)
    chrony.stop()
    s.require(wait_until(lambda: not listening("udp", 123, UPSTREAM), 10), "chronyd has let its port go")
    switch_server(s, main, True)


@scenario(timeout=180)
def sntp_server_honest_until_checked(s):
    """A fresh Zentick with its server on answers as an NTP server without a source (leap indicator 3,
    stratum 0, "INIT") and logs once that SNTP clients wait; ntpdate -q and chronyd -Q refuse it. After a
    Check against chronyd at stratum 2 (on 127.0.0.2, the server off meanwhile) it answers leap indicator 0,
    stratum 3, chronyd's address; both clients take its time within a millisecond; the client is named in
    the status line and, asking again and again, logged once (the hourly rule)."""
    proc, main = start(s, protocol=1, serverSource=1, manualA=UPSTREAM, logChecks=1, syncTimeout=10)
    s.require(wait_until(sntp_serving, 15), "the program serves UDP port 123")
    replies = exchange([])
    s.require(len(replies) == 1 and len(replies[0]) == 48, "a reply", replies)
    f = fields(replies[0])
    s.log("  unchecked: %s" % f)
    s.check((f["leap"], f["stratum"], f["refid"], f["reference"] + NTP_UNIX_DELTA) == (3, 0, b"INIT", 0),
            "unchecked: leap indicator 3, stratum 0, reference INIT, no reference time", f)
    offset, _ = ntpdate(s)
    s.check(offset is None, "ntpdate -q refuses the unchecked clock", offset)
    s.check(chronyd_q(s) is None, "chronyd -Q refuses it too")
    s.check_equal(log_texts(s).count(WAIT_LINE), 1, "dLog.txt says once that SNTP clients wait")

    switch_server(s, main, False)
    run_against_chronyd(s, main, 2)
    replies = exchange([])
    s.require(len(replies) == 1 and len(replies[0]) == 48, "a reply", replies)
    f = fields(replies[0])
    s.log("  checked: %s" % f)
    s.check_equal((f["leap"], f["stratum"], f["refid"]), (0, 3, socket.inet_aton(UPSTREAM)),
                  "checked: leap indicator 0, stratum 3, the upstream's address")
    s.check_equal(log_texts(s).count(WAIT_LINE), 1, "started again with a reading: no new wait line")
    offset, stratum = ntpdate(s)
    s.check(offset is not None and abs(offset) < 0.001, "ntpdate -q takes the time: offset below 1 ms", offset)
    s.check_equal(stratum, 3, "ntpdate sees stratum 3")
    offset = chronyd_q(s)
    s.check(offset is not None and abs(offset) < 0.001, "chronyd -Q takes the time: offset below 1 ms", offset)
    # Asked again and again, as a client polls; one exchange on a busy machine may be a little off, so
    # the best of three.
    offsets = [ntpdate(s)[0] for _ in range(3)]
    s.check(all(o is not None for o in offsets) and min(abs(o) for o in offsets) < 0.001,
            "ntpdate -q again: served each time, best offset below 1 ms", offsets)
    texts, done = watch(s, main, 40, SERVED)
    s.check(done and named(texts[-1]), 'the status line names the client after "Server Zenticked "', texts)
    s.check(wait_until(lambda: len(served_lines(s)) == 1, 5), "the client's many requests give one log line",
            served_lines(s))
    time.sleep(1)
    s.check_equal(len(served_lines(s)), 1, "and no more")
    leave(s, main, proc)


@scenario()
def sntp_server_crafted_requests(s):
    """Client requests (mode 3) and symmetric-active ones (mode 1, the Windows Time service's to a peer
    without ",0x8") of versions 1 to 4 get a 48-byte reply of their version, mode 4 or 2, echoing their
    transmit timestamp and read from the clock around it; every other mode (control queries of ntpq and
    private ones of ntpdc included), other versions, short datagrams and the signed requests of domain
    members (68 and 120 bytes, for a domain controller to answer) get nothing."""
    proc, main = start(s)
    s.require(wait_until(sntp_serving, 15), "the program serves UDP port 123")
    answered = [("version %d" % v, request((v << 3) | 3, mark=v), v, 4) for v in (1, 2, 3, 4)]
    answered += [("symmetric active, version %d" % v, request((v << 3) | 1, mark=10 + v), v, 2) for v in (1, 3, 4)]
    answered += [("with extension fields", request(0x23, 72, mark=5), 4, 4),
                 ("long", request(0x23, 1000, mark=6), 4, 4)]
    dropped = [("version 0", request(0x03)), ("version 5", request(0x2B)), ("version 7", request(0x3B))]
    dropped += [("mode %d" % m, request(0x20 | m)) for m in (0, 2, 4, 5)]
    dropped += [("ntpq read variables", bytes([0x16, 0x02, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0])),
                ("ntpq, padded", request(0x26)),
                ("ntpdc monlist", bytes([0x17, 0x00, 0x03, 0x2A]) + bytes(188)),
                ("a domain member's signed request", request(0x1B, 68)),
                ("its extended form", request(0x1B, 120)),
                ("short", request(0x23, 47)), ("empty", b""), ("garbage", bytes((i * 37 + 5) % 256 for i in range(48)))]
    before = time.time()
    replies = exchange([d for _, d in dropped] + [d for _, d, _, _ in answered])
    after = time.time()
    s.check_equal(len(replies), len(answered) + 1, "one reply for each request, none for the rest")
    for (name, datagram, version, mode), reply in zip(answered, replies):
        f = fields(reply) if len(reply) == 48 else {}
        s.check(len(reply) == 48 and f["mode"] == mode and f["version"] == version and f["leap"] == 3,
                "%s: 48 bytes, mode %d, version %d, leap 3 (not checked yet)" % (name, mode, version), f or reply)
        if not f:
            continue
        s.check(f["originate"] == struct.unpack(">Q", datagram[40:48])[0], "%s: originate echoes transmit" % name)
        s.check(before - 0.01 <= f["receive"] <= f["transmit"] <= after + 0.01,
                "%s: receive and transmit times in order, from the clock" % name, f)
        s.check(f["stratum"] == 0 and f["refid"] == b"INIT" and f["delay"] == 0,
                "%s: stratum 0, INIT, root delay 0" % name, f)
    leave(s, main, proc)


def windows_time_requests():
    """What the Windows Time service sends (NTP version 3): to a peer without ",0x8" mode 1, with leap 3
    until it is synchronised and leap 0 after; with ",0x8" mode 3; a domain member its signed request."""
    return [("mode 1, leap 3", request(0xD9, mark=1), 2), ("mode 1, leap 0", request(0x19, mark=2), 2),
            ("mode 3", request(0x1B, mark=3), 4), ("signed (MS-SNTP)", request(0x1B, 68, mark=4), None)]


def served_windows_time(s):
    """The replies to windows_time_requests, checked for their modes; the fields of each reply."""
    asked = windows_time_requests()
    replies = exchange([d for _, d, _ in asked])
    wanted = [(name, mode) for name, _, mode in asked if mode]
    s.check_equal(len(replies), len(wanted) + 1, "a reply to each but the signed request")
    got = []
    for (name, mode), reply in zip(wanted, replies):
        f = fields(reply) if len(reply) == 48 else {}
        s.check(f and f["mode"] == mode and f["version"] == 3, "%s: a mode-%d reply of version 3" % (name, mode),
                f or reply)
        got.append(f)
    return got


@scenario(timeout=240)
def sntp_server_windows_time_and_its_claim(s):
    """After a Check against chronyd at stratum 2, requests shaped like the Windows Time service's (mode 1
    with leap 3, then leap 0; mode 3) get mode-2 and mode-4 replies with leap indicator 0 and stratum 3,
    and its signed one none; a Correct from a chronyd of stratum 15 then makes every reply say leap
    indicator 3, stratum 0, "INIT"."""
    proc, main = start(s, timeServerEnabled=0, protocol=1, serverSource=1, manualA=UPSTREAM, logChecks=1,
                       syncTimeout=10)
    run_against_chronyd(s, main, 2)
    for f in served_windows_time(s):
        s.log("  checked: %s" % f)
        s.check_equal((f.get("leap"), f.get("stratum"), f.get("refid")), (0, 3, socket.inet_aton(UPSTREAM)),
                      "after the Check: leap indicator 0, stratum 3, chronyd's address")

    switch_server(s, main, False)
    run_against_chronyd(s, main, 15, click=3, until="Time Corrected")
    for f in served_windows_time(s):
        s.log("  after the stratum-15 Correct: %s" % f)
        s.check_equal((f.get("leap"), f.get("stratum"), f.get("refid")), (3, 0, b"INIT"),
                      "after a Correct from stratum 15: leap indicator 3, stratum 0, INIT")
    leave(s, main, proc)


@scenario(timeout=150)
def sntp_server_own_port_is_no_source(s):
    """An unchecked Zentick that checks by RFC-868 against its own server on 127.0.0.1 still answers SNTP
    clients with leap indicator 3, stratum 0, "INIT": its own time is no reading to serve from."""
    proc, main = start(s, **self_checked())
    s.require(wait_until(sntp_serving, 15), "the program serves UDP port 123")
    s.require(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 15), "and TCP port 37")
    check_against_own_server(s, main)
    replies = exchange([])
    s.require(len(replies) == 1 and len(replies[0]) == 48, "a reply", replies)
    f = fields(replies[0])
    s.log("  after the Check against itself: %s" % f)
    s.check_equal((f["leap"], f["stratum"], f["refid"]), (3, 0, b"INIT"),
                  "leap indicator 3, stratum 0, INIT, as before the Check")
    leave(s, main, proc)


@scenario(timeout=150)
def sntp_server_after_a_check(s):
    """After a Check against chronyd (local stratum 8, on 127.0.0.2), the Server box turned on: the replies
    say stratum 9, reference chronyd's address, reference time the check's, and distances that common
    clients take; ntpdate agrees."""
    # chronyd on an address of its own: 127.0.0.1:123 is left for Zentick's server.
    chrony = Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes, address=UPSTREAM).start()
    proc, main = start(s, timeServerEnabled=0, protocol=1, serverSource=1, manualA=UPSTREAM)
    texts, done = watch(s, main, 20, "Time Checked", click=1)
    s.require(done, "the Check against chronyd ends with its result", texts)
    checked = time.time()
    chrony.stop()
    s.require(wait_until(lambda: not listening("udp", 123, UPSTREAM), 10), "chronyd has let its port go")

    sheet = open_sheet(s, main)
    s.require(sheet, "the Options sheet opens")
    page = show_page(s, sheet, MISC_PAGE)
    s.require(page and s.driver.click(page, SERVER_BOX), "the Server box is ticked")
    press(s, sheet, IDOK)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes with OK")
    s.require(wait_until(sntp_serving, 10), "the program serves UDP port 123")
    replies = exchange([])
    s.require(len(replies) == 1 and len(replies[0]) == 48, "a reply", replies)
    f = fields(replies[0])
    s.log("  reply: %s" % f)
    s.check_equal(f["stratum"], 9, "stratum: chronyd's 8, plus one")
    s.check_equal(f["refid"], socket.inet_aton(UPSTREAM), "reference ID: chronyd's address")
    s.check(checked - 15 <= f["reference"] <= checked + 0.5, "reference time: the check's", f["reference"])
    s.check(0 < f["delay"] < 0.1, "root delay: chronyd's and the round trip", f["delay"])
    s.check(f["delay"] / 2 + f["dispersion"] < 1.5, "a root distance that ntpd (1.5 s) and chrony (3 s) take", f)
    offset, stratum = ntpdate(s)
    s.check(offset is not None and abs(offset) < 0.001, "ntpdate -q takes the time: offset below 1 ms", offset)
    s.check_equal(stratum, 9, "ntpdate sees stratum 9")
    leave(s, main, proc)


def tip_becomes(s, main, want):
    """A mouse move over the tray icon brings its tip up to date: it reads want (within 5 s)."""
    tips = []

    def look():
        tray_message(s, main, WM_MOUSEMOVE)
        tips[:] = tray_tips(s)
        return tips == [want]
    done = wait_until(look, 5, interval=0.3)
    s.log("  tray tips: %r" % tips)
    return done


def held_cpu(s, port, kind, while_held=None):
    """Zentick started with another program holding port (kind "tcp" or "udp"): its CPU share and its
    wineserver's over three seconds, and whether the other protocol serves meanwhile; then while_held(main),
    before the port is freed."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM if kind == "tcp" else socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", port))
    if kind == "tcp":
        holder.listen(1)
    try:
        proc, main = start(s)
        s.require(wait_until(lambda: s.driver.get_text(main, 1) == "Check", 10, interval=0.2), "button 1 reads Check")
        time.sleep(2)  # both server threads are up; one finds its port taken
        if kind == "udp":
            rc, off = rdate(s)
            s.check(rc == 0 and off is not None and abs(off) < 2, "with UDP 123 held, rdate -p is served", off)
        else:
            replies = exchange([])
            s.check(len(replies) == 1 and len(replies[0]) == 48, "with TCP 37 held, SNTP is served", replies)
        (program, server), wall = cpu_seconds(s, proc), time.monotonic()
        time.sleep(3)
        program_now, server_now = cpu_seconds(s, proc)
        wall = time.monotonic() - wall
        used = (program_now - program + server_now - server) / wall
        s.log("  %s %d held: Zentick and its wineserver %.2f %% of one core" % (kind, port, used * 100))
        if while_held:
            while_held(main)
    finally:
        holder.close()
    return proc, main, used


@scenario(timeout=150)
def sntp_server_port_held(s):
    """Port 123 held on IPv4 by another program at start-up: RFC-868 goes on serving and SNTP answers on
    ::1, the IPv4 side waits without costing more CPU than a held port 37 does; the log says once that it
    waits for UDP 123 on IPv4 and the tray tip that UDP 123 on IPv4 is waited for; once the port is free
    SNTP is served over IPv4, the log says so once and the tip names both protocols alone."""
    proc, main, held37 = held_cpu(s, 37, "tcp")
    leave(s, main, proc)

    def told(main):
        s.require(minimise(s, main) and wait_until(lambda: tray_icons(s) == 1, 5, interval=0.2), "in the tray")
        replies = exchange([], address="::1")
        s.check(len(replies) == 1 and len(replies[0]) == 48 and replies[0][0] & 7 == 4,
                "with UDP 123 held on IPv4, SNTP answers on ::1", replies)
        s.check(tip_becomes(s, main, "Zentick 1.4\r\nServer Active (RFC-868, RFC-2030; waiting for UDP 123 on IPv4)"),
                "the tray tip says both are served and UDP 123 on IPv4 waited for")
        # The log also has the first start's wait for TCP 37.
        s.check_equal([t for t in log_texts(s) if t.startswith("Port in use") and "UDP 123" in t], [PORT_HELD],
                      "the wait is logged once, naming the port and the family")
        s.check(not any(t.startswith("Server now serving on port") and "UDP 123" in t for t in log_texts(s)),
                "the port is not told as taken while it is held")
    proc, main, held123 = held_cpu(s, 123, "udp", told)
    s.check(held123 < 0.05, "the wait for port 123 stays near 0 % CPU (sanity bound 5 % of one core)",
            "%.2f %%" % (held123 * 100))
    # A clock tick (10 ms) over 3 s is a third of a per cent: the two differ by noise only.
    s.check(held123 <= held37 + 0.01, "it costs no more than the wait for port 37",
            "%.2f %% against %.2f %%" % (held123 * 100, held37 * 100))
    s.check(wait_until(lambda: len(exchange([])) == 1, 10, interval=0.5), "once port 123 is free, SNTP is served")
    s.check(wait_until(lambda: PORT_TAKEN in log_texts(s), 5), "the port taken is logged", log_texts(s))
    s.check_equal(log_texts(s).count(PORT_TAKEN), 1, "once")
    s.check(tip_becomes(s, main, "Zentick 1.4\r\nServer Active (RFC-868, RFC-2030)"),
            "the tray tip says both are served")
    leave(s, main, proc)


def flood(s, addresses, rounds):
    """SNTP requests from addresses loopback source addresses (127.1.x.y), rounds times over: each
    request from a socket of its own, its reply awaited. The count of replies."""
    answered = 0
    for _ in range(rounds):
        for i in range(addresses):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.settimeout(2)
            try:
                sock.bind(("127.1.%d.%d" % (i // 250, i % 250 + 1), 0))
                sock.sendto(request(mark=i), ("127.0.0.1", 123))
                data, _ = sock.recvfrom(512)
                answered += len(data) == 48
            except OSError:
                pass
            finally:
                sock.close()
    return answered


def memory_kb(proc):
    """VmRSS of the Wine process that runs Zentick.exe (the session's)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/stat" % pid) as f:
                session = int(f.read().rsplit(")", 1)[1].split()[3])
            if session == proc.pid and b"Zentick.exe" in cmdline:
                with open("/proc/%s/status" % pid) as f:
                    return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration, ValueError):
            continue
    return None


@scenario(timeout=300)
def sntp_server_flood_keeps_the_log(s):
    """A Check, then SNTP requests from 10,000 loopback addresses three times: every one answered, at most
    5,000 "Server Zenticked" lines (one line says how many more were served), and the Check's line is
    still in dLog.txt or dLogOld.txt."""
    proc, main = start(s, **self_checked())
    s.require(wait_until(sntp_serving, 15), "the program serves UDP port 123")
    check_against_own_server(s, main)
    before = memory_kb(proc)
    started = time.monotonic()
    answered = flood(s, 10000, 3)
    took = time.monotonic() - started
    after = memory_kb(proc)
    s.log("  flood: %d of 30000 answered in %.1f s; Zentick.exe VmRSS %s kB before, %s kB after" % (
        answered, took, before, after))
    s.check_equal(answered, 30000, "every request is answered")
    leave(s, main, proc)
    lines = s.log_lines() + s.log_lines("dLogOld.txt")
    served = [l for l in lines if SERVED in l]
    s.log("  %d \"Server Zenticked\" lines, %d lines in all" % (len(served), len(lines)))
    s.check(0 < len(served) <= 5000, 'at most 5,000 "Server Zenticked" lines', len(served))
    unnamed = [l[47:] for l in lines if "SNTP clients served but not named: " in l]
    s.log("  %s" % unnamed)
    s.check(len(unnamed) == 1, "one line tells how many clients were not named", unnamed)
    s.check(any(CHECKED in l for l in lines), "the Check's line is still in the log")


@scenario(timeout=180)
def sntp_server_result_stays(s):
    """With the server on and SNTP clients served before and during a Check, the Check's result is still
    in the status line 5 s after it appeared; clients served after it are named later."""
    proc, main = start(s, **self_checked())
    s.require(wait_until(sntp_serving, 15), "the program serves UDP port 123")
    stop = []

    def clients():
        while not stop:
            exchange([], wait=0.5)
            time.sleep(0.2)

    import threading
    worker = threading.Thread(target=clients)
    worker.start()
    try:
        texts, done = watch(s, main, 10, SERVED)
        s.require(done, "a client is named before the Check", texts)
        texts, done = watch(s, main, 20, CHECKED, click=1)
        s.require(done, "the Check shows its result", texts)
        result = texts[-1]
        time.sleep(5)
        shown = s.driver.get_text(main, STATUS)
        s.check_equal(shown, result, "5 s later, with clients served all the while, the result is still there")
        s.check(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith(SERVED), 40, interval=0.5),
                "after its 30 s the newest client is named", s.driver.get_text(main, STATUS))
    finally:
        stop.append(1)
        worker.join()
    leave(s, main, proc)
