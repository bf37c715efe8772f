#!/usr/bin/env python3
"""How close SNTP clients come to a server on the same clock: chronyd -x in a
private network namespace (true offset 0), asked in turn, round after round,
by the program's query under Wine (zquery.exe, a persistent wineserver in the
namespace: its burst to a local server, and the one exchange it makes with a
public one), by the same query natively (zquery), by the floors under the
same Wine (sntp_floor.exe: one exchange, and the best of 8), by ntpdate -q and
by the native floor (sntp_floor, one exchange); each of them over 127.0.0.1
and, as the clients whose names end in 6, over ::1 (the same chronyd); and
the query under Wine over NTS (burst and one exchange) to the same chronyd,
whose key exchange is timed beside openssl s_client's handshake.

  bench/accuracy.py --base PREFIX --zquery ZQUERY --zquery-exe ZQUERY.EXE \
                    --floor FLOOR --floor-exe FLOOR.EXE [--rounds N] [--result FILE]

Run from outside a namespace it makes one for itself. Prints the figures and
writes them as JSON."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib
from benchlib import median, quantile
import e2elib  # noqa: E402
import sandbox  # noqa: E402
from peers import Chronyd, first_line, nts_config, test_certificate  # noqa: E402

IPV4_CLIENTS = ["wine", "wine_one", "floor_one", "floor_burst", "native", "ntpdate", "minimal"]
# The same query over NTS to the same chronyd (its key exchange not counted in the exchange).
NTS_CLIENTS = ["wine_nts", "wine_nts_one"]
CLIENTS = IPV4_CLIENTS + [name + "6" for name in IPV4_CLIENTS] + NTS_CLIENTS
LABELS = {
    "wine": "Zentick query under Wine, burst (local)",
    "wine_one": "Zentick query under Wine, one exchange",
    "floor_one": "minimal Winsock client, one exchange",
    "floor_burst": "minimal Winsock client, best of 8",
    "native": "Zentick query, native build, burst",
    "ntpdate": "ntpdate -q",
    "minimal": "minimal native client, one exchange",
}
LABELS.update({name + "6": LABELS[name] + " (::1)" for name in IPV4_CLIENTS})
LABELS.update({"wine_nts": "Zentick query under Wine, NTS, burst", "wine_nts_one": "Zentick query under Wine, NTS, one"})
NTS_ENTRY = "nts://localhost"
KE_TURNS = 20
ADDRESSES = {"": "127.0.0.1", "6": "::1"}


# --- the clients ------------------------------------------------------------------

FIELD = re.compile(r"(\w+)=(\S+)")
NTPDATE_OFFSET = re.compile(r"\(\S+\)\s+([+-]?\d+\.\d+)\s+\+/-")


def run_to_end(cmd, env=None, timeout=30, cwd=None):
    """Output and exit code of a command; output through a file, since Wine's
    service processes would inherit and hold a pipe."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True, cwd=cwd)
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            sandbox.Processes.stop(proc)
            rc = None
        out.seek(0)
        return rc, out.read().decode("latin-1")


def zquery_offset(output):
    """(offset seconds, round trip ms) from zquery's or sntp_floor's result
    line, or (None, None)."""
    for line in output.splitlines():
        fields = dict(FIELD.findall(line))
        if fields.get("result") == "ok":
            trip = fields.get("round_trip_ms")
            return float(fields["offset_s"]), (int(trip) if trip is not None else None)
    return None, None


def key_exchange_ms(output):
    """The key exchanges' milliseconds from zquery's result lines, in order."""
    times = []
    for line in output.splitlines():
        fields = dict(FIELD.findall(line))
        if fields.get("result") == "ok" and "ke_ms" in fields:
            times.append(int(fields["ke_ms"]))
    return times


class Clients:
    def __init__(self, args, prefix):
        self.args = args
        self.prefix = prefix
        self.env = e2elib.wine_env(prefix)
        self.commands = {}
        for suffix, address in ADDRESSES.items():
            # What each client runs: Zentick's query tool or the floor, under Wine or not.
            zquery, floor = ["--protocol", "sntp", "--server", address], ["--server", address]
            self.commands.update({
                "wine" + suffix: ["wine", "C:\\bench\\zquery.exe"] + zquery,
                "wine_one" + suffix: ["wine", "C:\\bench\\zquery.exe"] + zquery + ["--treat-as", "public"],
                "floor_one" + suffix: ["wine", "C:\\bench\\sntp_floor.exe"] + floor + ["--samples", "1"],
                "floor_burst" + suffix: ["wine", "C:\\bench\\sntp_floor.exe"] + floor + ["--samples", "8"],
                "native" + suffix: [args.zquery] + zquery,
                "minimal" + suffix: [args.floor] + floor + ["--samples", "1"],
                "ntpdate" + suffix: ["ntpdate", "-q", address],
            })
        nts = ["--protocol", "sntp", "--server", NTS_ENTRY]
        self.commands.update({
            "wine_nts": ["wine", "C:\\bench\\zquery.exe"] + nts,
            "wine_nts_one": ["wine", "C:\\bench\\zquery.exe"] + nts + ["--treat-as", "public"],
            "native_ke": [args.zquery] + nts + ["--treat-as", "public"],
        })
        # NtsTrust.pem (the test CA) lies beside zquery.exe, where both builds look for it.
        self.bench_folder = os.path.join(prefix, "drive_c", "bench")

    def query(self, name):
        """(offset seconds or None, round trip ms or None, output)."""
        if name.startswith("ntpdate"):
            rc, out = run_to_end(self.commands[name])
            m = NTPDATE_OFFSET.search(out)
            return (float(m.group(1)) if m else None), None, out
        cmd = self.commands[name]
        rc, out = run_to_end(cmd, env=self.env if cmd[0] == "wine" else None, cwd=self.bench_folder)
        return zquery_offset(out) + (out,)

    def key_exchanges(self, ca):
        """Key exchanges: Zentick's under Wine and natively, the first of a process (cold: the trust anchors
        loaded) and the following ones of the same process (warm), and openssl s_client's TLS 1.3 handshake
        with ALPN ntske/1 to the same server (its whole run, in ms); KE_TURNS processes each."""
        times = {"wine_ke_cold": [], "wine_ke": [], "native_ke_cold": [], "native_ke": [], "s_client": []}
        s_client = ["openssl", "s_client", "-connect", "127.0.0.1:4460", "-servername", "localhost", "-tls1_3",
                    "-alpn", "ntske/1", "-CAfile", ca, "-verify_return_error", "-brief"]
        for _ in range(KE_TURNS):
            for name, cmd in (("wine_ke", self.commands["wine_nts_one"]), ("native_ke", self.commands["native_ke"])):
                rc, out = run_to_end(cmd + ["--keys", "fresh", "--count", "4"],
                                     env=self.env if cmd[0] == "wine" else None, cwd=self.bench_folder)
                ms = key_exchange_ms(out)
                times[name + "_cold"] += ms[:1]
                times[name] += ms[1:]
            started = time.monotonic()
            rc, out = run_to_end(s_client)
            if rc == 0:
                times["s_client"].append((time.monotonic() - started) * 1000)
        return {name: {"count": len(v), "median_ms": median(v), "max_ms": max(v) if v else None}
                for name, v in times.items()}


def summary(values):
    magnitudes = [abs(v) for v in values]
    return {"count": len(values), "median_abs": median(magnitudes), "p99_abs": quantile(magnitudes, 0.99),
            "median": median(values), "max_abs": max(magnitudes) if magnitudes else None}


def measure(args):
    sandbox.bring_up_loopback()
    work = tempfile.mkdtemp(prefix="zentick-bench-accuracy-")
    prefix = os.path.join(work, "prefix")
    processes = sandbox.Processes()
    env = e2elib.wine_env(prefix)
    wineserver = False
    started = time.monotonic()
    try:
        os.makedirs(os.path.join(work, "certificates"))
        key, cert, ca = test_certificate(os.path.join(work, "certificates"), "localhost")
        Chronyd(os.path.join(work, "chrony"), processes=processes, extra=nts_config(key, cert)).start()
        subprocess.run(["cp", "-a", args.base, prefix], check=True, timeout=120)
        os.makedirs(os.path.join(prefix, "drive_c", "bench"), exist_ok=True)
        shutil.copy2(ca, os.path.join(prefix, "drive_c", "bench", "NtsTrust.pem"))
        shutil.copy2(args.zquery_exe, os.path.join(prefix, "drive_c", "bench", "zquery.exe"))
        shutil.copy2(args.floor_exe, os.path.join(prefix, "drive_c", "bench", "sntp_floor.exe"))
        subprocess.run(["wineserver", "-p"], env=env, check=True, timeout=30)
        wineserver = True
        clients = Clients(args, prefix)
        # The first Wine program of a prefix starts its services: not a turn.
        # chronyd answers from its first second; one of each warms the rest.
        # chronyd binds 127.0.0.1 and takes ::1 on its IPv6 socket as well.
        for name in CLIENTS:
            clients.query(name)
        offsets = {name: [] for name in CLIENTS}
        trips = {name + suffix: [] for name in ("wine", "wine_one", "native") for suffix in ADDRESSES}
        trips.update({name: [] for name in NTS_CLIENTS})
        failed = {name: 0 for name in CLIENTS}
        for round_number in range(args.rounds):
            if time.monotonic() - started > args.max_seconds:
                break
            # Each client in turn; the order turns each round so none is always first.
            turn = round_number % len(CLIENTS)
            order = CLIENTS[turn:] + CLIENTS[:turn]
            for name in order:
                offset, trip, out = clients.query(name)
                if offset is None:
                    failed[name] += 1
                    if failed[name] <= 3:
                        print("accuracy: %s failed: %s" % (name, out.strip()[-300:]), flush=True)
                    continue
                offsets[name].append(offset)
                if name in trips:
                    trips[name].append(trip)
        result = {"rounds": args.rounds, "seconds": time.monotonic() - started, "failed": failed,
                  "chronyd": Chronyd.version(),
                  "ntpdate": "ntpsec-ntpdate " + first_line(["dpkg-query", "-W", "-f=${Version}", "ntpsec-ntpdate"]),
                  "clients": {}}
        result["key_exchange"] = clients.key_exchanges(ca)
        for name in CLIENTS:
            entry = {"label": LABELS[name], **summary(offsets[name]), "offsets": offsets[name]}
            if name in trips:
                entry["round_trip_ms_median"] = median(trips[name])
                entry["round_trip_ms_max"] = max(trips[name]) if trips[name] else None
            result["clients"][name] = entry
        return result
    finally:
        if wineserver:
            subprocess.run(["wineserver", "-k"], env=env, timeout=30)
            subprocess.run(["wineserver", "-w"], env=env, timeout=30)
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)


def show(result):
    print("accuracy against chronyd -x on the same clock (true offset 0), %d rounds, %.0f s"
          % (result["rounds"], result["seconds"]))
    for name in CLIENTS:
        c = result["clients"][name]
        if not c["count"]:
            print("  %-42s no result" % c["label"])
            continue
        line = "  %-40s n=%3d median |offset| %8.1f us, p99 %8.1f us, median %+8.1f us" % (
            c["label"], c["count"], c["median_abs"] * 1e6, c["p99_abs"] * 1e6, c["median"] * 1e6)
        print(line)
    for name, k in result.get("key_exchange", {}).items():
        print("  key exchange %-10s n=%3d median %s ms" % (name, k["count"], k["median_ms"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True, help="a booted 32-bit Wine prefix to copy")
    parser.add_argument("--zquery", required=True)
    parser.add_argument("--zquery-exe", required=True)
    parser.add_argument("--floor", required=True, help="sntp_floor, the native build")
    parser.add_argument("--floor-exe", required=True, help="sntp_floor.exe, the Windows build")
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--max-seconds", type=float, default=240, help="stop starting rounds after this")
    parser.add_argument("--result")
    args = parser.parse_args()
    for name in ("base", "zquery", "zquery_exe", "floor", "floor_exe"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    sandbox.drop_clock_right()
    sandbox.enter_private_netns()
    result = measure(args)
    show(result)
    if args.result:
        benchlib.write_json(args.result, result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
