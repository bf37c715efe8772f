"""zcheck.exe, the console check, end to end: against chronyd and scripted
servers, from the command line and from the server list, with a silent
server and with bad arguments; its lines, its exit codes, and nothing of
the program's files changed."""

import os
import re
import shutil

from e2elib import scenario
from peers import Chronyd, Rfc868Server, SntpServer
from settings_file import Settings

RFC868, SNTP = 0, 1
USAGE = "Usage: zcheck [server ...] [/samples:N] [/period:S] [/dataonly]"
SECONDS = r"[+-]\d{2,}\.\d{7}s"
SAMPLE = re.compile(r"\d\d:\d\d:\d\d, d:(%s) o:(%s)" % (SECONDS, SECONDS))
DATA = re.compile(r"\d\d:\d\d:\d\d, (%s)" % SECONDS)
NO_ANSWER = re.compile(r"\d\d:\d\d:\d\d, error: no answer")


def seconds(text):
    return float(text[:-1])


def prepare(s, protocol, servers=(), **values):
    """zcheck.exe beside Zentick.exe, the settings and the list; returns the files' bytes."""
    shutil.copy2(os.path.join(os.path.dirname(s.zentick_exe), "zcheck.exe"), s.path("zcheck.exe"))
    settings = Settings.defaults()
    settings["protocol"] = protocol
    settings["syncTimeout"] = 3
    for name, value in values.items():
        settings[name] = value
    s.write_settings(settings)
    with open(s.path("ServFile.txt"), "wb") as out:
        out.write(b"".join(name.encode("latin-1") + b"\r\n" for name in servers))
    return files(s)


def files(s):
    found = {}
    for name in sorted(os.listdir(s.program_dir)):
        if name != "zcheck.exe" and os.path.isfile(s.path(name)):
            with open(s.path(name), "rb") as f:
                found[name] = f.read()
    return found


def zcheck(s, *args, timeout=90):
    proc = s.wine([s.program_win + "zcheck.exe"] + list(args), timeout=timeout)
    lines = [line.rstrip("\r") for line in proc.stdout.split("\n") if line.strip()]
    s.log("  zcheck %s -> %s\n    %s" % (" ".join(args), proc.returncode, "\n    ".join(lines)))
    return proc.returncode, lines, proc.stderr


@scenario(timeout=150)
def zcheck_one_server_chrony(s):
    """zcheck 127.0.0.1 /samples:3 /period:1 against chronyd: a header with the address, SNTP, stratum 8 and
    the round trip, three samples a second apart with offsets near 0, exit 0; the program's files untouched."""
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    before = prepare(s, SNTP, ["127.0.0.9"])
    rc, lines, _ = zcheck(s, "127.0.0.1", "/samples:3", "/period:1")
    s.check_equal(rc, 0, "exit code")
    s.require(len(lines) == 4, "a header and three sample lines", lines)
    header = re.fullmatch(r"Tracking 127\.0\.0\.1 \(127\.0\.0\.1, port 123\), SNTP, stratum 8, round trip (%s)\."
                          % SECONDS, lines[0])
    s.check(header, "the header names the server, its address and port, SNTP, stratum 8, the round trip", lines[0])
    samples = [SAMPLE.fullmatch(line) for line in lines[1:]]
    s.check(all(samples), 'each sample reads "HH:MM:SS, d:+00.0000000s o:+00.0000000s"', lines[1:])
    if all(samples):
        s.check(all(0 <= seconds(m.group(1)) < 0.1 and abs(seconds(m.group(2))) < 0.05 for m in samples),
                "round trips and offsets are those of a server on this clock", lines[1:])
        times = [int(line[:2]) * 3600 + int(line[3:5]) * 60 + int(line[6:8]) for line in lines[1:]]
        steps = [(b - a) % 86400 for a, b in zip(times, times[1:])]
        s.check(all(step in (0, 1, 2) for step in steps), "the samples are about a second apart", steps)
    s.check(files(s) == before, "settings, list and log are as they were (nothing saved, nothing logged)")


@scenario(timeout=180)
def zcheck_list_data_only(s):
    """zcheck /samples:2 /period:0 /dataonly with no server given: every list entry in turn (chronyd and a
    scripted server 5 s ahead), only "HH:MM:SS, +00.0000000s" lines, exit 0. Then RFC-868 from the settings
    to a name: resolved, stratum "-", the hour ahead shown and not set."""
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    with SntpServer("now", offset=5.0, address="127.0.0.2") as ahead:
        prepare(s, SNTP, ["127.0.0.1", "127.0.0.2"])
        rc, lines, _ = zcheck(s, "/samples:2", "/period:0", "/dataonly")
        asked = ahead.count()
    s.check_equal(rc, 0, "exit code")
    data = [DATA.fullmatch(line) for line in lines]
    s.require(len(lines) == 4 and all(data), "four data lines and nothing else", lines)
    s.check(all(abs(seconds(m.group(1))) < 0.05 for m in data[:2]), "chronyd's two samples are near 0", lines[:2])
    s.check(all(abs(seconds(m.group(1)) - 5.0) < 0.05 for m in data[2:]), "the scripted server's are near +5 s",
            lines[2:])
    s.check(asked >= 2, "the scripted server was asked for both samples", asked)

    with Rfc868Server("now", offset=3600):
        prepare(s, RFC868)
        rc, lines, _ = zcheck(s, "localhost")
    s.check_equal(rc, 0, "exit code by RFC-868 to a name")
    s.require(len(lines) == 2, "a header and one sample", lines)
    s.check(re.fullmatch(r"Tracking localhost \(127\.0\.0\.1, port 37\), RFC-868, stratum -, round trip %s\."
                         % SECONDS, lines[0]), "the RFC-868 header, resolved from the name", lines[0])
    m = SAMPLE.fullmatch(lines[1])
    s.check(m and abs(seconds(m.group(2)) - 3600) < 1.5, "the hour ahead is shown, not set", lines[1])


@scenario(timeout=150)
def zcheck_silent_server(s):
    """A silent server among two (syncTimeout 3): its header says "no answer", each of its samples reads
    "HH:MM:SS, error: no answer", chronyd's lines stay good, exit 1."""
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    with SntpServer("silent", address="127.0.0.3") as silent:
        prepare(s, SNTP)
        rc, lines, _ = zcheck(s, "127.0.0.3", "127.0.0.1", "/samples:2", "/period:1")
        asked = silent.count()
    s.check_equal(rc, 1, "exit code")
    s.require(len(lines) == 6, "two headers and two samples each", lines)
    s.check_equal(lines[0], "Tracking 127.0.0.3 (127.0.0.3, port 123), SNTP, no answer.", "the silent server's header")
    s.check(all(NO_ANSWER.fullmatch(line) for line in lines[1:3]), "its samples say so", lines[1:3])
    s.check(lines[3].startswith("Tracking 127.0.0.1 (127.0.0.1, port 123), SNTP, stratum 8,"), "chronyd's header",
            lines[3])
    s.check(all(SAMPLE.fullmatch(line) for line in lines[4:]), "chronyd's samples", lines[4:])
    s.check(asked >= 2, "the silent server was asked each time", asked)


@scenario(timeout=120)
def zcheck_bad_arguments(s):
    """Bad arguments end with exit 2 and the usage text on the error output, before any server is asked;
    /? prints it on the output with exit 0."""
    prepare(s, SNTP)
    with SntpServer("now") as server:
        for args in (["/samples:0"], ["/samples:x"], ["/samples:"], ["/period:86401"], ["/period:-1"],
                     ["/bogus"], ["127.0.0.1", "/dataonly:1"], ["x" * 600]):
            rc, lines, err = zcheck(s, *args)
            s.check(rc == 2 and USAGE in err and not lines, "%s: exit 2 and the usage text" % " ".join(args)[:40],
                    (rc, err[:200], lines))
        asked = server.count()
    s.check_equal(asked, 0, "no server was asked")
    rc, lines, _ = zcheck(s, "/?")
    s.check(rc == 0 and lines and lines[0] == USAGE, "/?: the usage text and exit 0", (rc, lines[:1]))
