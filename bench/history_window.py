#!/usr/bin/env python3
"""How long the History window takes: milliseconds from the menu command to
the window shown and painted, and for one drawing of it into a memory bitmap,
with 20,000 readings of history beside the same with none (the empty chart),
with the real Zentick.exe under Wine (the end-to-end runner's prefix, display
and network namespace). Prints the medians; --result writes them as JSON.

  bench/history_window.py [--runs N] [--result FILE]
"""

import json
import os
import statistics
import sys

import demo_run
import sandbox  # noqa: E402


def main():
    sandbox.drop_clock_right()
    p = demo_run.parser(__doc__, "bench-history")
    p.add_argument("--result", help="the figures as JSON")
    args = p.parse_args()
    folder = demo_run.run("history window", "history_window_open", args, "ZENTICK_HISTORY_RUNS")
    if not folder:
        return 1
    with open(os.path.join(folder, "history_window.json")) as source:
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
