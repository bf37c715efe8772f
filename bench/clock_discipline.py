"""The clock's discipline on the simulated clock (bench/clock_sim): stepping
and gradual correction side by side on the same simulated clock and network
(same seed), and the floor, what the readings' own error allows. Figures
only; the simulator's tests hold the bounds."""

import os
import subprocess

# (drift ppm, wander ppm per day, jitter us, period s); the first row is the headline.
CASES = [(40, 0, 100, 3600)] + [(d, w, j, p) for d in (-100, 40, 100) for w in (0, 1) for j in (0, 1000)
                                 for p in (900, 3600, 86400)]
DAYS = 7


def figures(lines):
    out = {}
    for line in lines[-2:]:
        for pair in line.split():
            key, _, value = pair.partition("=")
            out[key] = float(value)
    return out


def sim(native, case, mode, seed=1):
    drift, wander, jitter, period = case
    command = [os.path.join(native, "clock_sim"), "--drift-ppm", str(drift), "--wander-ppm-per-day", str(wander),
               "--jitter-us", str(jitter), "--period-s", str(period), "--days", str(DAYS), "--seed", str(seed),
               "--mode", mode]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return figures(done.stdout.strip().splitlines())


def run(native):
    if not os.path.exists(os.path.join(native, "clock_sim")):
        return None
    return [(case, sim(native, case, "step"), sim(native, case, "gradual")) for case in CASES]


def show(rows, say, number="6."):
    say("%s The clock between corrections: clock_sim, %d simulated days, figures after the first day "
        "(step / gradual, same clock and network)" % (number, DAYS))
    if not rows:
        say("   clock_sim not built")
        return
    say("   %-28s %19s %19s %13s %11s %19s %8s" % ("drift, wander/day, jitter,", "max |error| ms", "p99 |error| ms",
                                                 "backward", "floor p99", "rate ppm", "rate"))
    say("   %-28s %19s %19s %13s %11s %19s %8s" % ("AutoSync every", "step   gradual", "step   gradual",
                                                 "steps s / g", "reading ms", "true    learned", "+/-"))
    for i, (case, step, gradual) in enumerate(rows):
        drift, wander, jitter, period = case
        label = "%+4d ppm, %d, %4d us, %5d s" % (drift, wander, jitter, period)
        say("   %-28s %9.3f %9.3f %9.3f %9.3f %6d %6d %11.3f %9.3f %9.3f %8.3f" % (
            label, step["max_error_ms"], gradual["max_error_ms"], step["p99_error_ms"], gradual["p99_error_ms"],
            step["backward_steps"], gradual["backward_steps"], gradual["reading_error_p99_ms"],
            gradual["rate_true_ppm"], gradual["rate_learned_ppm"], gradual["rate_uncertainty_ppm"]))
        if i == 0:
            ok = gradual["max_error_ms"] <= 2 and gradual["backward_steps"] == 0
            say("   headline: stepping %.1f ms before each correction (about 144 expected); gradual at most %.3f ms, "
                "%d backward steps (aim at most 2 ms, none): %s" % (
                    step["max_before_correction_ms"], gradual["max_error_ms"], gradual["backward_steps"],
                    "met" if ok else "NOT met"))
            say("   " + "-" * 120)


if __name__ == "__main__":
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    show(run(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "native")), print)
