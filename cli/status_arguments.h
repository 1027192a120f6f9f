// The options of "status", checked before the SMC is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

inline constexpr std::string_view statusUsage =
    "Usage: aeridon status [--json] [--watch [<seconds>]]";

struct StatusOptions {
    bool asJson = false;
    // The time between readings of a watch, in microseconds; absent for a single reading.
    std::optional<std::uint32_t> watchIntervalUs;
};

// The options that `args` (the words after "status") ask for.
//
// Without "--watch" among them, status reads once, as it always has: in JSON when the first word
// is "--json", and every other word is ignored, as scripts written for it may pass some.
//
// With "--watch", every word must be one of status's options, each given once and in any order:
// "--json", and "--watch" with its seconds between readings (interval.h; defaultIntervalSeconds
// when not given). The word after "--watch" is its value unless there is none or it begins with
// "--" (another option): so "--watch --json" watches every 2 seconds, and "--watch 2s" or
// "--watch fast" is a malformed value rather than an unknown word.
//
// Absent when anything is wrong, with `problem` saying what, for a person to read.
std::optional<StatusOptions> parseStatusArguments(std::span<const char* const> args,
                                                  std::string& problem);

} // namespace aeridon
