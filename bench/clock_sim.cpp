// clock_sim: the program's AutoSync, correction and rate code on a simulated
// clock and network, a simulated week in seconds. Prints the run's figures;
// the last line is the summary the benchmark script reads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "tests/support/clock_sim_run.h"

namespace {
void usage() {
    fprintf(stderr,
            "usage: clock_sim [--drift-ppm X] [--wander-ppm-per-day X] [--jitter-us X] [--period-s X]\n"
            "                 [--days X] [--seed N] [--mode step|gradual] [--delay-us X] [--read-noise-us X]\n"
            "                 [--resolution-ppm X] [--initial-error-ms X] [--reset-every-s X]\n");
    exit(2);
}

double number(const char* text) {
    char* end = nullptr;
    double v = strtod(text, &end);
    if (!end || *end || end == text) usage();
    return v;
}
}  // namespace

int main(int argc, char** argv) {
    SimRunParams p;
    p.clock.driftPpm = 40;
    p.clock.initialErrorS = 0.2;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        if (a == "--drift-ppm") p.clock.driftPpm = number(v);
        else if (a == "--wander-ppm-per-day") p.clock.wanderPpmPerDay = number(v);
        else if (a == "--jitter-us") p.jitterUs = number(v);
        else if (a == "--period-s") p.periodS = number(v);
        else if (a == "--days") p.days = number(v);
        else if (a == "--seed") p.clock.seed = uint64_t(number(v));
        else if (a == "--delay-us") p.delayUs = number(v);
        else if (a == "--read-noise-us") p.clock.readNoiseUs = number(v);
        else if (a == "--resolution-ppm") p.clock.resolutionPpm = number(v);
        else if (a == "--initial-error-ms") p.clock.initialErrorS = number(v) / 1000;
        else if (a == "--reset-every-s") p.resetEveryS = number(v);
        else if (a == "--mode") {
            if (strcmp(v, "step") == 0) p.gradual = false;
            else if (strcmp(v, "gradual") == 0) p.gradual = true;
            else usage();
        } else {
            usage();
        }
    }
    if (p.periodS < 1 || p.days <= 1) {
        fprintf(stderr, "clock_sim: --period-s must be at least 1 and --days more than 1\n");
        return 2;
    }
    SimRunResult r = runClockSim(p);
    for (const std::string& n : r.notices) printf("notice: %s\n", n.c_str());
    printf("steps=%d adjustment_sets=%d max_before_correction_ms=%.3f rate_uncertainty_ppm=%.3f rate_applied=%d "
           "reading_error_p99_ms=%.3f\n",
           r.steps, r.adjustmentSets, r.maxBeforeCorrectionMs, r.rateUncertaintyPpm, r.rateApplied ? 1 : 0,
           r.readingErrorP99Ms);
    printf("%s\n", simSummary(r).c_str());
    return 0;
}
