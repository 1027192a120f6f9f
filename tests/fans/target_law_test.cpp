// The target's controller, against a small thermal model of its own, after the simulated M3: a
// die of 24 J/°C whose fans, from their minimum to their maximum, shed 0.47 to 0.71 W/°C.
#include "fans/target_law.h"

#include <gtest/gtest.h>

#include <cmath>

namespace aeridon {
namespace {

constexpr double intervalSeconds = 2;

// The die in air at 25 °C.
struct FastDie {
    double celsius = 25;
    double watts = 0;

    // One interval at `level`, exactly: the die closes on where it settles.
    void run(double level) {
        constexpr double ambient = 25;
        constexpr double heatCapacity = 24;
        const double conductance = 0.47 + 0.24 * level / 100;
        const double settled = ambient + watts / conductance;
        celsius =
            settled + (celsius - settled) * std::exp(-intervalSeconds * conductance / heatCapacity);
    }
};

// A load step from idle: the controller settles the die at the target, within its dead band, at
// the level the load needs, and stays there.
TEST(TargetLaw, SettlesOnAStepWithoutAnOffset) {
    for (const double watts : {22.0, 25.0, 30.0}) {
        TargetLaw law(70, intervalSeconds);
        FastDie die;
        die.celsius = 45;
        double level = law.levelAtTake(die.celsius);
        die.watts = watts;
        for (int reading = 0; reading < 600; ++reading) {
            die.run(level);
            level = law.nextLevel(level, die.celsius);
        }
        EXPECT_NEAR(die.celsius, 70, 0.5) << watts << " W";
        // The level the load needs: 25 + W / (0.47 + 0.24 L / 100) = 70.
        EXPECT_NEAR(level, (watts / 45 - 0.47) / 0.24 * 100, 2.5) << watts << " W";
    }
}

// Held at 100 % by a load the fans cannot hold, the integral does not grow past it: the first
// reading below the target brings the level down. Likewise at 0 %: the first reading above the
// band raises it.
TEST(TargetLaw, DoesNotWindUpAtEitherEnd) {
    TargetLaw law(70, intervalSeconds);
    double level = law.levelAtTake(90);
    for (int reading = 0; reading < 500; ++reading) {
        level = law.nextLevel(level, 90);
    }
    ASSERT_EQ(level, 100);
    EXPECT_LT(law.nextLevel(level, 68), 100);

    level = law.levelAtTake(40);
    for (int reading = 0; reading < 500; ++reading) {
        level = law.nextLevel(level, 40);
    }
    ASSERT_EQ(level, 0);
    EXPECT_GT(law.nextLevel(level, 71), 0);
}

// The level moves by at most 30 % a second, 60 % an interval of 2 s, whatever the reading; and a
// change of less than 1 % is not made.
TEST(TargetLaw, MovesAtALimitedRateAndByStepsThatMatter) {
    TargetLaw law(70, intervalSeconds);
    double level = law.levelAtTake(60);
    ASSERT_EQ(level, 0);
    level = law.nextLevel(level, 95);
    EXPECT_DOUBLE_EQ(level, 60);
    level = law.nextLevel(level, 95);
    EXPECT_DOUBLE_EQ(level, 100);
    level = law.nextLevel(level, 40);
    EXPECT_DOUBLE_EQ(level, 40);

    // 0.1 °C over the band asks for 5 %, and the next reading's integral for 0.67 % more.
    TargetLaw resting(70, intervalSeconds);
    const double held = resting.levelAtTake(70.4);
    ASSERT_NEAR(held, 5, 1e-9);
    EXPECT_EQ(resting.nextLevel(held, 70.4), held);
}

// A target just above where the Mac idles keeps the fans at their floor, however long it idles.
TEST(TargetLaw, ATargetJustAboveIdleKeepsTheFansAtTheirFloor) {
    TargetLaw law(52, intervalSeconds);
    double level = law.levelAtTake(50.5);
    for (int reading = 0; reading < 5000; ++reading) {
        level = law.nextLevel(level, reading % 2 == 0 ? 50.5 : 51.6);
        ASSERT_EQ(level, 0) << reading;
    }
}

} // namespace
} // namespace aeridon
