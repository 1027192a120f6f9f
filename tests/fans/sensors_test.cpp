// Which readings count as temperatures, and the codings they come in.
#include "fans/display_value.h"
#include "fans/sensors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace aeridon {
namespace {

// A reading counts only as a running Mac gives it; too hot is never dropped.
TEST(Sensors, AReadingCountsOnlyWhenARunningMacGivesIt) {
    struct Case {
        double read;
        std::optional<double> counted;
    };
    const Case cases[] = {
        {0, std::nullopt},    // a sensor not in use
        {-127, std::nullopt}, // a disconnected one
        {-34, std::nullopt},  // bytes no sensor in use gives
        {4.99, std::nullopt}, // colder than the air any Mac runs in
        {5, 5},
        {23.4, 23.4},
        {150, 150},
        {150.5, 150}, // counted as the highest working value
        {std::numeric_limits<double>::infinity(), 150},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countedCelsius(c.read), c.counted) << c.read;
    }
}

// "ioft" is signed 48.16 fixed point in 8 little-endian bytes: the M5 Pro's GPU at 23 °C.
TEST(Sensors, IoftIsSignedFixedPointOfSixteenFractionBits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<double> value;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00}, 23},
        {{0x00, 0x80, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00}, 42.5},
        {{0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -1},
        {{0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00}, std::nullopt}, // too short for its type
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeDisplayValue(c.bytes, "ioft"), c.value);
    }
}

} // namespace
} // namespace aeridon
