// The time between readings of the commands that read the Mac again and again (follow's
// --interval, status's --watch): its bounds, its default and how it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aeridon {

// Between readings: often enough to catch a load step, seldom enough to cost nothing.
inline constexpr double defaultIntervalSeconds = 2;
// Below half a second the readings would keep the SMC busy; above a minute a load step would
// heat the machine unwatched.
inline constexpr double shortestIntervalSeconds = 0.5;
inline constexpr double longestIntervalSeconds = 60;

// `seconds` in whole microseconds, rounded to the nearest.
std::uint32_t intervalMicroseconds(double seconds);

// The interval that `text`, the value of `option`, gives: a number (parseDecimal) of seconds from
// shortestIntervalSeconds to longestIntervalSeconds, in microseconds. Absent otherwise, with
// `problem` saying so: "<option> must be from 0.5 to 60 seconds, not "<text>"".
std::optional<std::uint32_t> parseInterval(std::string_view option, std::string_view text,
                                           std::string& problem);

} // namespace aeridon
