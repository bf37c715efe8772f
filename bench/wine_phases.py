#!/usr/bin/env python3
"""Zentick.exe under Wine, measured the way a user runs it: each phase in a
copy of a booted prefix, in a network namespace of its own with a wineserver
started inside, on an Xvfb of its own (so that the X server's share can be
told too). Phases:

  shown      the main window shown and idle; then clicks on Check against
             chronyd, timed to the result text; memory before and after;
             then idle again with both clocks running (the server clock
             runs after a check)
  taskbar    minimised to the taskbar (useTray 0), idle
  tray       minimised into the tray (useTray 1), idle
  empty      the empty dialog program shown and idle: the yardstick
  clocks     the empty dialog with two clock texts on a 500 ms timer
             ("/clocks"): the yardstick of the shown window's idle cost with
             both clocks; with --after FILE it measures once FILE exists,
             which the shown phase (--signal FILE) makes as its own
             both-clocks measurement begins, so the two cover the same time
  timeserver the program's time servers (timeServerEnabled 1, RFC-868 and SNTP)
             under time_load beside minimal Winsock servers in the same prefix

An idle phase reads the CPU time of every process of the prefix over the
same window of time. Used by bench/bench.py; one phase by hand:

  bench/wine_phases.py PHASE --base PREFIX --win32 BUILD_DIR [--native BUILD_DIR] [--out DIR]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import traceback

import benchlib
from benchlib import CpuSample, memory_kb, prefix_processes, program_pid
import e2elib  # noqa: E402
import run as e2e  # noqa: E402
import sandbox  # noqa: E402
from peers import Chronyd, listening  # noqa: E402
from sandbox import wait_until  # noqa: E402
from settings_file import Settings  # noqa: E402
from scenarios import sync_runs, tray  # noqa: E402

IDLE_PHASES = ("shown", "taskbar", "tray", "empty", "clocks")
PHASES = IDLE_PHASES + ("timeserver",)
# Passes of the status thread the program is meant to make: two a second
# with the window shown, one every 30 s hidden or minimised.
PASSES_PER_SECOND = {"shown": 2.0, "shown_clocks": 2.0, "taskbar": 1 / 30, "tray": 1 / 30, "clocks": 2.0}
SETTLE_SECONDS = 3.0
READY_HOLD_SECONDS = 10.5  # after "Ready" the status line's hold runs 20 more passes
MINIMAL_TCP, MINIMAL_UDP = 3037, 3123  # the minimal Winsock servers; Zentick.exe has 37 and 123
MINIMAL_TCP6, MINIMAL_UDP6 = 3040, 3125  # the same on IPv6, for the runs over ::1


# --- measuring ------------------------------------------------------------------

def cpu_over(s, seconds, xvfb_pid):
    """CPU seconds of each process of the prefix (summed by name) and of the
    X server over `seconds` of wall time in which nothing of ours touches
    the programs."""
    before = {pid: (name, CpuSample(pid)) for pid, name in prefix_processes(s.prefix)}
    x_before = CpuSample(xvfb_pid) if xvfb_pid else None
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    by_name = {}
    for pid, (name, sample) in before.items():
        used = sample.seconds_until(CpuSample(pid))
        if used is not None:
            by_name[name] = by_name.get(name, 0.0) + used
    out = {"seconds": elapsed, "processes": by_name}
    if x_before:
        out["xvfb"] = x_before.seconds_until(CpuSample(xvfb_pid))
    return out


def settle_and_measure(s, args, program, settle=True):
    if settle:
        time.sleep(SETTLE_SECONDS)
    pid = program_pid(s.prefix, program)
    s.require(pid, "the Linux process of %s is found" % program)
    s.log("  measuring %s (pid %d) for %d s" % (program, pid, args.seconds))
    cpu = cpu_over(s, args.seconds, args.xvfb_pid)
    return pid, {"program": program, "cpu": cpu, "memory_idle": memory_kb(pid)}


def clock_places(s, hwnd):
    """Where the two clocks sit, in pixels, and their styles: the clock
    dialog is a fair yardstick only while they are Zentick's (the same
    template form and font give the same pixels)."""
    _, children = s.driver.controls(hwnd)
    return {str(c["id"]): {"px": c.get("px"), "style": c.get("style")} for c in children
            if c.get("id") in (1029, 1030)}


# --- the phases -------------------------------------------------------------------

def shown(s, args):
    sync_runs.chronyd(s)
    proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings())
    pid, result = settle_and_measure(s, args, "Zentick.exe")
    s.check(s.driver.window_state(hwnd).get("visible") == 1, "the window stayed shown")
    latencies = []
    for _ in range(args.checks):
        texts, done = sync_runs.watch(s, hwnd, sync_runs.STATUS, 15, until=sync_runs.CHECKED,
                                      click=sync_runs.CHECK, fresh=True)
        if done:
            latencies.append(texts[-1][0])
        # Idle again (the button reads Check) before the next click.
        wait_until(lambda: s.driver.get_text(hwnd, sync_runs.CHECK) == "Check", 5, interval=0.1)
    result["check_ms"] = latencies
    result["checks_asked"] = args.checks
    result["memory_after_checks"] = memory_kb(pid)
    # Idle again, now with the server clock running beside the local one,
    # once the last result has made way for "Ready" and its hold has run out
    # (20 passes of half a second), so the status line stays as it is.
    s.require(wait_until(lambda: s.driver.get_text(hwnd, sync_runs.SERVER_CLOCK) != "Not Checked Yet", 5,
                         interval=0.2), "the server clock runs after the checks")
    s.require(wait_until(lambda: (s.driver.get_text(hwnd, sync_runs.STATUS) or "").startswith("Ready"), 40,
                         interval=0.5), "the status line reads Ready after the checks")
    time.sleep(READY_HOLD_SECONDS + SETTLE_SECONDS)
    if args.signal:
        with open(args.signal, "w") as mark:
            mark.write("%f\n" % time.time())
    s.log("  measuring Zentick.exe with both clocks for %d s" % args.seconds)
    result["clocks"] = {"program": "Zentick.exe", "cpu": cpu_over(s, args.seconds, args.xvfb_pid)}
    result["clocks"]["places"] = clock_places(s, hwnd)
    s.check(s.driver.window_state(hwnd).get("visible") == 1, "the window stayed shown with both clocks")
    sync_runs.exit_program(s, hwnd, proc)
    return result


def minimised(s, args, use_tray):
    proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings(useTray=use_tray))
    s.require(tray.minimise(s, hwnd), "the driver minimises the window")
    if use_tray:
        s.require(tray.wait_hidden(s, hwnd), "the window hides into the tray")
    else:
        s.require(wait_until(lambda: s.driver.window_state(hwnd).get("iconic") == 1, 5, interval=0.2),
                  "the window is minimised to the taskbar")
    pid, result = settle_and_measure(s, args, "Zentick.exe")
    state = s.driver.window_state(hwnd)
    result["window"] = {"visible": state.get("visible"), "iconic": state.get("iconic")}
    return result  # a minimised window takes no Escape: the session's end stops the program


def empty(s, args, clocks=False):
    proc = s.processes.start(["wine", s.program_win + "empty_dialog.exe"] + (["/clocks"] if clocks else []),
                             env=s.env(), cwd=s.program_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = s.driver.find_window("EMPTYDIALOG", "*", 15000, visible=True)
    s.require(window, "the empty dialog appears")
    beside = clocks and args.after
    if beside:
        # Over the same seconds as the shown phase's both-clocks measurement.
        s.require(wait_until(lambda: os.path.exists(args.after), args.seconds + 15 * args.checks + 300,
                             interval=0.1), "the shown phase begins its both-clocks measurement")
    pid, result = settle_and_measure(s, args, "empty_dialog.exe", settle=not beside)
    if clocks:
        result["places"] = clock_places(s, window)
    sandbox.Processes.stop(proc)
    return result


LOAD_LINE = re.compile(r"time_load (\S+)\s+sequential (\d+)/(\d+) in ([\d.]+) s: (\d+) req/s; bursts (\d+)x(\d+) "
                       r"in ([\d.]+) s: (\d+) req/s; ok (\d+), lost (\d+), wrong (\d+), cut (\d+)")
ROUND_LINE = re.compile(r"time_load round (\d+) (\S+): sequential (\d+) req/s, bursts (\d+) req/s")
PROTOCOL_LINE = re.compile(r"time_load protocol (\w+): (\d+) rounds of (\d+) clients one after the other and (\d+) "
                           r"bursts of (\d+)")


def parse_load(text):
    """{protocol: {"servers": {name: figures}, "rounds": {name: [(sequential, bursts) per round]},
    "plan": (rounds, sequential, bursts, burst size)}} from time_load's lines (one run of it per protocol)."""
    out = {}
    current = None
    for line in text.splitlines():
        m = PROTOCOL_LINE.match(line)
        if m:
            current = out.setdefault(m.group(1), {"servers": {}, "rounds": {}, "plan": tuple(
                int(m.group(i)) for i in (2, 3, 4, 5))})
            continue
        if current is None:
            continue
        m = ROUND_LINE.match(line)
        if m:
            current["rounds"].setdefault(m.group(2), []).append((int(m.group(3)), int(m.group(4))))
            continue
        m = LOAD_LINE.match(line)
        if m:
            current["servers"][m.group(1)] = {
                "sequential_done": int(m.group(2)), "sequential": int(m.group(3)),
                "sequential_seconds": float(m.group(4)), "sequential_rate": int(m.group(5)),
                "bursts": int(m.group(6)), "burst_size": int(m.group(7)), "burst_seconds": float(m.group(8)),
                "burst_rate": int(m.group(9)), "ok": int(m.group(10)), "lost": int(m.group(11)),
                "wrong": int(m.group(12)), "cut": int(m.group(13))}
    return out


def cpu_by_name(before):
    out = {}
    for pid, (name, sample) in before.items():
        used = sample.seconds_until(CpuSample(pid))
        if used is not None:
            out[name] = out.get(name, 0.0) + used
    return out


def timeserver(s, args):
    """Zentick.exe's two servers (with the logging a user has by default) and the minimal Winsock servers
    under the same Wine, in the same prefix, each under time_load in rounds that take them in turn."""
    settings = Settings.defaults()
    settings["timeServerEnabled"] = 1
    # SNTP clients take a checked clock only, and its own servers are no source: its Check asks chronyd
    # on 127.0.0.2, which holds UDP port 123 until then (Zentick.exe takes it once chronyd has gone).
    settings["protocol"] = 1
    settings["serverSource"] = 1
    settings["manualA"] = "127.0.0.2"
    s.write_settings(settings)
    chrony = Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes, address="127.0.0.2",
                     local_stratum=2).start()
    proc = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd, "the main window appears")
    s.require(sync_runs.background_started(s, hwnd), "the background work has started")
    s.require(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 15, interval=0.2), "Zentick.exe listens on port 37")
    s.driver.click(hwnd, 1)
    s.require(wait_until(lambda: (s.driver.get_text(hwnd, 1000) or "").startswith("Time Checked"), 20,
                         interval=0.2), "Zentick.exe has checked its clock (against chronyd)")
    chrony.stop()
    s.require(wait_until(lambda: listening("udp", 123, "0.0.0.0"), 15, interval=0.2),
              "Zentick.exe serves UDP port 123 once chronyd has let it go")
    for protocol, port, kind, family in (("time", MINIMAL_TCP, "tcp", []), ("sntp", MINIMAL_UDP, "udp", []),
                                         ("time", MINIMAL_TCP6, "tcp", ["ipv6"]),
                                         ("sntp", MINIMAL_UDP6, "udp", ["ipv6"])):
        s.processes.start(["wine", s.program_win + "min_server.exe", protocol, str(port)] + family, env=s.env(),
                          cwd=s.program_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.require(wait_until(lambda: listening(kind, port, "::" if family else "0.0.0.0"), 15, interval=0.2),
                  "min_server.exe %s serves %s port %d %s" % (protocol, kind.upper(), port, " ".join(family)))
    tool = os.path.join(args.native, "time_load")
    result = {"load": {}, "cpu": {}, "output": ""}
    # SNTP rounds are short: twice as many of them, for a steadier median.
    # Then the same over ::1 (the protocols' names end in 6).
    for protocol, ours, minimal, rounds in (("time", 37, MINIMAL_TCP, args.load_rounds),
                                            ("sntp", 123, MINIMAL_UDP, 2 * args.load_rounds),
                                            ("time6", 37, MINIMAL_TCP6, args.load_rounds),
                                            ("sntp6", 123, MINIMAL_UDP6, 2 * args.load_rounds)):
        cmd = ["timeout", str(args.load_deadline + 30), tool, "--protocol", protocol.rstrip("6"),
               "--family", "6" if protocol.endswith("6") else "4",
               "--target", "Zentick.exe=%d" % ours, "--target", "minimal=%d" % minimal,
               "--sequential", str(args.sequential), "--bursts", str(args.bursts), "--burst-size",
               str(args.burst_size), "--rounds", str(rounds), "--deadline", str(args.load_deadline)]
        s.log("  " + " ".join(cmd))
        # CPU time per request tells more than the rate on a busy machine; the
        # wineserver serves both programs, so only the programs' own is told
        # (the min_server of the other protocol idles meanwhile).
        before = {pid: (name, CpuSample(pid)) for pid, name in prefix_processes(s.prefix)}
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=args.load_deadline + 60)
        result["cpu"][protocol] = cpu_by_name(before)
        s.log(out.stdout + out.stderr)
        result["output"] += out.stdout
        result["load"].update(parse_load(out.stdout))
        result["rc_" + protocol] = out.returncode
    served = [line for name in ("dLog.txt", "dLogOld.txt") for line in s.log_lines(name) if "Server Zenticked" in line]
    result["log_lines"] = len(served)
    result["memory"] = memory_kb(program_pid(s.prefix, "Zentick.exe") or 0)
    sync_runs.exit_program(s, hwnd, proc)
    return result


def run_phase(s, args):
    if args.phase == "shown":
        return shown(s, args)
    if args.phase == "taskbar":
        return minimised(s, args, 0)
    if args.phase == "tray":
        return minimised(s, args, 1)
    if args.phase == "empty":
        return empty(s, args)
    if args.phase == "clocks":
        return empty(s, args, clocks=True)
    return timeserver(s, args)


def inside(args):
    """One phase, inside its namespace."""
    sandbox.bring_up_loopback()
    s = e2elib.Session(args.phase, args.prefix, args.display, args.artifacts, args.zentick, args.driver,
                       shots_dir=args.artifacts)
    result = {"phase": args.phase}
    try:
        extra = {}
        if args.phase == "timeserver":
            with open(os.path.join(args.win32, "min_server.exe"), "rb") as data:
                extra["min_server.exe"] = data.read()
        if args.phase in ("empty", "clocks"):
            for name, source in (("empty_dialog.exe", os.path.join(args.win32, "empty_dialog.exe")),
                                 ("empty_dialog.manifest", os.path.join(benchlib.ROOT, "resources",
                                                                        "zentick.manifest"))):
                with open(source, "rb") as data:
                    extra[name] = data.read()
        s.install(extra)
        s.start_wineserver()
        result.update(run_phase(s, args))
    except e2elib.Abort:
        pass
    except Exception:
        s.check(False, "the phase ran to its end", traceback.format_exc())
    finally:
        if not s.passed:
            # What was on the screen and running, for a look afterwards.
            s.screenshot("failed", settle=0.2, path=os.path.join(args.artifacts, "failed.png"))
            s.log("  processes of the prefix: %s" % prefix_processes(s.prefix))
        s.close()
    result["checks"] = s.checks
    result["ok"] = s.passed
    benchlib.write_json(args.result, result)
    return 0 if s.passed else 1


# --- from outside: prefix copy, X server, namespace ----------------------------------

class Phase:
    """One phase started from outside: its prefix copy, its Xvfb and its namespace."""

    def __init__(self, name, args, base, out):
        self.name = name
        self.dir = os.path.join(out, name)
        self.prefix = os.path.join(self.dir, "prefix")
        self.result_path = os.path.join(self.dir, "result.json")
        self.log_path = os.path.join(self.dir, "phase.log")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        subprocess.run(["cp", "-a", base, self.prefix], check=True, timeout=300)
        self.xvfb = e2e.Xvfb(1).start()
        win32 = os.path.abspath(args.win32)
        self.proc = benchlib.start_in_netns(__file__, [
            "_inside", "--phase", name, "--prefix", self.prefix, "--display", self.xvfb.screen(0),
            "--xvfb-pid", self.xvfb.proc.pid, "--artifacts", self.dir, "--result", self.result_path,
            "--win32", win32, "--native", os.path.abspath(args.native),
            "--zentick", os.path.join(win32, "Zentick.exe"), "--driver", os.path.join(win32, "zdriver.exe"),
            "--seconds", args.seconds, "--checks", args.checks, "--sequential", args.sequential,
            "--bursts", args.bursts, "--burst-size", args.burst_size, "--load-deadline", args.load_deadline,
            "--load-rounds", args.load_rounds]
            + (["--signal", args.signal] if name == "shown" and getattr(args, "signal", None) else [])
            + (["--after", args.after] if name == "clocks" and getattr(args, "after", None) else []),
            self.log_path, x11=self.xvfb.sockets)

    def finish(self, timeout):
        """Waits for the phase; returns its result (with "ok" False when it failed)."""
        rc = benchlib.finish(self.proc, timeout)
        subprocess.run(["wineserver", "-k"], env=e2elib.wine_env(self.prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.xvfb.stop()
        result = benchlib.read_json(self.result_path) or {"phase": self.name, "ok": False, "checks": [
            {"ok": False, "what": "ended with a result (exit %s)" % rc, "detail": ""}]}
        if rc is None:
            result["ok"] = False
            result["checks"].append({"ok": False, "what": "finished within %d s" % timeout, "detail": ""})
        shutil.rmtree(self.prefix, ignore_errors=True)
        result["log"] = os.path.relpath(self.log_path, benchlib.ROOT)
        return result


def add_options(parser):
    parser.add_argument("--seconds", type=int, default=60, help="idle measurement per phase")
    parser.add_argument("--checks", type=int, default=20, help="clicks on Check in the shown phase")
    # The load runs: many short rounds, each taking the servers in turn, so
    # that a burst of load from elsewhere on the machine falls on the servers
    # alike and the median of the rounds' ratios passes it over.
    parser.add_argument("--sequential", type=int, default=200, help="clients one after the other, per round")
    parser.add_argument("--bursts", type=int, default=1, help="bursts per round")
    parser.add_argument("--burst-size", type=int, default=100)
    parser.add_argument("--load-deadline", type=int, default=120, help="time_load's --deadline, seconds")
    parser.add_argument("--load-rounds", type=int, default=50, help="time_load's --rounds (SNTP: twice as many)")
    parser.add_argument("--signal", help="shown: a file made as the both-clocks measurement begins")
    parser.add_argument("--after", help="clocks: measure once this file exists")


def main():
    sandbox.drop_clock_right()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("phase", choices=PHASES + ("_inside",))
    parser.add_argument("--base")
    parser.add_argument("--win32", default=os.path.join(benchlib.ROOT, "build", "win32"))
    parser.add_argument("--native", default=os.path.join(benchlib.ROOT, "build", "native"))
    parser.add_argument("--out", default=os.path.join(benchlib.ROOT, "build", "bench", "phases"))
    add_options(parser)
    # Inside the namespace.
    parser.add_argument("--phase", dest="inner_phase")
    for name in ("--prefix", "--display", "--artifacts", "--result", "--zentick", "--driver"):
        parser.add_argument(name)
    parser.add_argument("--xvfb-pid", type=int, default=0)
    args = parser.parse_args()
    if args.phase == "_inside":
        args.phase = args.inner_phase
        return inside(args)
    base = os.path.abspath(args.base or os.path.join(benchlib.ROOT, "build", "bench", "base"))
    if not e2e.booted(base):
        print("booting a 32-bit Wine prefix in %s" % base, flush=True)
        e2e.boot(base)
    result = Phase(args.phase, args, base, os.path.abspath(args.out)).finish(args.seconds + 300)
    print(json.dumps(result, indent=1))
    return 0 if result.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
