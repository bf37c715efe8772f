"""Gradual correction under Wine, which accepts SetSystemTimeAdjustment and
does nothing with it: an automatic correction of a small difference asks
Windows for a gradual one (seen in Wine's relay trace, limited to the clock
calls), the next reading finds that nothing happened, says so once and steps
from then on; the user's Correct steps at once."""

import os
import re
import subprocess
import time

from e2elib import scenario
from peers import SntpServer
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_driving import Options
from scenarios._options_sheet import MISC_PAGE
from scenarios.sync_runs import CORRECT, STATUS, background_started, exit_program, sntp_settings, texts_of, \
    watch, write_servers

RELAY_FUNCTIONS = "SetSystemTimeAdjustment;GetSystemTimeAdjustment;SetSystemTime"
IGNORED = "The system ignored gradual correction: steps now"
GRADUAL = re.compile(r"Time Corrected by 0\.(19|20)\d{3} Scs gradually, until [\d:]+ [AP]M in \d+ ms")
STEPPED = re.compile(r"Time Corrected by 0\.(19|20)\d{3} Scs in \d+ ms")
# 156250 units of 100 ns a tick, 500 ppm faster: 156328 (0x262a8).
SLEW_CALL = re.compile(r"Call [A-Za-z0-9]+\.SetSystemTimeAdjustment\(000262a8,00000000\)", re.I)
RELEASE_CALL = re.compile(r"Call [A-Za-z0-9]+\.SetSystemTimeAdjustment\(00000000,00000001\)", re.I)
ANY_ADJUST_CALL = re.compile(r"Call [A-Za-z0-9]+\.SetSystemTimeAdjustment\(", re.I)
STEP_CALL = re.compile(r"Call [A-Za-z0-9]+\.SetSystemTime\(", re.I)


def trace_lines(path):
    with open(path, encoding="latin-1") as f:
        return f.read().splitlines()


def count(lines, pattern):
    return sum(1 for line in lines if pattern.search(line))


def log_texts(s):
    return [line[47:] for line in s.log_lines() if line[44:47] == " : "]


def trace_relay(s, trace):
    """Zentick's starts from here on run with the relay trace of the clock calls into trace."""
    s.wine(["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
            RELAY_FUNCTIONS, "/f"])
    err = open(trace, "ab")
    s.cleanups.append(err.close)

    def start(*args, extra_env=None):
        env = dict(extra_env or {}, WINEDEBUG="+relay")
        return s.processes.start(["wine", s.program_win + "Zentick.exe"] + list(args), env=s.env(env),
                                 cwd=s.program_dir, stdout=subprocess.DEVNULL, stderr=err)
    s.start_zentick = start


GRADUAL_CHOICE = 1350
RATE_SET = re.compile(r"Call [A-Za-z0-9]+\.SetSystemTimeAdjustment\(00026254,00000000\)", re.I)  # -38.4 ppm
MARK, OFF, LEFT, SURE_0_30 = 0x5A000000, 1 << 16, 1 << 17, 30


@scenario(timeout=300)
def gradual_autosync_ignored_then_steps(s):
    """A server 0.2 s ahead; the start-up correction and AutoSync every minute
    (both automatic), then the user's Correct."""
    SntpServer("now", offset=0.2).start()
    trace = os.path.join(s.artifacts, "relay.txt")
    trace_relay(s, trace)
    s.write_settings(sntp_settings(onProgramStart=2, autoSyncEnabled=1, autoSyncEvery=1, autoSyncUnit=0))
    write_servers(s, ["127.0.0.1"])
    proc = s.start_zentick()
    hwnd = s.main_window()
    s.require(hwnd, "the main window appears")
    s.require(background_started(s, hwnd), "the background work has started")
    started = time.monotonic()

    # The start-up correction: 0.2 s is small, so it is asked for gradually.
    texts, done = watch(s, hwnd, STATUS, 20, until="gradually, until")
    s.require(done, "the start-up correction is made gradually", texts_of(texts)[-5:])
    s.check(any(GRADUAL.fullmatch(t) for t in texts_of(texts)), "the status line says until when",
            texts_of(texts)[-3:])
    lines = trace_lines(trace)
    s.check_equal(count(lines, SLEW_CALL), 1, "Windows is asked to run the clock 500 ppm fast (relay trace)")
    s.check_equal(count(lines, STEP_CALL), 0, "and the clock is not stepped")

    # The first AutoSync, a minute on, finds the clock still 0.2 s behind: it
    # steps, and once its result has been shown, the status line says why.
    texts, done = watch(s, hwnd, STATUS, 115 - (time.monotonic() - started), until=IGNORED)
    s.check(done, "the next reading finds that nothing happened, and says so", texts_of(texts)[-5:])
    lines = trace_lines(trace)
    s.check_equal(count(lines, RELEASE_CALL), 1, "the ignored adjustment is given back")
    s.check_equal(count(lines, STEP_CALL), 1, "that correction steps the clock")
    s.check(any(STEPPED.fullmatch(t) for t in texts_of(texts)), "and the status line says so, without 'gradually'",
            texts_of(texts)[-5:])

    # The second AutoSync steps at once, without another word.
    s.require(wait_until(lambda: count(trace_lines(trace), STEP_CALL) >= 2, 75, interval=1),
              "the next AutoSync steps too")
    adjust_calls = count(trace_lines(trace), ANY_ADJUST_CALL)
    s.check_equal(adjust_calls, 2, "no gradual correction is asked for any more (the slew and its release only)")

    # The user's Correct steps at once.
    steps = count(trace_lines(trace), STEP_CALL)
    texts, done = watch(s, hwnd, STATUS, 15, until="Time Corrected", click=CORRECT, fresh=True)
    s.check(done and STEPPED.fullmatch(texts[-1][1]), "Correct steps the clock at once", texts_of(texts)[-3:])
    s.check_equal(count(trace_lines(trace), STEP_CALL), steps + 1, "one more SetSystemTime (relay trace)")
    exit_program(s, hwnd, proc)

    log = log_texts(s)
    s.check_equal(log.count(IGNORED), 1, "dLog.txt says once that the system ignored the gradual correction")
    zenticked = [t for t in log if t.startswith("Zenticked")]
    s.check(len(zenticked) >= 4 and "gradually" in zenticked[0] and not any("gradually" in t for t in zenticked[1:]),
            "the first correction is gradual, every later one a step", zenticked)


@scenario(timeout=150)
def gradual_rate_remembered_and_given_back(s):
    """A rate that the last run kept in force is put in force at start (Wine then ignores
    it, which the next pass finds); the Misc page's box turned off is kept in
    the record; started again with an adjustment of ours left in force and the
    choice off, Zentick gives it back to Windows at once."""
    trace = os.path.join(s.artifacts, "relay.txt")
    trace_relay(s, trace)
    settings = Settings.defaults()
    settings["learnedRate"] = 40000               # +40 ppm
    settings["rateWord"] = MARK | LEFT | SURE_0_30  # +/- 0.30 ppm, sure enough, in force when it last ran
    o = Options(s, settings)
    s.require(wait_until(lambda: count(trace_lines(trace), RELEASE_CALL) >= 1, 10, interval=0.5),
              "the rate, put in force, is found ignored and given back")
    lines = trace_lines(trace)
    s.check_equal(count(lines, RATE_SET), 1, "the kept rate is asked for at start: -38.4 ppm, 156244 a tick "
                  "(the 6.4 ppm step nearest -40, the other one follows by turns)")
    log = log_texts(s)
    s.check("Clock rate corrected: +40.00 ppm (uncertainty 0.30 ppm)" in log, "the log names the rate", log)
    s.check(IGNORED in log, "and that the system ignored it", log)

    o.open()
    o.page(MISC_PAGE)
    s.check(o.control(MISC_PAGE, GRADUAL_CHOICE).checked, "the box is ticked: the choice is on")
    o.click(MISC_PAGE, GRADUAL_CHOICE)
    o.ok()
    o.s.driver.command(o.main, 2)  # Exit
    s.check(wait_until(lambda: o.proc.poll() is not None, 10), "the program ends")
    saved = s.read_settings()
    s.check_equal(hex(saved["rateWord"]), hex(MARK | OFF | SURE_0_30), "dSync.dat: the choice off, the rate kept")
    s.check_equal(saved["learnedRate"], 40000, "the rate itself stays")

    # Our adjustment left in force by a run whose choice is now off: given back as the program starts.
    settings["rateWord"] = MARK | OFF | LEFT | SURE_0_30
    releases, sets = count(trace_lines(trace), RELEASE_CALL), count(trace_lines(trace), ANY_ADJUST_CALL)
    o = Options(s, settings)
    lines = trace_lines(trace)
    s.check_equal(count(lines, RELEASE_CALL), releases + 1, "the adjustment is given back to Windows at start")
    s.check_equal(count(lines, ANY_ADJUST_CALL), sets + 1, "and nothing else is asked")
    o.s.driver.command(o.main, 2)
    s.check(wait_until(lambda: o.proc.poll() is not None, 10), "the program ends")
    s.check_equal(hex(s.read_settings()["rateWord"]), hex(MARK | OFF | SURE_0_30), "dSync.dat: nothing left in force")
