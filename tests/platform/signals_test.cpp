#include "platform/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace aeridon::platform {
namespace {

// A wait long enough that a test which sat through it would time out.
constexpr std::uint32_t aMinute = 60'000'000;

using Clock = std::chrono::steady_clock;

// A stop signal that arrives before the wait begins is the case a plain sleep gets wrong: the
// check for it has passed, the sleep has not started, and the sleep then runs its full length.
// The wait must not depend on that check.
TEST(WaitUnlessStopped, EndsAtOnceForAStopSignalThatCameBeforeIt) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const CatchStopSignals stops;
        std::raise(signal);
        EXPECT_EQ(caughtStopSignal(), signal);
        const auto start = Clock::now();
        waitUnlessStopped(aMinute);
        waitUnlessStopped(aMinute);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << signal;
    }
}

TEST(WaitUnlessStopped, TheFirstStopSignalIsTheOneRemembered) {
    const CatchStopSignals stops;
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    EXPECT_EQ(caughtStopSignal(), SIGHUP);
}

TEST(WaitUnlessStopped, ANewCatchForgetsTheSignalOfTheLastOne) {
    {
        const CatchStopSignals stops;
        std::raise(SIGTERM);
    }
    const CatchStopSignals stops;
    EXPECT_EQ(caughtStopSignal(), 0);
}

} // namespace
} // namespace aeridon::platform
