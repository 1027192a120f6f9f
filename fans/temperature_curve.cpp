/*
 * Judges whether a list of points can serve as a fan curve, and interpolates a percentage on one
 * that can. The check returns the first problem it meets, going point by point. The lookup repeats
 * none of these checks and relies on them: it reads the first point unconditionally and divides by
 * the gap between neighbours.
 */
#include "fans/temperature_curve.h"

#include "fans/text.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace aeridon {
namespace {

constexpr double lowestPercent = 0;
constexpr double highestPercent = 100;

// A number as the curve was written, without trailing zeros: 70, 72.5.
std::string numberText(double value) {
    char text[32];
    // %g keeps six significant digits, so the text can be a rounded form of the value.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::optional<std::string> curveProblem(std::span<const CurvePoint> points) {
    if (points.empty()) {
        return "a curve needs at least one point";
    }
    if (points.size() > maximumCurvePoints) {
        return joined({"a curve has at most 16 points, not ", std::to_string(points.size())});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CurvePoint& point = points[i];
        if (!std::isfinite(point.celsius)) {
            return "temperatures must be finite";
        }
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        if (!(point.percent >= lowestPercent && point.percent <= highestPercent)) {
            return joined({"percentages run from 0 to 100, not ", numberText(point.percent)});
        }
        if (i == 0) {
            continue;
        }
        const CurvePoint& previous = points[i - 1];
        // Equal temperatures are refused as well, which keeps the divisor in percentAt above zero.
        if (!(point.celsius > previous.celsius)) {
            return joined({"temperatures must rise: ", numberText(point.celsius), " after ",
                           numberText(previous.celsius)});
        }
        // Equal percentages pass, so a curve may have flat stretches.
        if (point.percent < previous.percent) {
            return joined({"percentages must not fall: ", numberText(point.percent), " after ",
                           numberText(previous.percent)});
        }
    }
    return std::nullopt;
}

TemperatureCurve::TemperatureCurve(std::vector<CurvePoint> points) : points_(std::move(points)) {}

double TemperatureCurve::percentAt(double celsius) const {
    // Past this return, celsius is above the first point, or NaN, which fails every comparison
    // here and ends at the last point's percentage.
    if (celsius <= points_.front().celsius) {
        return points_.front().percent;
    }
    for (std::size_t i = 1; i < points_.size(); ++i) {
        const CurvePoint& low = points_[i - 1];
        const CurvePoint& high = points_[i];
        // The first point above celsius closes its segment, so share is at least 0 and below 1.
        // With 50 °C at 20 % and 70 °C at 60 %, 55 °C gives share 0.25 and 30 %.
        if (celsius < high.celsius) {
            const double share = (celsius - low.celsius) / (high.celsius - low.celsius);
            return low.percent + share * (high.percent - low.percent);
        }
    }
    return points_.back().percent;
}

} // namespace aeridon
