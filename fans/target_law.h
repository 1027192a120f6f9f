// The target's law: the least level that holds the sensor at or below a temperature. A
// proportional-integral controller on the sensor's excess over the target, so that it settles at
// the level the load needs without a steady offset; the integral stops at 0 and 100 % (no
// windup), a small dead band around the target lets the level rest, and the level moves at a
// limited rate and only by steps that matter to the fans' speed, so that they do not hunt.
#pragma once

#include "fans/follow_law.h"

#include <optional>

namespace aeridon {

// The targets follow takes, in °C: a Mac runs its die well above 40 °C under any load, and 105 °C
// is where Apple Silicon's own control lets it go under a sustained one.
inline constexpr double lowestTargetCelsius = 40;
inline constexpr double highestTargetCelsius = 105;

// What a run of follow holds its sensor at or below.
struct TargetTemperature {
    double celsius = 0;
};

class TargetLaw : public FollowLaw {
  public:
    // `intervalSeconds`: the time between two readings, over which the integral grows.
    TargetLaw(double targetCelsius, double intervalSeconds)
        : target_(targetCelsius), interval_(intervalSeconds) {}

    // The proportional part alone, from an empty integral: 0 at or below the target.
    double levelAtTake(double celsius) override;
    // The controller's level for `celsius`, within the rate limit of `level`, or `level` itself
    // when the change would be less than a step.
    double nextLevel(double level, double celsius) override;
    std::optional<double> targetCelsius() const override { return target_; }

  private:
    // The sensor's excess over the target beyond the dead band, 0 within it.
    double errorAt(double celsius) const;

    double target_;
    double interval_;
    double integral_ = 0; // percent, from 0 to 100
};

} // namespace aeridon
