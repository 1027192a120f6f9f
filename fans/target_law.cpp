#include "fans/target_law.h"

#include <algorithm>
#include <cmath>

namespace aeridon {
namespace {

// Percent of the range for each degree over the target. A laptop's die under full load with its
// fans at their minimum climbs about a degree in five seconds; a degree over the target has to
// ask for half the range at once, or the die overshoots by more than a degree before the fans
// catch up (bench/follow-vs-system measured 30, 40 and 50: only 50 keeps every load's peak of the
// M3 within a degree of the target).
constexpr double percentPerDegree = 50;
// The integral adds the proportional part again every this many seconds: well under the die's
// time constant (its heat capacity over the heat it sheds, 35 to 70 s on the simulated M3 and
// Intel), so that it settles within a minute without ringing.
constexpr double integralSeconds = 15;
// Within this much of the target nothing is integrated, and the level rests where it holds the
// die: sensors jitter by a few tenths of a degree.
constexpr double deadBandDegrees = 0.3;
// The level moves by at most this much a second: the fans follow a load that comes in a second,
// but one odd reading cannot throw them from one end of their range to the other in one interval.
constexpr double percentPerSecond = 30;
// A change of less than this is not made: about 50 RPM on a fan of a 5,000 RPM range, less than
// anyone hears, and each change is a write that makes the fans' speed hunt.
constexpr double smallestStepPercent = 1;

constexpr double lowestLevel = 0;
constexpr double highestLevel = 100;

} // namespace

double TargetLaw::errorAt(double celsius) const {
    // The band is taken off the excess rather than cut out of it, so that the level has no step
    // at its edge to hunt across.
    const double excess = celsius - target_;
    if (excess > deadBandDegrees) {
        return excess - deadBandDegrees;
    }
    return excess < -deadBandDegrees ? excess + deadBandDegrees : 0;
}

double TargetLaw::levelAtTake(double celsius) {
    integral_ = 0;
    return std::clamp(percentPerDegree * errorAt(celsius), lowestLevel, highestLevel);
}

double TargetLaw::nextLevel(double level, double celsius) {
    const double error = errorAt(celsius);
    const double integrated =
        std::clamp(integral_ + percentPerDegree / integralSeconds * error * interval_,
                   lowestLevel, highestLevel);
    // No windup: while the output is pushed past a bound in the error's own direction, the
    // integral waits.
    const double unbounded = percentPerDegree * error + integrated;
    if (!(unbounded > highestLevel && error > 0) && !(unbounded < lowestLevel && error < 0)) {
        integral_ = integrated;
    }
    const double asked =
        std::clamp(percentPerDegree * error + integral_, lowestLevel, highestLevel);
    const double most = percentPerSecond * interval_;
    const double limited = std::clamp(asked, level - most, level + most);
    const bool atBound = limited == lowestLevel || limited == highestLevel;
    return std::abs(limited - level) < smallestStepPercent && !atBound ? level : limited;
}

} // namespace aeridon
