/*
 * Converts an interval from seconds to whole microseconds and refuses one outside the shared
 * bounds.
 */
#include "cli/interval.h"

#include "cli/decimal.h"
#include "fans/text.h"

#include <cmath>

namespace aeridon {

std::uint32_t intervalMicroseconds(double seconds) {
    constexpr double microsecondsPerSecond = 1e6;
    // Rounding matters because a plain cast would cut a product just below a whole number to the
    // one beneath. The longest interval gives 60000000, which fits 32 bits.
    return static_cast<std::uint32_t>(std::llround(seconds * microsecondsPerSecond));
}

std::optional<std::uint32_t> parseInterval(std::string_view option, std::string_view text,
                                           std::string& problem) {
    const std::optional<double> seconds = parseDecimal(text);
    if (!seconds || *seconds < shortestIntervalSeconds || *seconds > longestIntervalSeconds) {
        problem = joined({option, " must be from 0.5 to 60 seconds, not \"", text, "\""});
        return std::nullopt;
    }
    return intervalMicroseconds(*seconds);
}

} // namespace aeridon
