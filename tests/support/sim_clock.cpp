// The simulated clock and its drivers.
#include "tests/support/sim_clock.h"
#include <atomic>
#include <cmath>
#include "platform/time_convert.h"
#include "tests/support/fake_clock.h"

namespace {
std::atomic<SimClock*> active{nullptr};
const uint64_t Base = utcFileTime(2027, 1, 1);
constexpr double Chunk = 10;  // s: the wander's step

SimClock& sim() { return *active.load(); }
uint64_t simNow() { return sim().readNow(); }
bool simSet(const SystemTime& st) { return sim().setTime(st); }
uint32_t simTicks() { return sim().ticks(); }
uint64_t simMonotonic() { return sim().monotonic(); }
void simSleep(uint32_t ms) { sim().advance(ms / 1000.0); }
uint64_t same(uint64_t t) { return t; }
ClockAdjustment simReadAdjustment() { return sim().readAdjustment(); }
bool simSetAdjustment(double ppm, double* applied) { return sim().setAdjustment(ppm, applied); }
bool simRelease() { return sim().releaseAdjustment(); }
TimeService simTimeService() { return sim().timeService(); }

const ClockDriver clockDriverOfSim{simNow, simSet, simTicks, simSleep, same, same, simMonotonic};
const ClockAdjustDriver adjustDriverOfSim{simReadAdjustment, simSetAdjustment, simRelease, simTimeService};
}  // namespace

SimClock::SimClock(const SimClockParams& params) : p_(params), rng_(params.seed) {
    rate_ = p_.driftPpm;
    system_ = p_.initialErrorS;
    active.store(this);
    installClock(&clockDriverOfSim);
    installClockAdjust(&adjustDriverOfSim);
}

SimClock::~SimClock() {
    installClockAdjust(nullptr);
    installClock(nullptr);
    active.store(nullptr);
}

double SimClock::gaussian() { return std::normal_distribution<double>(0, 1)(rng_); }

void SimClock::advance(double seconds) {
    while (seconds > 0) {
        double dt = seconds < Chunk ? seconds : Chunk;
        seconds -= dt;
        if (p_.wanderPpmPerDay > 0) rate_ += p_.wanderPpmPerDay * std::sqrt(dt / 86400) * gaussian();
        double adjust = enabled_ && mode_ == SimAdjustMode::Honoured ? adjustPpm_ : 0;
        hardware_ += dt * (1 + rate_ * 1e-6);
        system_ += dt * (1 + (rate_ + adjust) * 1e-6);
        true_ += dt;
        rateArea_ += rate_ * dt;
    }
}

double SimClock::systemSeconds() const { return system_; }
double SimClock::errorSeconds() const { return system_ - true_; }
double SimClock::meanRatePpm() const { return true_ > 0 ? rateArea_ / true_ : rate_; }

void SimClock::resetAdjustment() {
    enabled_ = false;
    adjustPpm_ = 0;
}

uint64_t SimClock::readNow() {
    double reading = system_ + p_.readNoiseUs * 1e-6 * gaussian();
    return Base + uint64_t(std::llround(reading * double(TicksPerSecond)));
}

bool SimClock::setTime(const SystemTime& st) {
    double to = double(int64_t(systemTimeToFileTime(st) - Base)) / double(TicksPerSecond);
    steps_.push_back(to - system_);
    system_ = to;
    return true;
}

uint32_t SimClock::ticks() const { return 1000000u + uint32_t(uint64_t(hardware_ * 1000)); }
uint64_t SimClock::monotonic() const { return uint64_t(hardware_ * 1e7); }

ClockAdjustment SimClock::readAdjustment() const {
    ClockAdjustment a;
    a.known = true;
    a.resolutionPpm = p_.resolutionPpm;
    if (mode_ != SimAdjustMode::IgnoredAtOnce) {
        a.enabled = enabled_;
        a.ppm = enabled_ ? adjustPpm_ : 0;
    }
    return a;
}

bool SimClock::setAdjustment(double ppm, double* applied) {
    ++sets_;
    double q = p_.resolutionPpm > 0 ? std::round(ppm / p_.resolutionPpm) * p_.resolutionPpm : ppm;
    adjustPpm_ = q;
    enabled_ = true;
    if (applied) *applied = q;
    return true;
}

bool SimClock::releaseAdjustment() {
    ++releases_;
    resetAdjustment();
    return true;
}

TimeService SimClock::timeService() const {
    return timeServiceSyncing_ ? TimeService::RunningSyncing : TimeService::Absent;
}

SimClock::Exchange SimClock::exchange(double delayUs, double jitterUs, double serverErrorS) {
    Exchange e;
    auto leg = [&] { return (delayUs / 2 + jitterUs * std::fabs(gaussian())) * 1e-6; };
    e.t1 = readNow();
    advance(leg());
    e.t2 = e.t3 = Base + uint64_t(std::llround((true_ + serverErrorS) * double(TicksPerSecond)));
    advance(leg());
    e.t4 = readNow();
    return e;
}
