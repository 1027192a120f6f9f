// The curve's law: the level is the curve's percentage at the temperature, rising at once and
// falling only once the temperature has fallen by the hysteresis.
#pragma once

#include "fans/follow_law.h"
#include "fans/temperature_curve.h"

namespace aeridon {

// The level after a reading of `celsius` at level `level`: it rises at once to curve(T) when that
// is above it, and falls to curve(T + hysteresis) only when that is below it.
double nextLevel(const TemperatureCurve& curve, double level, double celsius, double hysteresis);

class CurveLaw : public FollowLaw {
  public:
    CurveLaw(const TemperatureCurve& curve, double hysteresis)
        : curve_(curve), hysteresis_(hysteresis) {}

    // curve(T).
    double levelAtTake(double celsius) override { return curve_.percentAt(celsius); }
    // nextLevel with the run's hysteresis.
    double nextLevel(double level, double celsius) override {
        return aeridon::nextLevel(curve_, level, celsius, hysteresis_);
    }

  private:
    const TemperatureCurve& curve_;
    double hysteresis_;
};

} // namespace aeridon
