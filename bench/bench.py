#!/usr/bin/env python3
"""The benchmark run behind scripts/bench: accuracy of the query, the time
server under load, the CPU cost of waiting, the time from Check to its
result, and memory, printed as one table with each target beside its figure.
Figures only: nothing here passes or fails a test.

  bench/bench.py [--native DIR] [--win32 DIR] [--out DIR] [--quick]

Stage one runs the accuracy rounds beside the four idle Wine phases (each in
its own prefix, namespace and Xvfb; idle programs take little from the
rounds); stage two the load runs, alone, since they fill every core."""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import time

import benchlib
import clock_discipline
from benchlib import median, quantile
import run as e2e  # noqa: E402
import sandbox  # noqa: E402
import wine_phases  # noqa: E402

TARGETS = {
    "accuracy_median_us": 10, "accuracy_p99_us": 50,
    "shown_core_percent": 0.1, "memory_above_mb": 10,
    # The burst under Wine against ntpdate -q, and one exchange against the
    # minimal Winsock client, in the same run.
    "burst_vs_ntpdate": 1 / 3, "one_exchange_vs_floor": 1.1,
    # Idle with the window shown, both clocks running, against the clock dialog.
    "idle_vs_clock_dialog": 1.1,
}
ACCURACY_ROWS = ("wine", "wine_one", "floor_one", "floor_burst", "native", "ntpdate", "minimal", "wine_nts",
                 "wine_nts_one")
# The same clients over ::1 ("6" after the name) and over 127.0.0.1 (none).
FAMILIES = (("", "127.0.0.1"), ("6", "::1"))


def load_average():
    with open("/proc/loadavg") as source:
        return source.read().split()[0]


def say(text=""):
    print(text, flush=True)


# --- the runs ----------------------------------------------------------------------

def stage_one(args, base):
    # The clock dialog measures over the same seconds as the shown window
    # with both clocks: the shown phase makes this file as it begins.
    args.signal = args.after = os.path.join(args.out, "phases", "clocks-window")
    if os.path.exists(args.signal):
        os.remove(args.signal)
    phases = {}
    try:
        for name in wine_phases.IDLE_PHASES:
            phases[name] = wine_phases.Phase(name, args, base, os.path.join(args.out, "phases"))
    except (OSError, RuntimeError, subprocess.SubprocessError):
        for phase in phases.values():  # what did start is ended before giving up
            phase.finish(5)
        raise
    accuracy_json = os.path.join(args.out, "accuracy.json")
    if os.path.exists(accuracy_json):
        os.remove(accuracy_json)
    with open(os.path.join(args.out, "accuracy.log"), "w") as log:
        accuracy = subprocess.Popen(
            [sys.executable, os.path.join(benchlib.HERE, "accuracy.py"), "--base", base,
             "--zquery", os.path.join(args.native, "zquery"), "--zquery-exe", os.path.join(args.win32, "zquery.exe"),
             "--floor", os.path.join(args.native, "sntp_floor"),
             "--floor-exe", os.path.join(args.win32, "sntp_floor.exe"),
             "--rounds", str(args.rounds), "--max-seconds", str(args.accuracy_seconds), "--result", accuracy_json],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    results = {name: phase.finish(args.seconds + 240) for name, phase in phases.items()}
    benchlib.finish(accuracy, args.accuracy_seconds + 120)
    results["accuracy"] = benchlib.read_json(accuracy_json)
    return results


def stage_two(args, base):
    # Natively: the program's servers in the load tool's own process beside
    # the minimal native servers, xinetd and chronyd, in rounds taken in turn.
    runs = []
    with open(os.path.join(args.out, "time-server-load.out"), "w") as log:
        for _ in range(args.load_runs):
            out = subprocess.run([os.path.join(benchlib.ROOT, "tests", "peers", "time_server_load.sh"), args.native,
                                  "--rounds", str(args.load_rounds), "--sequential", str(args.sequential),
                                  "--bursts", str(args.bursts), "--deadline", str(args.load_deadline)],
                                 capture_output=True, text=True, timeout=2 * args.load_deadline + 120)
            log.write(out.stdout + out.stderr)
            runs.append({"load": wine_phases.parse_load(out.stdout), "rc": out.returncode})
    native = {"runs": runs}
    wine = wine_phases.Phase("timeserver", args, base, os.path.join(args.out, "phases")).finish(
        2 * args.load_deadline + 240)
    return {"load_native": native, "load_wine": wine}


# --- the table ------------------------------------------------------------------------

def us(value):
    return "-" if value is None else "%.1f" % (value * 1e6)


def verdict(ok, figure=""):
    return ("MET" if ok else "MISSED") + (" (%s)" % figure if figure else "")


def show_accuracy(r, targets):
    say("1. Accuracy: SNTP against chronyd -x on the same clock (true offset 0), |offset| in microseconds")
    if not r:
        say("   no figures (see %s)" % os.path.join("build", "bench", "accuracy.log"))
        targets.append(("accuracy", "no figures"))
        return
    chrony = r["chronyd"].replace("chronyd (chrony) version ", "").split(" ")[0]
    say("   %d rounds, each client once a round in turning order, %.0f s; chronyd %s; %s"
        % (r["rounds"], r["seconds"], chrony, r["ntpdate"]))
    say("   %-44s %4s %10s %10s %10s %8s %8s" % ("client", "n", "median", "p99", "median", "median", "p99"))
    say("   %-44s %4s %10s %10s %10s %8s %8s" % ("", "", "|offset|", "|offset|", "signed", "/ntpdate", "/ntpdate"))
    for suffix, address in FAMILIES:
        ntpdate = r["clients"].get("ntpdate" + suffix)
        for name in ACCURACY_ROWS:
            c = r["clients"].get(name + suffix)
            if not c:
                continue
            failed = r["failed"].get(name + suffix, 0)
            say("   %-44s %4d %10s %10s %10s %8s %8s%s" % (
                c["label"], c["count"], us(c["median_abs"]), us(c["p99_abs"]), us(c["median"]),
                ratio(c, ntpdate, "median_abs"), ratio(c, ntpdate, "p99_abs"),
                "  (%d failed)" % failed if failed else ""))
    for suffix, address in FAMILIES:
        show_accuracy_ratios(r["clients"], targets, suffix, address)
    show_nts(r)
    for suffix, _ in FAMILIES:
        for name in ("wine", "wine_one", "native"):
            c = r["clients"].get(name + suffix, {})
            if c.get("round_trip_ms_median") is not None:
                say("   %s: round trip median %s ms, max %s ms" % (name + suffix, c["round_trip_ms_median"],
                                                                 c["round_trip_ms_max"]))
    wine, ntpdate = r["clients"]["wine"], r["clients"]["ntpdate"]
    if wine["count"]:
        m, p = wine["median_abs"] * 1e6, wine["p99_abs"] * 1e6
        targets.append(("Wine query median |offset| <= %d us" % TARGETS["accuracy_median_us"],
                        verdict(m <= TARGETS["accuracy_median_us"], "%.1f us, %.1f us over the target" %
                                (m, m - TARGETS["accuracy_median_us"]))))
        targets.append(("Wine query p99 |offset| <= %d us" % TARGETS["accuracy_p99_us"],
                        verdict(p <= TARGETS["accuracy_p99_us"], "%.1f us, %.1f us over the target" %
                                (p, p - TARGETS["accuracy_p99_us"]))))
    if wine["count"] and ntpdate["count"]:
        ok = wine["median_abs"] <= ntpdate["median_abs"] and wine["p99_abs"] <= ntpdate["p99_abs"]
        targets.append(("Wine query no worse than ntpdate -q (median and p99)",
                        verdict(ok, "median %s vs %s us, p99 %s vs %s us" % (
                            us(wine["median_abs"]), us(ntpdate["median_abs"]), us(wine["p99_abs"]),
                            us(ntpdate["p99_abs"])))))


def show_nts(r):
    """NTS beside plain SNTP to the same chronyd, both against the same floors; the key exchange's time
    beside openssl s_client's TLS 1.3 handshake to the same server."""
    c = r["clients"]
    if not c.get("wine_nts"):
        return
    say("   NTS: burst under Wine / its floor (best of 8): median %s, p99 %s (plain SNTP %s, %s); one exchange / "
        "its floor: median %s, p99 %s (plain SNTP %s, %s)" % (
            ratio(c["wine_nts"], c["floor_burst"], "median_abs"), ratio(c["wine_nts"], c["floor_burst"], "p99_abs"),
            ratio(c["wine"], c["floor_burst"], "median_abs"), ratio(c["wine"], c["floor_burst"], "p99_abs"),
            ratio(c["wine_nts_one"], c["floor_one"], "median_abs"), ratio(c["wine_nts_one"], c["floor_one"], "p99_abs"),
            ratio(c["wine_one"], c["floor_one"], "median_abs"), ratio(c["wine_one"], c["floor_one"], "p99_abs")))
    say("   NTS / plain SNTP: burst median %s, one exchange median %s" % (
        ratio(c["wine_nts"], c["wine"], "median_abs"), ratio(c["wine_nts_one"], c["wine_one"], "median_abs")))
    ke = r.get("key_exchange") or {}
    if ke:
        def ms(k):
            return "-" if not ke.get(k, {}).get("count") else "%.1f ms" % ke[k]["median_ms"]
        s_client = ke.get("s_client", {}).get("median_ms")
        wine_ke = ke.get("wine_ke", {}).get("median_ms")
        say("   NTS key exchange, medians: under Wine %s (the first of a process, trust anchors loaded: %s), native %s"
            " (first %s); openssl s_client's handshake to the same server %s (its whole run)%s" % (
                ms("wine_ke"), ms("wine_ke_cold"), ms("native_ke"), ms("native_ke_cold"), ms("s_client"),
                "; Wine / s_client %.2fx" % (wine_ke / s_client) if wine_ke and s_client else ""))


def ratio(c, base, key):
    """c[key] / base[key] as "0.00x", or "-"."""
    if not c or not base or not c.get("count") or not base.get("count") or not base[key]:
        return "-"
    return "%.2fx" % (c[key] / base[key])


def show_accuracy_ratios(clients, targets, suffix="", address="127.0.0.1"):
    """The burst against ntpdate -q and against its floor; one exchange
    against the minimal Winsock client; over the address that suffix names."""
    wine, one = clients.get("wine" + suffix), clients.get("wine_one" + suffix)
    ntpdate, floor_one = clients.get("ntpdate" + suffix), clients.get("floor_one" + suffix)
    floor_burst = clients.get("floor_burst" + suffix)
    over = " over %s" % address
    say("   %s: burst under Wine / its floor (best of 8): median %s, p99 %s; one exchange / its floor: median %s,"
        " p99 %s" % (address, ratio(wine, floor_burst, "median_abs"), ratio(wine, floor_burst, "p99_abs"),
                     ratio(one, floor_one, "median_abs"), ratio(one, floor_one, "p99_abs")))
    say("   %s: the floors under Wine / ntpdate -q: best of 8 median %s, p99 %s; one exchange median %s, p99 %s"
        % (address, ratio(floor_burst, ntpdate, "median_abs"), ratio(floor_burst, ntpdate, "p99_abs"),
           ratio(floor_one, ntpdate, "median_abs"), ratio(floor_one, ntpdate, "p99_abs")))
    limit = TARGETS["burst_vs_ntpdate"]
    for key, label in (("median_abs", "median"), ("p99_abs", "p99")):
        figure = ratio(wine, ntpdate, key)
        if figure != "-":
            targets.append(("Wine query (burst) %s |offset| <= 1/3 of ntpdate -q's%s" % (label, over),
                            verdict(wine[key] <= limit * ntpdate[key], "%s, %s vs %s us" % (
                                figure, us(wine[key]), us(ntpdate[key])))))
    figure = ratio(one, floor_one, "median_abs")
    if figure != "-":
        limit = TARGETS["one_exchange_vs_floor"]
        targets.append(("Wine query, one exchange, median <= %.1fx the minimal Winsock client%s" % (limit, over),
                        verdict(one["median_abs"] <= limit * floor_one["median_abs"], "%s, %s vs %s us" % (
                            figure, us(one["median_abs"]), us(floor_one["median_abs"])))))


def round_ratios(rounds, name, floor):
    """Per-round ratios of name's rates to floor's, sequential and bursts, and their medians."""
    pairs = list(zip(rounds.get(name, []), rounds.get(floor, [])))
    sequential = [a[0] / b[0] for a, b in pairs if b[0]]
    bursts = [a[1] / b[1] for a, b in pairs if b[1]]
    return median(sequential), median(bursts), sequential, bursts


def ratio_text(value):
    return "-" if value is None else "%.2fx" % value


def load_row(label, f, versus=None, cpu_us=None):
    if not f:
        say("   %-50s no figures" % label)
        return
    seq, bursts = versus or (None, None)
    say("   %-50s %9d %9d %5d %5d %5d %7s %7s %7s" % (
        label, f["sequential_rate"], f["burst_rate"], f["lost"], f["wrong"], f["cut"], ratio_text(seq),
        ratio_text(bursts), "-" if cpu_us is None else "%.0f" % cpu_us))


def show_protocol(title, protocol, native_runs, wine, targets, peer_label, peer):
    """One protocol's rows and targets; returns the clients lost, wrong or cut off."""
    wine_load = ((wine.get("load") or {}).get(protocol)) or {}
    servers, rounds = wine_load.get("servers", {}), wine_load.get("rounds", {})
    plan = wine_load.get("plan")
    if plan:
        rounds_count, sequential, bursts, size = plan
        title += ": %d rounds, each server in turn: %d clients one after the other, then %d burst%s of %d" % (
            rounds_count, sequential, bursts, "" if bursts == 1 else "s", size)
    say("   " + title)
    say("   %-50s %9s %9s %5s %5s %5s %7s %7s %7s" % ("server", "seq./s", "bursts/s", "lost", "wrong", "cut",
                                                  "ratio", "(bursts)", "CPU us"))
    cpu = (wine.get("cpu") or {}).get(protocol, {})

    def cpu_per(name, process):
        f = servers.get(name)
        served = f and f["ok"] + f["lost"] + f["wrong"]
        return 1e6 * cpu[process] / served if served and process in cpu else None

    wine_ratio = round_ratios(rounds, "Zentick.exe", "minimal")
    over_wine = bool(wine)  # without a Wine phase, the native rows alone
    if over_wine:
        load_row("Zentick.exe under Wine (default settings)", servers.get("Zentick.exe"), wine_ratio[:2],
                 cpu_per("Zentick.exe", "Zentick.exe"))
        load_row("min_server.exe %s, the same Wine (floor)" % protocol, servers.get("minimal"), None,
                 cpu_per("minimal", "min_server.exe"))
    native = [r["load"].get(protocol) or {} for r in native_runs]
    native_ratio = peer_ratio = (None, None, [], [])
    for n, run in enumerate(native, 1):
        nservers, nrounds = run.get("servers", {}), run.get("rounds", {})
        native_ratio = round_ratios(nrounds, "ours", "minimal")
        peer_ratio = round_ratios(nrounds, "ours", peer)
        load_row("Zentick's server, native" + (" (run %d)" % n if len(native) > 1 else ""), nservers.get("ours"),
                 native_ratio[:2])
        load_row("minimal native server (floor)", nservers.get("minimal"))
        load_row(peer_label, nservers.get(peer), peer_ratio[:2])
    def spread(ratios):
        if not ratios:
            return "-"
        return "%.2f / %.2f / %.2f" % (quantile(ratios, 0.25), median(ratios), quantile(ratios, 0.75))

    if over_wine:
        say("   under Wine, Zentick.exe over the floor, the rounds' quartiles (25 %% / median / 75 %%): sequential %s;"
            " bursts %s" % (spread(wine_ratio[2]), spread(wine_ratio[3])))

    stream = protocol.startswith("time")
    over = " over ::1" if protocol.endswith("6") else ""
    label = ("RFC-868" if stream else "SNTP") + over
    floor_name = "server" if stream else "UDP responder"

    def at_least(r, limit):
        return r[0] is not None and r[1] is not None and r[0] >= limit and r[1] >= limit

    figures = "sequential %s, bursts %s (median of rounds)"
    if wine_ratio[0] is not None:
        targets.append(("%s under Wine >= 0.9x the minimal Winsock %s" % (label, floor_name),
                        verdict(at_least(wine_ratio, 0.9), figures % (ratio_text(wine_ratio[0]),
                                                                      ratio_text(wine_ratio[1])))))
    elif over_wine:
        targets.append(("%s under Wine" % label, "no figures"))
    if stream and native_ratio[0] is not None:
        targets.append(("%s natively >= 0.9x the minimal native server" % label,
                        verdict(at_least(native_ratio, 0.9), figures % (ratio_text(native_ratio[0]),
                                                                        ratio_text(native_ratio[1])))))
    elif not stream and peer_ratio[0] is not None:
        targets.append(("%s natively within 2x chronyd's rate (>= 0.5x)" % label,
                        verdict(at_least(peer_ratio, 0.5), figures % (ratio_text(peer_ratio[0]),
                                                                      ratio_text(peer_ratio[1])))))
    else:
        targets.append(("%s natively" % label, "no figures (see build/bench/time-server-load.out)"))
    everyone = list(servers.values()) + [f for run in native for f in run.get("servers", {}).values()]
    return sum(f["lost"] + f["wrong"] + f["cut"] for f in everyone)


def show_load(native, wine, targets):
    say("2. The time servers on loopback under time_load, beside their floors (minimal servers doing only the"
        " essential work) and peers, requests per second")
    say("   ratio: Zentick's rate over its floor's (on a peer's row: ours over the peer's), median of the rounds;"
        " CPU us: the program's own process per client")
    bad_time = show_protocol("RFC-868 (TCP 37)", "time", native["runs"], wine, targets,
                             "xinetd, limits raised (ratio: ours over it)", "xinetd")
    say()
    bad_sntp = show_protocol("SNTP (UDP 123)", "sntp", native["runs"], wine, targets,
                             "chronyd -x (ratio: ours over it)", "chronyd")
    # The same over ::1: Zentick's dual-stack sockets beside IPv6 floors and peers.
    say()
    bad_time += show_protocol("RFC-868 (TCP 37) over ::1", "time6", native["runs"], wine, targets,
                              "xinetd on ::1, limits raised (ratio: ours over it)", "xinetd")
    say()
    bad_sntp += show_protocol("SNTP (UDP 123) over ::1", "sntp6", native["runs"], wine, targets,
                              "chronyd -x on ::1 (ratio: ours over it)", "chronyd")
    targets.append(("no client lost, answered wrongly or cut off (both protocols, both families, all servers)",
                    verdict(bad_time + bad_sntp == 0, "%d" % (bad_time + bad_sntp))))
    servers = ((wine.get("load") or {}).get("time") or {}).get("servers", {})
    zentick = servers.get("Zentick.exe")
    if zentick and wine.get("log_lines") is not None:
        # Clients are named once an hour per address and protocol: the load
        # comes from 127.0.0.1 and ::1 over both protocols, so a handful of
        # lines stand for every client, and the log keeps its checks.
        served = zentick["ok"] + 50  # the load tool's 50 uncounted first clients too
        say("   dLog.txt of Zentick.exe under Wine: %d lines \"Server Zenticked\" for %d RFC-868 clients served"
            " (once an hour per address and protocol)" % (wine["log_lines"], served))
        targets.append(("clients named once an hour per address and protocol (at most 4 lines here)", verdict(
            1 <= wine["log_lines"] <= 4, "%d lines, %d clients" % (wine["log_lines"], served))))
    if not wine.get("ok", True):
        say("   the Wine phase reported: %s" % "; ".join(c["what"] for c in wine.get("checks", []) if not c["ok"]))


def show_idle(phases, targets):
    say("3. The cost of waiting: CPU seconds over the idle time, each state in its own prefix, Xvfb and namespace")
    empty = phases.get("empty") or {}
    base_cpu = (empty.get("cpu") or {}).get("processes", {})
    say("   %-38s %7s %10s %8s %7s %9s %11s %10s %8s" % (
        "state", "seconds", "program s", "% core", "passes", "ms/pass", "wineserver", "other Wine", "Xvfb s"))
    rows = (("shown", "Zentick.exe, window shown", phases.get("shown")),
            ("taskbar", "Zentick.exe, minimised (useTray 0)", phases.get("taskbar")),
            ("tray", "Zentick.exe, in the tray (useTray 1)", phases.get("tray")),
            ("empty", "empty dialog (yardstick)", phases.get("empty")),
            ("shown_clocks", "Zentick.exe, shown, both clocks run", (phases.get("shown") or {}).get("clocks")),
            ("clocks", "clock dialog, 2 clocks (yardstick)", phases.get("clocks")))
    for name, label, p in rows:
        p = p or {}
        cpu = p.get("cpu")
        if not cpu:
            say("   %-38s no figures (%s)" % (label, p.get("log", "")))
            continue
        procs = cpu["processes"]
        program = procs.get(p["program"], 0.0)
        wineserver = procs.get("wineserver", 0.0)
        others = sum(v for k, v in procs.items() if k not in (p["program"], "wineserver"))
        seconds = cpu["seconds"]
        rate = wine_phases.PASSES_PER_SECOND.get(name)
        passes = rate * seconds if rate else None
        say("   %-38s %7.1f %10.3f %8.3f %7s %9s %11.3f %10.3f %8s" % (
            label, seconds, program, 100 * program / seconds, "%.0f" % passes if passes else "-",
            "%.3f" % (1000 * program / passes) if passes else "-", wineserver, others,
            "%.3f" % cpu["xvfb"] if cpu.get("xvfb") is not None else "-"))
        failed = [c["what"] for c in p.get("checks", []) if not c["ok"]]
        if failed:
            say("   %-38s note: %s" % ("", "; ".join(failed)))
    if base_cpu:
        say("   wineserver and other Wine processes of the empty dialog's prefix are Wine's own floor;"
            " above it is the program's share")
    show_idle_floor(phases, targets)
    shown = (phases.get("shown") or {}).get("cpu")
    if shown:
        program = shown["processes"].get("Zentick.exe", 0.0)
        percent = 100 * program / shown["seconds"]
        share = shown["processes"].get("wineserver", 0.0) - base_cpu.get("wineserver", 0.0)
        targets.append(("shown window <= %.1f %% of one core" % TARGETS["shown_core_percent"],
                        verdict(percent <= TARGETS["shown_core_percent"],
                                "%.3f %%, %.1f x the target" % (percent, percent / TARGETS["shown_core_percent"]))
                        + "; with the wineserver's share above the floor: %.3f %%" % (
                            100 * (program + share) / shown["seconds"])))


def show_idle_floor(phases, targets):
    """Zentick.exe shown with both clocks running against the clock dialog,
    each in its own prefix, over the same seconds: the program alone, and
    with its wineserver."""
    ours = ((phases.get("shown") or {}).get("clocks") or {}).get("cpu")
    floor = (phases.get("clocks") or {}).get("cpu")
    if not ours or not floor:
        targets.append(("idle shown, both clocks, <= %.1fx the clock dialog's CPU" % TARGETS["idle_vs_clock_dialog"],
                        "no figures"))
        return

    def rates(cpu, program):
        alone = cpu["processes"].get(program, 0.0) / cpu["seconds"]
        return alone, alone + cpu["processes"].get("wineserver", 0.0) / cpu["seconds"]

    ours_alone, ours_total = rates(ours, "Zentick.exe")
    floor_alone, floor_total = rates(floor, "empty_dialog.exe")
    alone = ours_alone / floor_alone if floor_alone else float("inf")
    total = ours_total / floor_total if floor_total else float("inf")
    say("   shown with both clocks / the clock dialog: program %.2fx (%.3f vs %.3f %% of a core); with its"
        " wineserver %.2fx (%.3f vs %.3f %%), which Wine's own work in it mostly makes"
        % (alone, 100 * ours_alone, 100 * floor_alone, total, 100 * ours_total, 100 * floor_total))
    ours_places = ((phases.get("shown") or {}).get("clocks") or {}).get("places")
    floor_places = (phases.get("clocks") or {}).get("places")
    same = bool(ours_places) and ours_places == floor_places
    say("   the clock dialog's two clocks %s" % (
        "sit where Zentick's do, in their styles (the same template form and font)" if same else
        "differ from Zentick's: %s against %s" % (floor_places, ours_places)))
    limit = TARGETS["idle_vs_clock_dialog"]
    targets.append(("idle shown, both clocks, <= %.1fx the clock dialog's CPU" % limit,
                    verdict(alone <= limit, "%.2fx; with each one's wineserver %.2fx" % (alone, total))
                    + ("" if same else "; the yardstick's clocks are not Zentick's")))


def show_latency(shown):
    say("4. From a click on Check to \"Time Checked\" in control 1000 (chronyd, SNTP, loopback; driver polls every 5 ms)")
    figures = (shown or {}).get("check_ms") or []
    if not figures:
        say("   no figures")
        return
    say("   %d of %d checks: median %.0f ms, min %.0f ms, p90 %.0f ms, max %.0f ms" % (
        len(figures), shown["checks_asked"], median(figures), min(figures), quantile(figures, 0.9), max(figures)))


def show_memory(phases, targets):
    say("5. Memory under Wine: peak resident size (VmHWM) of the program's process")
    shown, empty = phases.get("shown") or {}, phases.get("empty") or {}
    idle = (shown.get("memory_idle") or {}).get("VmHWM")
    after = (shown.get("memory_after_checks") or {}).get("VmHWM")
    yardstick = (empty.get("memory_idle") or {}).get("VmHWM")
    rows = [("Zentick.exe, idle and shown", idle), ("Zentick.exe, after the checks", after),
            ("Zentick.exe, in the tray", ((phases.get("tray") or {}).get("memory_idle") or {}).get("VmHWM")),
            ("empty dialog program", yardstick)]
    for label, kb in rows:
        above = " (+%.1f MB over the empty dialog)" % ((kb - yardstick) / 1024) if kb and yardstick and \
            label.startswith("Zentick") else ""
        say("   %-32s %s%s" % (label, "%.1f MB" % (kb / 1024) if kb else "-", above))
    peak = max(v for v in (idle, after) if v) if (idle or after) else None
    if peak and yardstick:
        above = (peak - yardstick) / 1024
        targets.append(("peak at most %d MB above the empty dialog" % TARGETS["memory_above_mb"],
                        verdict(above <= TARGETS["memory_above_mb"], "+%.1f MB" % above)))
    else:
        targets.append(("memory", "no figures"))


def shipped_copy(win32, folder):
    """The Windows programs as the release ships them: Zentick.exe (and the
    yardstick beside it) without debugging symbols, stripped as
    scripts/release strips it. The build's own copy carries its DWARF
    sections inside the image, which Wine reads in whole: megabytes of
    memory no user's copy has."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in sorted(os.listdir(win32)):
        if not name.endswith(".exe"):
            continue
        source, target = os.path.join(win32, name), os.path.join(folder, name)
        if name in ("Zentick.exe", "empty_dialog.exe"):
            subprocess.run(["i686-w64-mingw32-strip", "-o", target, source], check=True, timeout=120,
                           env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
        else:
            shutil.copy2(source, target)
    say("bench: Zentick.exe and the empty dialog measured as they ship, stripped (%s)"
        % os.path.relpath(folder, benchlib.ROOT))
    return folder


def history_window(args):
    """bench/history_window.py in its own prefix: opening and drawing the History window."""
    result = os.path.join(args.out, "history_window.json")
    if os.path.exists(result):
        os.remove(result)
    with open(os.path.join(args.out, "history_window.log"), "w") as log:
        subprocess.run([sys.executable, os.path.join(benchlib.HERE, "history_window.py"),
                        "--zentick", os.path.join(args.win32, "Zentick.exe"),
                        "--driver", os.path.join(args.win32, "zdriver.exe"),
                        "--out", os.path.join(args.out, "history"), "--result", result],
                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=600)
    return benchlib.read_json(result)


def show_history(history):
    say("6. The History window under Wine: from the menu command to the window shown and painted, and one drawing")
    say("   into a memory bitmap (WM_PRINTCLIENT from a thread started in the program), medians")
    if not history:
        say("   no figures (see %s)" % os.path.join("build", "bench", "history_window.log"))
        return
    m = history["medians"]
    for name, label in (("empty", "no history: the empty chart (the floor)"), ("full", "20,000 readings")):
        say("   %-44s opened %7.1f ms   drawn %7.1f ms" % (label, m[name]["open_ms"], m[name]["draw_ms"]))
    say("   20,000 readings / the empty chart: opening %.2fx, drawing %.2fx"
        % (m["full"]["open_ms"] / m["empty"]["open_ms"], m["full"]["draw_ms"] / m["empty"]["draw_ms"]))


def show(results, started, load_start):
    targets = []
    say()
    say("=" * 100)
    say("Zentick benchmarks, %s: nproc %d, load average %s at the start, %s at the end, %.0f s"
        % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), os.cpu_count(), load_start, load_average(),
           time.monotonic() - started))
    say("=" * 100)
    show_accuracy(results.get("accuracy"), targets)
    say()
    show_load(results["load_native"], results["load_wine"], targets)
    say()
    show_idle(results, targets)
    say()
    show_latency(results.get("shown"))
    say()
    show_memory(results, targets)
    say()
    show_history(results.get("history"))
    say()
    clock_discipline.show(results.get("discipline"), say)
    say()
    say("Targets")
    for what, outcome in targets:
        say("   %-58s %s" % (what, outcome))
    say("(details: build/bench/; logs of each Wine phase in build/bench/phases/<phase>/phase.log)")


def main():
    sandbox.drop_clock_right()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--native", default=os.path.join(benchlib.ROOT, "build", "native"))
    parser.add_argument("--win32", default=os.path.join(benchlib.ROOT, "build", "win32"))
    parser.add_argument("--out", default=os.path.join(benchlib.ROOT, "build", "bench"))
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--accuracy-seconds", type=int, default=200, help="no accuracy round starts after this")
    parser.add_argument("--load-runs", type=int, default=1, help="runs of tests/peers/time_server_load.sh")
    parser.add_argument("--quick", action="store_true", help="small numbers, for a look at the table")
    parser.add_argument("--clock-sim-only", action="store_true", help="only the simulated clock's figures")
    wine_phases.add_options(parser)
    args = parser.parse_args()
    if args.clock_sim_only:
        clock_discipline.show(clock_discipline.run(os.path.abspath(args.native)), say)
        return 0
    if args.quick:
        args.rounds, args.seconds, args.checks = 20, 10, 3
        args.load_rounds = 6
    args.native, args.win32, args.out = (os.path.abspath(p) for p in (args.native, args.win32, args.out))
    missing = [p for p in (os.path.join(args.native, "zquery"), os.path.join(args.native, "time_load"),
                           os.path.join(args.native, "min_server"), os.path.join(args.win32, "min_server.exe"),
                           os.path.join(args.win32, "Zentick.exe"), os.path.join(args.win32, "zdriver.exe"),
                           os.path.join(args.win32, "zquery.exe"), os.path.join(args.win32, "empty_dialog.exe"),
                           os.path.join(args.native, "sntp_floor"), os.path.join(args.win32, "sntp_floor.exe"))
               if not os.path.exists(p)]
    if missing:
        say("bench: not built: %s" % ", ".join(os.path.relpath(p, benchlib.ROOT) for p in missing))
        return 1
    started = time.monotonic()
    load_start = load_average()
    os.makedirs(args.out, exist_ok=True)
    args.win32 = shipped_copy(args.win32, os.path.join(args.out, "shipped"))
    base = os.path.join(args.out, "base")
    if not e2e.booted(base):
        say("bench: booting a 32-bit Wine prefix (kept in %s)" % os.path.relpath(base, benchlib.ROOT))
        say("bench: booted in %.0f s" % e2e.boot(base))
    say("bench: accuracy rounds (%d) beside the idle phases (%d s each, in parallel), then %d checks"
        % (args.rounds, args.seconds, args.checks))
    results = stage_one(args, base)
    say("bench: stage one done at %.0f s; the load runs" % (time.monotonic() - started))
    results.update(stage_two(args, base))
    results["history"] = history_window(args)
    results["discipline"] = clock_discipline.run(args.native)
    show(results, started, load_start)
    return 0


if __name__ == "__main__":
    sys.exit(main())
