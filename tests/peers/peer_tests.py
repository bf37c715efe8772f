#!/usr/bin/env python3
"""Our protocol client against servers nobody here wrote: the native query
tool zquery against chronyd (SNTP) and xinetd's time service (RFC-868), all in
a private network namespace. Writes a JSON summary for scripts/test."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402
from peers import Chronyd, XinetdTime, ntp_seconds  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

TESTS = []


def peer_test(fn):
    TESTS.append(fn)
    return fn


class Failure(Exception):
    pass


def zquery(tool, protocol, port=None):
    cmd = [tool, "--protocol", protocol, "--server", "127.0.0.1"]
    if port:
        cmd += ["--port", str(port)]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
    fields = dict(re.findall(r"(\w+)=(\S+)", line))
    print("    %s -> exit %d: %s" % (" ".join(cmd[1:]), out.returncode, line or out.stderr.strip()))
    return out.returncode, fields


def expect_ok(rc, fields):
    if rc != 0 or fields.get("result") != "ok":
        raise Failure("zquery did not succeed (exit %d, result=%s)" % (rc, fields.get("result")))


def expect_near_now(fields, slack=2):
    got = int(fields.get("server_seconds", "0"))
    now = ntp_seconds()
    if abs(got - now) > slack:
        raise Failure("server_seconds %d is %+d s from this clock" % (got, got - now))


@peer_test
def zquery_sntp_against_chronyd(ctx):
    """SNTP against chronyd on the same clock: the offset is ~0."""
    rc, fields = zquery(ctx.tool, "sntp")
    if rc != 0:
        # Tell a broken peer from a broken client.
        check = subprocess.run(["ntpdate", "-q", "127.0.0.1"], capture_output=True, text=True, timeout=30)
        print("    ntpdate -q 127.0.0.1 (peer check): " + (check.stdout + check.stderr).strip())
    expect_ok(rc, fields)
    expect_near_now(fields)
    offset = float(fields.get("offset_s", "nan"))
    print("    offset against chronyd: %+.6f s, round trip %s ms" % (offset, fields.get("round_trip_ms")))
    if not abs(offset) < 0.05:
        raise Failure("|offset| %.6f s is not below 0.05 s" % abs(offset))


@peer_test
def zquery_time_against_xinetd(ctx):
    """RFC-868 against xinetd's internal time service: whole seconds of this clock."""
    rc, fields = zquery(ctx.tool, "time")
    if rc != 0:
        check = subprocess.run(["rdate", "-p", "127.0.0.1"], capture_output=True, text=True, timeout=30)
        print("    rdate -p 127.0.0.1 (peer check): " + (check.stdout + check.stderr).strip())
    expect_ok(rc, fields)
    expect_near_now(fields)


class Context:
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--zquery", default=os.path.join(ROOT, "build", "native", "zquery"))
    parser.add_argument("--summary", help="write a JSON summary here")
    args = parser.parse_args()

    sandbox.drop_clock_right()
    sandbox.enter_private_netns()

    results = []
    processes = sandbox.Processes()
    workdir = tempfile.mkdtemp(prefix="zentick-peers-")
    ctx = Context()
    ctx.tool = args.zquery
    try:
        print("peers: %s" % Chronyd.version())
        print("peers: xinetd %s" % XinetdTime.version())
        try:
            Chronyd(os.path.join(workdir, "chrony"), processes=processes).start()
            XinetdTime(os.path.join(workdir, "xinetd"), processes=processes).start()
            setup_error = None
        except RuntimeError as error:
            setup_error = "peer did not start: %s" % error
        if not setup_error and not os.access(ctx.tool, os.X_OK):
            setup_error = "%s is not built" % ctx.tool
        for test in TESTS:
            start = time.monotonic()
            print("  run  %s: %s" % (test.__name__, test.__doc__))
            try:
                if setup_error:
                    raise Failure(setup_error)
                test(ctx)
                outcome, detail = "passed", ""
            except (Failure, subprocess.TimeoutExpired, ValueError) as error:
                outcome, detail = "failed", str(error)
            took = time.monotonic() - start
            print("  %s %s (%.1f s)%s" % ("PASS" if outcome == "passed" else "FAIL", test.__name__, took,
                                          ": " + detail if detail else ""))
            results.append({"name": test.__name__, "outcome": outcome, "detail": detail, "seconds": took})
    finally:
        processes.stop_all()
        subprocess.run(["rm", "-rf", workdir])

    passed = sum(r["outcome"] == "passed" for r in results)
    failed = sum(r["outcome"] == "failed" for r in results)
    print("peers summary: passed=%d failed=%d" % (passed, failed))
    if args.summary:
        with open(args.summary, "w") as out:
            json.dump({"suite": "peers", "results": results}, out, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
