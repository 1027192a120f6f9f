// How follow's level answers the temperature it reads: along a curve (curve_law.h) or toward a
// target temperature (target_law.h). The loop in follow.cpp asks its law for a level at each
// reading and does everything else.
#pragma once

#include <optional>

namespace aeridon {

class FollowLaw {
  public:
    virtual ~FollowLaw() = default;

    // The level, in percent of each fan's range, that a take starts the fans at for a reading of
    // `celsius`: at the run's start, and each time the fans come back from the system. The law
    // starts afresh there.
    virtual double levelAtTake(double celsius) = 0;

    // The level after a reading of `celsius`, one interval after the last reading, while the fans
    // run at `level`, the last level the law gave.
    virtual double nextLevel(double level, double celsius) = 0;

    // The temperature the law holds the sensor at or below, for the records; absent for a curve.
    virtual std::optional<double> targetCelsius() const { return std::nullopt; }
};

} // namespace aeridon
