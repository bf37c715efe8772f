#!/usr/bin/env python3
"""How long a user waits for a check: milliseconds from the click on Check to
the result text in the status line, against chronyd on loopback, with the
real Zentick.exe under Wine (the end-to-end runner's prefix, display and
private network namespace). Prints each run and the median.

  bench/check_latency.py [--runs N] [--zentick EXE] [--driver EXE]
"""

import os
import statistics
import sys

import demo_run
import sandbox  # noqa: E402


def main():
    sandbox.drop_clock_right()
    args = demo_run.parser(__doc__, "bench-check-latency").parse_args()
    folder = demo_run.run("check latency", "check_latency", args, "ZENTICK_LATENCY_RUNS")
    if not folder:
        return 1
    with open(os.path.join(folder, "latency.txt")) as source:
        figures = [float(v) for v in source.read().split()]
    print("check latency, click on Check to \"Time Checked\" (chronyd, SNTP, loopback): %s ms"
          % ", ".join("%.0f" % v for v in figures))
    print("median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
          % (statistics.median(figures), min(figures), max(figures), len(figures)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
