#!/usr/bin/env python3
"""How long the History window takes: milliseconds from the menu command to
the window shown and painted, and for one drawing of it into a memory bitmap,
with 20,000 readings of history beside the same with none (the empty chart),
with the real Zentick.exe under Wine (the end-to-end runner's prefix, display
and network namespace). Prints the medians; --result writes them as JSON.

  bench/history_window.py [--runs N] [--result FILE]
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
    parser.add_argument("--out", default=os.path.join(e2e.BUILD, "bench-history"))
    parser.add_argument("--result", help="the figures as JSON")
    args = parser.parse_args()
    args.zentick, args.driver = os.path.abspath(args.zentick), os.path.abspath(args.driver)
    args.keep_prefixes = False
    for path in (args.zentick, args.driver):
        if not os.path.exists(path):
            print("history window: %s is not built" % os.path.relpath(path, ROOT))
            return 1
    e2e.load_scenarios()
    bench = e2elib.DEMOS["history_window_open"]
    outdir = os.path.abspath(args.out)
    base = os.path.join(outdir, "base")
    if not e2e.booted(base):
        print("history window: booting a 32-bit Wine prefix", flush=True)
        e2e.boot(base)
    os.environ["ZENTICK_HISTORY_RUNS"] = str(args.runs)
    xvfb = e2e.Xvfb(1).start()
    try:
        result = e2e.run_scenario(bench, base, xvfb.screen(0), args, outdir)
    finally:
        xvfb.stop()
    if result["outcome"] != "passed":
        print("history window: the measurement failed; see %s" % os.path.join(outdir, bench.name, "scenario.log"))
        print(json.dumps([c for c in result["checks"] if not c["ok"]], indent=1))
        return 1
    with open(os.path.join(outdir, bench.name, "history_window.json")) as source:
        figures = json.load(source)
    medians = {name: {k: statistics.median(v) if v else None for k, v in f.items()} for name, f in figures.items()}
    for name, label in (("empty", "no history (the empty chart)"), ("full", "20,000 readings")):
        m = medians[name]
        print("history window, %s: opened and painted %.1f ms, one drawing %.1f ms (medians of %d)"
              % (label, m["open_ms"], m["draw_ms"], len(figures[name]["open_ms"])))
    if args.result:
        with open(args.result, "w") as out:
            json.dump({"figures": figures, "medians": medians}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
