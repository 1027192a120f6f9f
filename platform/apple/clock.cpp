/*
 * Reads the monotonic clock in whole microseconds, rounding down: 2 s and 1,999 ns give 2,000,001.
 */
#include "platform/clock.h"

#include <time.h>

namespace aeridon::platform {

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

} // namespace aeridon::platform
