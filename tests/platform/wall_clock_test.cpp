// The time of day as the tool prints it, and the simulated wall clock it reads on the simulated
// platform: under the virtual clock every stamp is exact.
#include "platform/output.h"
#include "platform/wall_clock.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <string>

namespace aeridon::platform {
namespace {

constexpr std::int64_t second = 1'000'000;
// 2026-12-17T03:04:05Z.
constexpr std::int64_t december17 = 1'797'476'645 * second;

TEST(TimestampText, IsLocalTimeWithMillisecondsAndTheOffset) {
    struct Case {
        WallTime time;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, "1970-01-01T00:00:00.000+00:00"},
        {{december17, 0}, "2026-12-17T03:04:05.000+00:00"},
        {{december17 + 250'999, 3600}, "2026-12-17T04:04:05.250+01:00"},
        // West of Greenwich the local day can still be the one before.
        {{december17, -5 * 3600 - 30 * 60}, "2026-12-16T21:34:05.000-05:30"},
        // Across the end of a year and a leap day.
        {{december17 + 14 * 86400 * second + 21 * 3600 * second, 0},
         "2027-01-01T00:04:05.000+00:00"},
        {{1'709'164'800 * second, 0}, "2024-02-29T00:00:00.000+00:00"},
        {{1'709'164'800 * second - 1, 0}, "2024-02-28T23:59:59.999+00:00"},
        {{951'782'400 * second, 14 * 3600}, "2000-02-29T14:00:00.000+14:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timestampText(c.time), c.text) << c.time.unixMicroseconds;
    }
}

TEST(WallClockNow, IsTheSimulatorsWallClockMovingWithItsClock) {
    sim::Options options;
    options.wallClock = {.startUnixUs = december17, .utcOffsetSeconds = 3600};
    test::SimulatedMac mac(std::nullopt, options);
    EXPECT_EQ(timestampText(wallClockNow()), "2026-12-17T04:04:05.000+01:00");
    mac.simulator().pause(1'500'000);
    EXPECT_EQ(timestampText(wallClockNow()), "2026-12-17T04:04:06.500+01:00");
}

// Only while a TimestampedMessages lives do messages carry the time; the trace sees the line as
// it was written.
TEST(TimestampedMessages, StampEveryMessageWhileTheyLive) {
    sim::Options options;
    options.wallClock = {.startUnixUs = december17, .utcOffsetSeconds = -3600};
    test::SimulatedMac mac(std::nullopt, options);
    printError({"before"});
    {
        const TimestampedMessages stamped;
        printError({"follow: Tp01 ", "71.3 °C, fans at 45.2 %"});
        mac.simulator().pause(2'000'000);
        printError({"aeridon: follow stopped, fans returned to automatic control"});
        printOutput({"a document is never stamped"});
    }
    printError({"after"});
    EXPECT_EQ(test::standardError(mac.simulator()),
              "before\n"
              "2026-12-17T02:04:05.000-01:00 follow: Tp01 71.3 °C, fans at 45.2 %\n"
              "2026-12-17T02:04:07.000-01:00 aeridon: follow stopped, fans returned to automatic "
              "control\n"
              "after\n");
    EXPECT_EQ(test::standardOutput(mac.simulator()), "a document is never stamped\n");
}

} // namespace
} // namespace aeridon::platform
