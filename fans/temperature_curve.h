// A fan curve: the share of each fan's speed range to run at, as a function of a temperature.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace aeridon {

struct CurvePoint {
    double celsius = 0;
    double percent = 0; // of the way from each fan's minimum to its maximum speed
};

// A curve may have this many points at most.
inline constexpr std::size_t maximumCurvePoints = 16;

// What keeps `points` from making a curve, for a person to read ("temperatures must rise: 70
// after 70"); absent when they make one: 1 to 16 points, finite temperatures that rise strictly,
// percentages from 0 to 100 that never fall.
std::optional<std::string> curveProblem(std::span<const CurvePoint> points);

class TemperatureCurve {
  public:
    // `points` must make a curve (curveProblem is absent).
    explicit TemperatureCurve(std::vector<CurvePoint> points);

    // The percentage at `celsius`: the first point's below the first point, the last one's above
    // the last point, and linear between the two neighbouring points in between.
    double percentAt(double celsius) const;

    const std::vector<CurvePoint>& points() const { return points_; }

  private:
    std::vector<CurvePoint> points_;
};

} // namespace aeridon
