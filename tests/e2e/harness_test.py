#!/usr/bin/env python3
"""The e2e runner's X server cannot be taken over by another one on the
machine: a scenario runs while a foreign `Xvfb -displayfd`, started in another
network namespace, takes the runner's display number and binds its socket in
the folder the scenarios would otherwise reach their X server through. The
scenario still passes.

The foreign server sees a /tmp of its own holding lock files of live
processes for every lower display number, so -displayfd lands on the
runner's number, as a server whose /tmp hides the runner's lock file does
(a service with a private /tmp, a container). Everything happens inside a
mount namespace in which /tmp/.X11-unix is a folder of this test: no X server
of anybody else on the machine is touched. Bounded: the runner by its time-out,
the foreign server ended by its own id.

  harness_test.py [--base PREFIX] [--scenario NAME] [--summary FILE]
"""

import argparse
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
import sandbox  # noqa: E402
sys.path.insert(0, HERE)
import run  # noqa: E402

X11 = "/tmp/.X11-unix"
RUNNER_TIMEOUT = 240


def say(text):
    print(text, flush=True)


def in_shared_folder(folder, command):
    """command in a mount namespace where folder stands at /tmp/.X11-unix."""
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            'mount --bind "$0" %s && exec "$@"' % X11, folder] + command


def foreign_xvfb(folder, display, work):
    """The foreign server: a network namespace of its own (where a helper holds the abstract X sockets of
    the displays below `display`), a /tmp of its own, and folder as /tmp/.X11-unix. Returns (process, the
    number it took)."""
    # Binds the abstract sockets, then goes on holding them in a child of its own, so that the server
    # starts only once they are taken.
    holder = ("import os, socket, sys, time\n"
              "held = []\n"
              "for n in range(int(sys.argv[1])):\n"
              "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
              "    s.bind('\\0/tmp/.X11-unix/X%d' % n)\n"
              "    s.listen(1)\n"
              "    held.append(s)\n"
              "if os.fork() == 0:\n"
              "    time.sleep(" + str(RUNNER_TIMEOUT + 60) + ")\n")
    # The folder is held as the working folder while the new /tmp is put in place: the folder may
    # itself lie under /tmp (a checkout there), which the new /tmp then hides from its path.
    script = ('ip link set lo up && cd "$0" && mount -t tmpfs tmpfs /tmp && mkdir -m 1777 {x11} && '
              'mount --no-canonicalize --bind /proc/self/cwd {x11} && cd / && {python} -c "$1" {display} && '
              'exec Xvfb -displayfd {fd} -nolisten tcp -screen 0 640x480x24')
    read_end, write_end = os.pipe()
    with open(os.path.join(work, "foreign-xvfb.log"), "w") as log:
        script = script.format(x11=X11, python=sys.executable, display=display, fd=write_end)
        proc = sandbox.Processes().start(["unshare", "--net", "--mount", "--propagation", "private", "--",
                                          "sh", "-c", script, folder, holder],
                                         pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT)
    os.close(write_end)
    return proc, run.read_displayfd(read_end, 20)


def read_text(path):
    try:
        with open(path, errors="replace") as source:
            return source.read()
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", help="a booted base prefix (default: the runner boots one)")
    parser.add_argument("--scenario", default="release_setup_interactive_upgrade_96")
    parser.add_argument("--marker", default="ok   the setup's window opens",
                        help="the line of the scenario's log after which the foreign server starts")
    parser.add_argument("--summary", help="write the result here as JSON")
    args = parser.parse_args()
    sandbox.drop_clock_right()

    work = os.path.join(ROOT, "build", "harness")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shared = tempfile.mkdtemp(prefix="shared-x11-", dir=work)
    os.chmod(shared, 0o1777)
    name = "a scenario passes while a foreign Xvfb takes its display number"
    checks = []

    def check(ok, what, detail=""):
        checks.append(ok)
        say("  %s %s%s" % ("ok  " if ok else "FAIL", what, (": %s" % (detail,)) if detail and not ok else ""))

    runner_cmd = [sys.executable, "-u", os.path.join(HERE, "run.py"), "--only", args.scenario, "--jobs", "1",
                  "--out", os.path.join(work, "e2e"), "--summary", os.path.join(work, "e2e.json")]
    if args.base:
        runner_cmd += ["--base", args.base]
    processes = sandbox.Processes()
    foreign = None
    runner_log = os.path.join(work, "runner.log")
    try:
        runner = processes.start(in_shared_folder(shared, runner_cmd), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        display, said = None, []
        deadline = time.monotonic() + 120
        while display is None and time.monotonic() < deadline and runner.poll() is None:
            ready, _, _ = select.select([runner.stdout], [], [], 0.5)
            if ready:
                line = runner.stdout.readline().decode(errors="replace")
                said.append(line)
                found = re.search(r"on Xvfb :(\d+)", line)
                display = int(found.group(1)) if found else None
        check(display is not None, "the runner starts its Xvfb", "".join(said)[-1000:])
        scenario_log = os.path.join(work, "e2e", args.scenario, "scenario.log")
        check(display is not None and sandbox.wait_until(lambda: args.marker in read_text(scenario_log), 120, 0.1),
              "the scenario gets as far as %r" % args.marker, read_text(scenario_log)[-1000:])
        if display is not None:
            socket_file = os.path.join(shared, "X%d" % display)
            before = os.stat(socket_file).st_ino if os.path.exists(socket_file) else None
            foreign, took = foreign_xvfb(shared, display, work)
            check(took == display, "the foreign Xvfb -displayfd takes the runner's display :%d" % display,
                  "it took %r: %s" % (took, read_text(os.path.join(work, "foreign-xvfb.log"))[-500:]))
            after = os.stat(socket_file).st_ino if os.path.exists(socket_file) else None
            check(after is not None and after != before, "and binds a socket of its own as X%d in the shared "
                  "folder" % display, (before, after, os.listdir(shared)))
        try:
            rest, _ = runner.communicate(timeout=RUNNER_TIMEOUT)
        except subprocess.TimeoutExpired:
            processes.stop(runner)
            rest = b"(timed out)\n"
        said.append(rest.decode(errors="replace"))
        with open(runner_log, "w") as log:
            log.write("".join(said))
        try:
            with open(os.path.join(work, "e2e.json")) as source:
                results = json.load(source)["results"]
        except (OSError, ValueError, KeyError):
            results = []
        # A second try would start after the foreign server, and so only on it: only the first counts.
        outcomes = [r.get("outcome") + (" on the second try" if r.get("flaky") else "") for r in results]
        check(outcomes == ["passed"], "scenario %s passes beside it, at the first try" % args.scenario,
              "%s (log: %s)" % (outcomes, os.path.relpath(runner_log, ROOT)))
        if foreign is not None:
            check(foreign.poll() is None, "the foreign server was up all along")
    finally:
        if foreign is not None:
            sandbox.Processes.stop(foreign)
        processes.stop_all()
    outcome = "passed" if checks and all(checks) else "failed"
    say("harness: %s" % outcome)
    if args.summary:
        with open(args.summary, "w") as out:
            json.dump({"suite": "harness", "results": [{"name": name, "outcome": outcome}]}, out)
    return 0 if outcome == "passed" else 1


if __name__ == "__main__":
    sys.exit(main())
