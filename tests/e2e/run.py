#!/usr/bin/env python3
"""Runs the Wine end-to-end scenarios: one Xvfb (a screen per worker) and one
booted 32-bit base prefix per run; each scenario gets a copy of the prefix and
its own network namespace with a wineserver started inside it.

  run.py [run] [--only NAME,...] [--jobs N]   run the scenarios (default)
  run.py boot --prefix DIR                      boot a base prefix
  run.py demo                                   the demo, on $DISPLAY or a private Xvfb
  run.py list                                   name every scenario
"""

import argparse
import concurrent.futures
import fnmatch
import glob
import importlib
import json
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2elib  # noqa: E402
from e2elib import ROOT, SCENARIOS, Session, wine_env  # noqa: E402
import sandbox  # noqa: E402  (tests/peers, put on the path by e2elib)

BUILD = os.path.join(ROOT, "build")
BOOT_MARK = ".zentick-booted"
# What a booted prefix holds besides Wine's own; a prefix booted by an older
# recipe is booted again.
BOOT_RECIPE = "fonts-wine fonts"
# Debian's fonts-wine: Marlett, which Wine draws caption buttons and combo
# arrows with, and the Windows fonts the dialogs name (MS Sans Serif, Tahoma).
# This Wine does not look for them where the package puts them.
WINE_FONTS = "/usr/share/wine/fonts"
DEFAULT_ZENTICK = os.path.join(BUILD, "win32", "Zentick.exe")
DEFAULT_DRIVER = os.path.join(BUILD, "win32", "zdriver.exe")


def load_scenarios():
    for path in sorted(glob.glob(os.path.join(HERE, "scenarios", "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        if not name.startswith("_"):
            importlib.import_module("scenarios." + name)
    return SCENARIOS


def say(text):
    print(text, flush=True)


# --- the base prefix -----------------------------------------------------

def boot_inside(prefix):
    """In a private namespace: a fresh 32-bit prefix with the X11 settings
    that Xvfb without a window manager needs."""
    sandbox.bring_up_loopback()
    env = wine_env(prefix)
    steps = [
        ["wineboot", "-i"],
        ["wineserver", "-w"],
        # No window manager: without this every hide of a top-level window stalls 2 s.
        ["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"],
        ["wineserver", "-w"],
    ]
    for step in steps:
        proc = subprocess.run(step, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=240)
        if proc.returncode != 0:
            raise SystemExit("%s failed (%d): %s" % (" ".join(step), proc.returncode, proc.stderr[-2000:]))
    install_fonts(prefix)
    with open(os.path.join(prefix, BOOT_MARK), "w") as mark:
        mark.write(boot_mark_text())


def install_fonts(prefix):
    """Copies the fonts of fonts-wine into the prefix's Fonts folder, where
    Wine finds them."""
    fonts = sorted(glob.glob(os.path.join(WINE_FONTS, "*")))
    if not any(os.path.basename(f).lower() == "marlett.ttf" for f in fonts):
        raise SystemExit("%s has no marlett.ttf: install Debian's fonts-wine (scripts/install-deps)" % WINE_FONTS)
    target = os.path.join(prefix, "drive_c", "windows", "Fonts")
    os.makedirs(target, exist_ok=True)
    for font in fonts:
        shutil.copy2(font, target)


def boot_mark_text():
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    return "%s, %s\n" % (version, BOOT_RECIPE)


def boot(prefix):
    """Boots prefix anew; returns seconds taken."""
    start = time.monotonic()
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    cmd = sandbox.netns_command() + [sys.executable, os.path.abspath(__file__), "_boot", "--prefix", prefix]
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    if proc.returncode != 0 or not booted(prefix):
        raise RuntimeError("booting the Wine prefix failed: " + (proc.stdout + proc.stderr)[-3000:])
    return time.monotonic() - start


def booted(prefix):
    try:
        with open(os.path.join(prefix, BOOT_MARK)) as mark:
            return mark.read() == boot_mark_text()
    except OSError:
        return False


# --- the display ---------------------------------------------------------

class Xvfb:
    """A virtual X server. Each worker of a run gets one of its own: screens of
    one server would share its input focus, and a window that another worker
    activates then cancels this one's popup menu or takes its keys."""

    def __init__(self, screens):
        self.screens = screens
        self.proc = None
        self.display = None
        self.sockets = None

    def start(self, timeout=20):
        # Its socket goes to a folder of ours, bound over /tmp/.X11-unix in
        # its mount namespace and in every scenario's: another X server on
        # the machine that takes the same number and rebinds the shared
        # folder's socket then reaches none of our windows.
        self.sockets = tempfile.mkdtemp(prefix="x11-")
        os.chmod(self.sockets, 0o1777)
        read_end, write_end = os.pipe()
        cmd = sandbox.private_x11_command(self.sockets) + [
            "Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset"]
        for n in range(self.screens):
            # As large as a screen that is scaled to 200 % usually is.
            cmd += ["-screen", str(n), "1920x1200x24"]
        self.proc = subprocess.Popen(cmd, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = read_displayfd(read_end, timeout)
        if number is None:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":%d" % number
        PRIVATE_X11[self.display] = self.sockets
        return self

    def screen(self, n):
        return "%s.%d" % (self.display, n)

    def stop(self):
        if self.proc:
            sandbox.Processes.stop(self.proc)
            self.proc = None
        PRIVATE_X11.pop(self.display, None)
        if self.sockets:
            shutil.rmtree(self.sockets, ignore_errors=True)
            self.sockets = None


def read_displayfd(read_end, timeout):
    """The display number an X server started with -displayfd writes to the
    pipe (closed here), or None when none comes within timeout seconds."""
    text = b""
    deadline = time.monotonic() + timeout
    while not text.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.2)
        if ready:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            text += chunk
    os.close(read_end)
    return int(text) if text.strip().isdigit() else None


# The socket folders of the X servers this process started, by display.
PRIVATE_X11 = {}


def x11_of(display):
    """The private socket folder behind a display of ours (":N" or ":N.S"),
    or None for another display (the user's own, reached as it is)."""
    return PRIVATE_X11.get((display or "").split(".")[0])


def local_display(display):
    """True when display is on this machine's X socket, which a network
    namespace still reaches (a TCP display would not be)."""
    if not display or not display.startswith(":"):
        return False
    number = display[1:].split(".")[0]
    return number.isdigit() and os.path.exists("/tmp/.X11-unix/X" + number)


# --- one scenario, inside its namespace ------------------------------------

def scenario_inside(args):
    sandbox.bring_up_loopback()
    registry = load_scenarios()
    if args.name == "demo":
        import demo  # noqa: F401  (registers itself)
    sc = registry.get(args.name) or e2elib.DEMOS.get(args.name)
    session = Session(args.name, args.prefix, args.display, args.artifacts, args.zentick, args.driver,
                      shots_dir=args.shots, quiet=args.quiet)
    start = time.monotonic()
    try:
        session.install()
        session.start_wineserver()
        sc.fn(session)
    except e2elib.Abort:
        pass
    except Exception:
        session.check(False, "scenario ran to its end", traceback.format_exc())
    finally:
        try:
            session.keep_files()
        finally:
            session.close()
    result = {"name": args.name, "outcome": "passed" if session.passed else "failed",
              "checks": session.checks, "seconds": time.monotonic() - start}
    with open(args.result, "w") as out:
        json.dump(result, out, indent=1)
    return 0 if session.passed else 1


# --- the run ---------------------------------------------------------------

def run_scenario(sc, base, display, args, outdir):
    """Copies the prefix, runs the scenario in a new namespace, collects its result."""
    prefix = os.path.join(outdir, "prefixes", sc.name)
    artifacts = os.path.join(outdir, sc.name)
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    result_file = os.path.join(artifacts, "result.json")
    start = time.monotonic()
    subprocess.run(["cp", "-a", base, prefix], check=True, timeout=300)
    cmd = sandbox.netns_command(x11_of(display)) + [
        sys.executable, os.path.abspath(__file__), "_scenario", "--name", sc.name, "--prefix", prefix,
        "--display", display, "--artifacts", artifacts, "--zentick", args.zentick, "--driver", args.driver,
        "--result", result_file, "--shots", outdir]
    timed_out = False
    with open(os.path.join(artifacts, "scenario.log"), "w") as log:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            proc.wait(timeout=sc.timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            sandbox.Processes.stop(proc)
    # Whatever the scenario left running in its prefix ends with its wineserver.
    subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    try:
        with open(result_file) as source:
            result = json.load(source)
    except (OSError, ValueError):
        why = "timed out after %d s" % sc.timeout if timed_out else "ended without a result (exit %s)" % proc.returncode
        result = {"name": sc.name, "outcome": "failed", "checks": [{"ok": False, "what": why, "detail": ""}]}
    if timed_out:
        result["outcome"] = "failed"
        result["checks"].append({"ok": False, "what": "finished within %d s" % sc.timeout, "detail": ""})
    result["seconds"] = time.monotonic() - start
    if not args.keep_prefixes:
        shutil.rmtree(prefix, ignore_errors=True)
    return result


def report(result, done, total, outdir):
    mark = "PASS" if result["outcome"] == "passed" else "FAIL"
    say("[e2e %d/%d] %s %s (%.1f s)" % (done, total, mark, result["name"], result.get("seconds", 0)))
    if mark == "FAIL":
        for check in result["checks"]:
            if not check["ok"]:
                say("      failed: %s" % check["what"])
                for line in str(check.get("detail", "")).strip().splitlines()[-12:]:
                    say("        " + line)
        log = os.path.join(outdir, result["name"], "scenario.log")
        if os.path.exists(log):
            say("      log: %s" % os.path.relpath(log, ROOT))


def select_scenarios(registry, only):
    if not only:
        return list(registry.values())
    patterns = [p.strip() for p in only.split(",") if p.strip()]
    return [sc for name, sc in registry.items() if any(fnmatch.fnmatch(name, p) for p in patterns)]


def default_jobs(count):
    return max(1, min(count, 16, max(2, len(os.sched_getaffinity(0)))))


def run(args):
    registry = load_scenarios()
    chosen = select_scenarios(registry, args.only)
    outdir = os.path.abspath(args.out)
    os.makedirs(outdir, exist_ok=True)
    results = []
    started = time.monotonic()

    missing = [p for p in (args.zentick, args.driver) if not os.path.exists(p)]
    if missing:
        for sc in chosen:
            results.append({"name": sc.name, "outcome": "failed", "seconds": 0, "checks": [
                {"ok": False, "what": "%s is built" % os.path.relpath(m, ROOT), "detail": ""} for m in missing]})
        for n, r in enumerate(results, 1):
            report(r, n, len(results), outdir)
        return finish(results, args, started)

    base = os.path.abspath(args.base or os.path.join(outdir, "base"))
    if not booted(base):
        say("[e2e] booting a 32-bit Wine prefix")
        say("[e2e] prefix booted in %.1f s" % boot(base))
    jobs = args.jobs or default_jobs(len(chosen))
    servers = []
    screens = queue.Queue()
    try:
        for _ in range(jobs):
            servers.append(Xvfb(1).start())
            screens.put(servers[-1].screen(0))
    except Exception:
        for server in servers:
            server.stop()
        raise
    say("[e2e] %d scenarios, %d at a time, on Xvfb %s" % (len(chosen), jobs, " ".join(x.display for x in servers)))
    lock = threading.Lock()

    def attempt(sc):
        screen = screens.get()
        try:
            return run_scenario(sc, base, screen, args, outdir)
        except Exception:
            return {"name": sc.name, "outcome": "failed", "seconds": 0,
                    "checks": [{"ok": False, "what": "the runner set the scenario up", "detail": traceback.format_exc()}]}
        finally:
            screens.put(screen)

    def job(sc):
        result = attempt(sc)
        if result["outcome"] != "passed":
            # Wine under a loaded machine can miss a moment a scenario waits
            # for; one more try tells a fault from a bad moment. The first
            # failure is shown all the same, and the scenario is named as
            # flaky at the end.
            with lock:
                say("[e2e] %s failed; trying it once more:" % sc.name)
                report(result, len(results), len(chosen), outdir)
            second = attempt(sc)
            if second["outcome"] == "passed":
                second["flaky"] = True
            result = second
        with lock:
            results.append(result)
            report(result, len(results), len(chosen), outdir)
        return result

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for future in [pool.submit(job, sc) for sc in chosen]:
                future.result()
    finally:
        for server in servers:
            server.stop()
    return finish(results, args, started)


def finish(results, args, started):
    flaky = sorted(r["name"] for r in results if r.get("flaky"))
    if flaky:
        say("[e2e] passed only on a second try (flaky): %s" % ", ".join(flaky))
    passed = sum(r["outcome"] == "passed" for r in results)
    failed = len(results) - passed
    say("e2e summary: passed=%d failed=%d (%.1f s)" % (passed, failed, time.monotonic() - started))
    if args.summary:
        with open(args.summary, "w") as out:
            json.dump({"suite": "e2e", "results": results}, out, indent=1)
    return 1 if failed else 0


# --- the demo ----------------------------------------------------------------

def demo(args):
    """The demo scenario with its output on the terminal, on the user's
    display when there is a local one, else on a private Xvfb."""
    outdir = os.path.join(BUILD, "demo")
    base = os.path.join(outdir, "base")
    for path in (args.zentick, args.driver):
        if not os.path.exists(path):
            say("demo: %s is not built" % os.path.relpath(path, ROOT))
            return 1
    if not booted(base):
        say("demo: booting a 32-bit Wine prefix (once; kept in build/demo/base)")
        say("demo: prefix booted in %.1f s" % boot(base))
    xvfb = None
    display = os.environ.get("DISPLAY")
    release = os.path.join(outdir, "hold-released")
    if os.path.exists(release):
        os.remove(release)
    if local_display(display):
        say("demo: showing Zentick on your display %s" % display)
        # A person is looking: the window stays until they close it or press Enter.
        os.environ.setdefault("ZENTICK_DEMO_HOLD", "until-closed")
        os.environ["ZENTICK_DEMO_RELEASE"] = release
        if sys.stdin and sys.stdin.isatty():
            def wait_for_enter():
                sys.stdin.readline()
                open(release, "w").close()
            threading.Thread(target=wait_for_enter, daemon=True).start()
    else:
        if display:
            say("demo: %s is not a local display; using a private Xvfb" % display)
        xvfb = Xvfb(1).start()
        display = xvfb.screen(0)
        say("demo: no display; using a private Xvfb %s" % display)
    prefix = os.path.join(outdir, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-a", base, prefix], check=True, timeout=300)
    result_file = os.path.join(outdir, "result.json")
    cmd = sandbox.netns_command(x11_of(display)) + [
        sys.executable, os.path.abspath(__file__), "_scenario", "--name", "demo", "--prefix", prefix,
        "--display", display, "--artifacts", os.path.join(outdir, "files"), "--zentick", args.zentick,
        "--driver", args.driver, "--result", result_file, "--shots", BUILD, "--quiet"]
    hold = os.environ.get("ZENTICK_DEMO_HOLD", "0")
    held = 3600 if hold == "until-closed" else float(hold) if hold.replace(".", "", 1).isdigit() else 0
    try:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            rc = proc.wait(timeout=300 + held)
        except subprocess.TimeoutExpired:
            sandbox.Processes.stop(proc)
            rc = 1
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        if xvfb:
            xvfb.stop()
        shutil.rmtree(prefix, ignore_errors=True)
    try:
        with open(result_file) as source:
            for check in json.load(source)["checks"]:
                if not check["ok"]:
                    say("demo: FAILED: %s %s" % (check["what"], check["detail"]))
    except (OSError, ValueError):
        say("demo: ended without a result")
    return rc


def main():
    sandbox.drop_clock_right()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", nargs="?", default="run", choices=["run", "boot", "demo", "list", "_boot",
                                                                       "_scenario"])
    parser.add_argument("--only", help="comma-separated scenario names or patterns")
    parser.add_argument("--jobs", type=int, default=0, help="scenarios at a time (default from nproc)")
    parser.add_argument("--base", help="a booted base prefix to copy (default: boot one into OUT/base)")
    parser.add_argument("--out", default=os.path.join(BUILD, "e2e"), help="artifacts and screenshots")
    parser.add_argument("--zentick", default=DEFAULT_ZENTICK)
    parser.add_argument("--driver", default=DEFAULT_DRIVER)
    parser.add_argument("--summary", help="write a JSON summary here")
    parser.add_argument("--keep-prefixes", action="store_true", help="keep each scenario's prefix copy")
    # Internal: one scenario inside its namespace, or the boot.
    parser.add_argument("--prefix")
    parser.add_argument("--name")
    parser.add_argument("--display")
    parser.add_argument("--artifacts")
    parser.add_argument("--result")
    parser.add_argument("--shots")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    args.zentick = os.path.abspath(args.zentick)
    args.driver = os.path.abspath(args.driver)

    if args.command == "_boot":
        boot_inside(args.prefix)
        return 0
    if args.command == "_scenario":
        return scenario_inside(args)
    if args.command == "boot":
        say("[e2e] prefix booted in %.1f s" % boot(os.path.abspath(args.prefix or os.path.join(args.out, "base"))))
        return 0
    if args.command == "list":
        for sc in load_scenarios().values():
            say("%-36s %s" % (sc.name, sc.doc))
        return 0
    if args.command == "demo":
        return demo(args)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
