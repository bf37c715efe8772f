"""What the measurements made of an end-to-end scenario share: their options,
and running the scenario once with the real Zentick.exe under Wine (the
runner's prefix, display and private network namespace)."""

import argparse
import json
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run as e2e  # noqa: E402
import e2elib  # noqa: E402


def parser(doc, out_name):
    p = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--zentick", default=e2e.DEFAULT_ZENTICK)
    p.add_argument("--driver", default=e2e.DEFAULT_DRIVER)
    p.add_argument("--out", default=os.path.join(e2e.BUILD, out_name))
    return p


def run(label, name, args, runs_variable):
    """Runs the measurement scenario name with args.runs in the environment
    variable; its artifacts folder, or None (said why) when it could not."""
    args.zentick, args.driver = os.path.abspath(args.zentick), os.path.abspath(args.driver)
    args.keep_prefixes = False
    for path in (args.zentick, args.driver):
        if not os.path.exists(path):
            print("%s: %s is not built" % (label, os.path.relpath(path, ROOT)))
            return None
    e2e.load_scenarios()  # registers the measurements beside the scenarios
    bench = e2elib.DEMOS[name]
    outdir = os.path.abspath(args.out)
    base = os.path.join(outdir, "base")
    if not e2e.booted(base):
        print("%s: booting a 32-bit Wine prefix" % label, flush=True)
        e2e.boot(base)
    os.environ[runs_variable] = str(args.runs)
    xvfb = e2e.Xvfb(1).start()
    try:
        result = e2e.run_scenario(bench, base, xvfb.screen(0), args, outdir)
    finally:
        xvfb.stop()
    if result["outcome"] != "passed":
        print("%s: the measurement failed; see %s" % (label, os.path.join(outdir, bench.name, "scenario.log")))
        print(json.dumps([c for c in result["checks"] if not c["ok"]], indent=1))
        return None
    return os.path.join(outdir, bench.name)
