"""What the benchmark pieces share: paths, reading a process's CPU time and
memory from /proc, finding a Wine prefix's processes, quantiles, and running
a piece inside a network namespace of its own."""

import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import sandbox  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# --- one process, from /proc --------------------------------------------------

def read(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError:
        return None


def stat_cpu_seconds(pid):
    """utime + stime of the whole process (exited threads included), in
    seconds; None when the process is gone. Resolution: one clock tick."""
    data = read("/proc/%d/stat" % pid)
    if data is None:
        return None
    fields = data[data.rindex(b")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # fields 14 and 15 of stat(5)


def thread_runtimes(pid):
    """{thread id: nanoseconds run} of the live threads, from schedstat."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        data = read("/proc/%d/task/%s/schedstat" % (pid, tid))
        if data:
            out[int(tid)] = int(data.split()[0])
    return out


class CpuSample:
    """CPU time of one process at one moment: the tick-resolution total and
    the nanosecond figures of its live threads."""

    def __init__(self, pid):
        self.pid = pid
        self.stat = stat_cpu_seconds(pid)
        self.threads = thread_runtimes(pid)

    def seconds_until(self, later):
        """CPU seconds used between this sample and a later one: from the
        threads' nanosecond counters when the same threads lived through,
        else from utime + stime."""
        if self.stat is None or later.stat is None:
            return None
        if self.threads and set(self.threads) == set(later.threads):
            return sum(later.threads[t] - self.threads[t] for t in self.threads) / 1e9
        return later.stat - self.stat


def memory_kb(pid):
    """{"VmHWM": kB, "VmRSS": kB, ...} of a process, from its status file."""
    data = read("/proc/%d/status" % pid)
    out = {}
    for line in (data or b"").decode("latin-1").splitlines():
        if line.startswith("Vm") and line.endswith("kB"):
            name, value = line.split(":", 1)
            out[name] = int(value.split()[0])
    return out


def prefix_processes(prefix):
    """[(pid, name)] of the processes that run in this Wine prefix: the
    wineserver and every Windows program, named by their command line's
    first word ("wineserver", "Zentick.exe", "explorer.exe", ...)."""
    want = ("WINEPREFIX=" + prefix).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        environ = read("/proc/%s/environ" % entry)
        if not environ or want not in environ.split(b"\0"):
            continue
        cmdline = read("/proc/%s/cmdline" % entry) or b""
        first = cmdline.split(b"\0")[0].decode("latin-1")
        name = first.replace("\\", "/").rsplit("/", 1)[-1]
        if name.startswith("wineserver"):
            name = "wineserver"
        if name in ("wine", "wine64", "wine-preloader", "wine64-preloader", ""):
            continue  # a loader that has not become its program yet
        found.append((int(entry), name))
    return found


def program_pid(prefix, name):
    """The Linux pid of a Windows program of this prefix, or None."""
    for pid, found in prefix_processes(prefix):
        if found.lower() == name.lower():
            return pid
    return None


# --- figures --------------------------------------------------------------------

def quantile(values, q):
    """The nearest-rank quantile (q in 0..1) of a list; None when empty."""
    if not values:
        return None
    ordered = sorted(values)
    rank = max(1, math.ceil(q * len(ordered)))
    return ordered[rank - 1]


def median(values):
    if not values:
        return None
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def write_json(path, value):
    with open(path, "w") as out:
        json.dump(value, out, indent=1)


def read_json(path):
    try:
        with open(path) as source:
            return json.load(source)
    except (OSError, ValueError):
        return None


# --- namespaces ------------------------------------------------------------------

def start_in_netns(script, args, log_path, x11=None):
    """Starts `python3 script args...` in a network namespace of its own, in a
    process group of its own, output to log_path; returns the Popen. x11: the
    private X socket folder of the display it uses (run.py's x11_of)."""
    cmd = sandbox.netns_command(x11) + [sys.executable, os.path.join(HERE, script)] + [str(a) for a in args]
    log = open(log_path, "w")
    try:
        return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
    finally:
        log.close()


def finish(proc, timeout):
    """Waits for a piece started by start_in_netns; ends it (its group) when it
    overruns. Returns its exit code, or None when it had to be stopped."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        sandbox.Processes.stop(proc)
        return None
