// The arguments of "follow": a curve and its options, checked before the SMC is opened.
#pragma once

#include "fans/follow.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

inline constexpr std::string_view followUsage =
    "Usage: aeridon follow <curve> [--sensor <key|cpu|gpu|hottest>] [--interval <seconds>] "
    "[--hysteresis <degrees>] [--auto-below <degrees>] [--fan <list>] [--timestamps] [--json]";

// What "follow" is asked for: the run's settings, and how the run is written down.
struct FollowArguments {
    FollowSettings settings;
    // Every line of the run starts with the local time and a space.
    bool timestamps = false;
    // A JSON record of each interval and event goes to standard output.
    bool json = false;
};

// The settings that `args` (the words after "follow") ask for. The curve comes first, as points
// "T:P" separated by commas ("50:0,70:40,85:100"); then, in any order, --sensor (a four-character
// key, "cpu", "gpu" or "hottest"; cpu when not given), --interval in seconds (0.5 to 60, 2 when
// not given), --hysteresis in °C (0 to 20, 3 when not given), --auto-below in °C (-40 to
// 150; the fans always follow when not given) and --fan, once, with the fans to follow (every fan
// when not given; see parseFanList), and the flags --timestamps and --json, each once. Numbers
// are written as digits with at most one decimal point, after an optional minus sign. Absent when
// anything is wrong, with `problem` saying what, for a person to read.
std::optional<FollowArguments> parseFollowArguments(std::span<const char* const> args,
                                                    std::string& problem);

} // namespace aeridon
