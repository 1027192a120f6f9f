#include "fans/follow.h"
#include "fans/temperature_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

const TemperatureCurve threePoints({{50, 0}, {70, 40}, {85, 100}});

TEST(TemperatureCurve, HoldsTheEndsAndIsLinearBetweenNeighbours) {
    struct Case {
        double celsius;
        double percent;
    };
    const Case cases[] = {
        {-20, 0}, {49.9, 0},  {50, 0},   {60, 20},    {65, 30},
        {70, 40}, {77.5, 70}, {85, 100}, {90.5, 100}, {150, 100},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(threePoints.percentAt(c.celsius), c.percent) << c.celsius;
    }
}

TEST(TemperatureCurve, OnePointIsAFixedLevelAndAFlatPieceStaysFlat) {
    const TemperatureCurve fixed({{60, 35}});
    for (double celsius : {0.0, 60.0, 99.0}) {
        EXPECT_DOUBLE_EQ(fixed.percentAt(celsius), 35) << celsius;
    }
    const TemperatureCurve plateau({{40, 20}, {60, 20}, {80, 100}});
    EXPECT_DOUBLE_EQ(plateau.percentAt(55), 20);
    EXPECT_DOUBLE_EQ(plateau.percentAt(70), 60);
}

TEST(CurveProblem, NamesWhatKeepsThePointsFromMakingACurve) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<CurvePoint> points;
        std::optional<std::string> problem;
    };
    const std::vector<CurvePoint> sixteen(16, CurvePoint{});
    std::vector<CurvePoint> rising16;
    for (int i = 0; i < 16; ++i) {
        rising16.push_back({20.0 + i, 6.0 * i});
    }
    std::vector<CurvePoint> rising17 = rising16;
    rising17.push_back({99, 100});
    const Case cases[] = {
        {{{50, 0}, {70, 40}, {85, 100}}, std::nullopt},
        {{{50, 30}, {60, 30}}, std::nullopt},
        {{{-10, 0}, {0, 100}}, std::nullopt},
        {rising16, std::nullopt},
        {{}, "a curve needs at least one point"},
        {rising17, "a curve has at most 16 points, not 17"},
        {{{70, 40}, {70, 50}}, "temperatures must rise: 70 after 70"},
        {{{70, 40}, {65.5, 50}}, "temperatures must rise: 65.5 after 70"},
        {{{50, 40}, {70, 39.5}}, "percentages must not fall: 39.5 after 40"},
        {{{50, 101}}, "percentages run from 0 to 100, not 101"},
        {{{50, 0}, {60, -1}}, "percentages run from 0 to 100, not -1"},
        {{{50, nan}}, "percentages run from 0 to 100, not nan"},
        {{{infinity, 10}}, "temperatures must be finite"},
        {{{nan, 10}}, "temperatures must be finite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(curveProblem(c.points), c.problem) << c.points.size() << " points";
    }
}

// The level rises with the curve at once, and falls only once the curve a hysteresis higher up
// is below it: a temperature that moves back and forth by less than that changes nothing.
TEST(NextLevel, RisesAtOnceAndFallsOnlyPastTheHysteresis) {
    struct Case {
        double level;
        double celsius;
        double hysteresis;
        double next;
    };
    const Case cases[] = {
        {20, 65, 3, 30},    // curve(65) = 30 above 20: up at once
        {20, 60, 3, 20},    // curve(60) = 20: unchanged
        {30, 63, 3, 30},    // curve(66) = 32 is not below 30: kept
        {30, 62, 3, 30},    // curve(65) = 30 is not below 30: kept
        {30, 61, 3, 28},    // curve(64) = 28: down to it, not to curve(61) = 22
        {30, 40, 3, 0},     // far below: down to the curve's floor
        {30, 64.5, 0, 29},  // no hysteresis: straight to the curve
        {100, 84, 20, 100}, // curve(104) = 100: kept
        {100, 60, 20, 80},  // curve(80) = 80: down to it
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(nextLevel(threePoints, c.level, c.celsius, c.hysteresis), c.next)
            << c.level << " at " << c.celsius << " with " << c.hysteresis;
    }
}

TEST(NextLevel, AnOscillationSmallerThanTheHysteresisNeverMovesTheLevel) {
    double level = threePoints.percentAt(72);
    const double settled = level;
    for (int swing = 0; swing < 50; ++swing) {
        level = nextLevel(threePoints, level, swing % 2 == 0 ? 69.6 : 72, 3);
        EXPECT_DOUBLE_EQ(level, settled) << swing;
    }
}

} // namespace
} // namespace aeridon
