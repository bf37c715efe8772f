// The clock's discipline: whether a correction steps the clock or slews it
// (runs it a little faster or slower until it is right), the clock's own
// rate learned from successive readings and kept corrected through the
// adjustment (platform/clock_adjust.h), and the check, at every reading, that
// the system did what it was asked. The arithmetic is plain functions; the
// state they drive is process-wide, behind one lock, used by the correction,
// the status thread and the quick run.
#pragma once
#include <cstdint>
#include "platform/clock_adjust.h"

// NTP's limits: a slew runs at most 500 ppm, and only differences up to 0.5 s
// are slewed (larger ones step, as do the user's own corrections).
inline constexpr double SlewMaxPpm = 500;
inline constexpr double SlewMaxSeconds = 0.5;
// The learned rate is kept within this, and one reading moves it by at most
// RateStepPpm; it is applied once its uncertainty is at most RateSurePpm.
inline constexpr double RateLimitPpm = 300;
inline constexpr double RateStepPpm = 10;
inline constexpr double RateSurePpm = 2;
// How fast a PC clock's rate is expected to wander: (ppm)^2 per day.
inline constexpr double RateWanderPpm2PerDay = 1;

// The clock's own rate error (positive: it runs fast) and its uncertainty
// (one standard deviation, ppm); an uncertainty of 0 means none is known.
// This is the discipline's rate input: a drift fit over the history of
// readings can supply one the same way.
struct RateEstimate {
    double ppm = 0;
    double uncertaintyPpm = 0;
    bool known() const { return uncertaintyPpm > 0; }
};

enum class CorrectionKind { Step, Slew };
// How a correction by change seconds (server minus clock) is made: automatic
// ones (AutoSync, the service, the quick run) up to 0.5 s slew when the user
// chose gradual correction and the adjustment is usable; all others step.
CorrectionKind chooseCorrection(double change, bool automatic, bool gradualChosen, bool adjustUsable);

// A slew of change seconds on top of the rate correction: its rate (ppm,
// signed as the change) and how long it runs (seconds).
struct SlewPlan {
    double ppm = 0;
    double seconds = 0;
};
SlewPlan planSlew(double change);

// One interval between two readings as a rate: errorBefore is the clock's
// error (clock minus true, s) just after the earlier reading's step (if any),
// errorNow at this reading, adjusted the effect (s) the adjustment should
// have had meanwhile, interval in seconds, readSigma the readings' own noise
// (s). ignoredPpm is the rate the interval shows if the adjustment did nothing.
struct RateSample {
    double ppm = 0;
    double ignoredPpm = 0;
    double sigmaPpm = 0;
};
RateSample rateSample(double errorBefore, double errorNow, double adjusted, double interval, double readSigma);

// A reading's noise (s) from its round trip (s): half of it bounds the error.
double readingSigma(double roundTrip);

// The estimate after one sample over interval seconds: a scalar Kalman step
// (the old estimate's uncertainty grows with the expected wander), each
// update moved by at most RateStepPpm and the rate kept within RateLimitPpm.
// A sample far outside both uncertainties is rejected (rejected set), unless
// the estimate had none. A sample is the interval's mean rate: the rate at
// its end is a third of the interval's wander less sure.
RateEstimate updateRate(const RateEstimate& old, const RateSample& sample, double interval, bool* rejected);

// Whether the system reports the adjustment asked (one step's slack); a
// system that cannot say counts as holding it.
bool readBackHolds(const ClockAdjustment& readBack, double askedPpm);

// What a reading says of the adjustment asked since the last one.
enum class EffectCheck { Fine, Ignored, Reset };
// readBack: what the system reports now; askedPpm: what was last asked
// (asking false: nothing is asked); the sample of this interval and the rate
// expected beforehand (prior); adjusted the effect the adjustment should have
// had. Reset: the system reports another adjustment than the one asked.
// Ignored: the reading fits the clock running as if nothing were asked, and
// the difference is well beyond the noise.
EffectCheck checkEffect(const ClockAdjustment& readBack, bool asking, double askedPpm, const RateSample& sample,
                        const RateEstimate& prior, double adjusted, double interval);

// The step of the adjustment to ask for now so that, over time, the rate
// averages wanted: carried is the effect (s) by which what was applied so far
// ran ahead of what was wanted; it is worked off over horizon seconds.
double ditheredPpm(double wanted, double resolutionPpm, double carried, double horizon);

// The dispersion a served reading gains per second (ppm): 15 without a
// corrected rate; with one, the rate's remaining uncertainty (three standard
// deviations) and a part per million for wander, rounded up, at most 15.
uint64_t dispersionGrowthPpm(const RateEstimate& rate, bool rateApplied);
// The same for the rate in force now (the time server's replies).
uint64_t dispersionGrowthPpm();
// What our own slews and rate have moved the clock by since the process
// began, in 100 ns (positive: ahead of its own rate), so that the served
// claim does not take them for another program's.
int64_t clockAdjustedInAll();

// The record's words for the rate (Settings::learnedRate, rateWord): the
// choice (on unless the word, marked as this version's, says off), the
// rate, and whether an adjustment of ours was left in force. A record with
// none of these is written as zeros.
struct RateRecord {
    bool gradualOff = false;
    bool adjustmentLeft = false;
    RateEstimate rate;
};
RateRecord decodeRateRecord(int32_t learnedRate, uint32_t rateWord);
void encodeRateRecord(const RateRecord& record, int32_t* learnedRate, uint32_t* rateWord);

// --- The process-wide discipline. ---

// The choice "Correct small differences gradually", kept in the record.
bool gradualChosen();
// Turning it off gives the adjustment back to Windows at once.
void setGradualChosen(bool on);

// Who asked for the correction of the run under way: the user's Correct
// (true) steps; every other correction is automatic.
void noteCorrectionAskedByUser(bool byUser);
bool correctionAskedByUser();

// At start: an adjustment of ours left in force while the choice is off is
// given back; otherwise a remembered rate that the last run kept in force is
// put in force again (Windows forgets it at every boot). The state forgets
// everything else.
void disciplineStart();
// A run with no later reading to judge a slew by (the quick run): a system
// that does not report the adjustment back right after it is asked is taken
// at its word, and the correction steps at once.
void judgeSlewAtOnce();

// A reading of the clock (check or correction over SNTP): offset is server
// minus clock (100 ns), roundTrip its exchange's (100 ns), both at tick.
// Checks the effect of what was asked, learns the rate (a check too), and for
// a correction (correcting) puts a sure rate in force and decides how it is
// made: checks alone never change the clock. Slew: the discipline has started it
// and the caller sets nothing; Step: the caller sets the clock and, when the
// set took, reports it with disciplineStepped.
CorrectionKind disciplineReading(int64_t offset, uint64_t roundTrip, uint32_t tick, bool correcting, bool automatic);
void disciplineStepped(int64_t change);

// The status thread's pass: ends a slew that is due, keeps the rate's
// dithering. Returns the milliseconds until it next needs a pass (UINT32_MAX:
// none).
uint32_t disciplinePass(uint32_t tick);
// Whether a slew is under way, and the tick it ends at.
bool slewing(uint32_t* endTick = nullptr);
// Ends any slew, leaving the rate in force (the program's end).
void disciplineStop();
// Adjustment disabled: Windows' own rate (the choice turned off, the service
// removed). False when the system refused.
bool giveAdjustmentBack();

// The rate in force now (an estimate that is known but not applied reads as
// known here too; rateApplied says whether it is corrected), its uncertainty
// grown by the wander expected since the last reading.
RateEstimate currentRate(bool* rateApplied = nullptr);
// Replace the learned rate (a drift fit's result, tests): applied once sure.
void offerRate(const RateEstimate& rate);

// What the discipline last had to say (texts for the status line and the
// log, one at a time; false when nothing new). Read by the status thread.
bool takeDisciplineNotice(char* out, int size);

// Forgets all state (tests and the simulator).
void resetDiscipline();
