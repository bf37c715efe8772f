#!/usr/bin/env python3
"""How long a user waits for a check: milliseconds from the click on Check to
the result text in the status line, against chronyd on loopback, with the
real Zentick.exe under Wine (the end-to-end runner's prefix, display and
private network namespace). Prints each run and the median.

  bench/check_latency.py [--runs N] [--zentick EXE] [--driver EXE]
"""

import argparse
import json
import os
import statistics
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run as e2e  # noqa: E402
import e2elib  # noqa: E402
import sandbox  # noqa: E402


def main():
    sandbox.drop_clock_right()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--zentick", default=e2e.DEFAULT_ZENTICK)
    parser.add_argument("--driver", default=e2e.DEFAULT_DRIVER)
    parser.add_argument("--out", default=os.path.join(e2e.BUILD, "bench-check-latency"))
    args = parser.parse_args()
    args.zentick, args.driver = os.path.abspath(args.zentick), os.path.abspath(args.driver)
    args.keep_prefixes = False
    for path in (args.zentick, args.driver):
        if not os.path.exists(path):
            print("check latency: %s is not built" % os.path.relpath(path, ROOT))
            return 1

    e2e.load_scenarios()  # registers the measurement beside the scenarios
    bench = e2elib.DEMOS["check_latency"]
    outdir = os.path.abspath(args.out)
    base = os.path.join(outdir, "base")
    if not e2e.booted(base):
        print("check latency: booting a 32-bit Wine prefix", flush=True)
        e2e.boot(base)
    os.environ["ZENTICK_LATENCY_RUNS"] = str(args.runs)
    xvfb = e2e.Xvfb(1).start()
    try:
        result = e2e.run_scenario(bench, base, xvfb.screen(0), args, outdir)
    finally:
        xvfb.stop()
    if result["outcome"] != "passed":
        print("check latency: the measurement failed; see %s" % os.path.join(outdir, bench.name, "scenario.log"))
        print(json.dumps([c for c in result["checks"] if not c["ok"]], indent=1))
        return 1
    with open(os.path.join(outdir, bench.name, "latency.txt")) as source:
        figures = [float(v) for v in source.read().split()]
    print("check latency, click on Check to \"Time Checked\" (chronyd, SNTP, loopback): %s ms"
          % ", ".join("%.0f" % v for v in figures))
    print("median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
          % (statistics.median(figures), min(figures), max(figures), len(figures)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
