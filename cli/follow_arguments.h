// The arguments of "follow": a curve and its options, checked before the SMC is opened.
#pragma once

#include "cli/command.h"
#include "cli/fan_arguments.h"
#include "fans/follow.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

// The word that gives follow a target temperature in place of a curve.
inline constexpr std::string_view targetOption = "--target";

// follow's options, in the order its usage line shows them.
inline constexpr Option followOptionList[] = {
    {.name = "--sensor",
     .value = "<key|cpu|gpu|hottest>",
     .help = "what the fans follow: a four-character key, or the hottest sensor of the cpu group "
             "(the default), of the gpu group or of all"},
    {.name = "--interval",
     .value = "<seconds>",
     .help = "the time between readings, 0.5 to 60 seconds (2 when not given)"},
    {.name = "--hysteresis",
     .value = "<degrees>",
     .help = "how far the temperature must fall before the fans slow down, 0 to 20 degrees (3 "
             "when not given)"},
    {.name = "--auto-below",
     .value = "<degrees>",
     .help = "below this temperature (-40 to 150) the fans belong to the system; from it on they "
             "follow the curve"},
    fanListOption,
    {.name = "--timestamps", .help = "start every line of the run with the local time"},
    {.name = "--json",
     .help = "write a JSON record of every interval and event to standard output"},
};

// What "follow" is asked for: the run's settings, and how the run is written down.
struct FollowArguments {
    FollowSettings settings;
    // Every line of the run starts with the local time and a space.
    bool timestamps = false;
    // A JSON record of each interval and event goes to standard output.
    bool json = false;
};

// The settings that `args` (the words after "follow") ask for. The curve comes first, as points
// "T:P" separated by commas ("50:0,70:40,85:100"), or in its place "--target <degrees>" (40 to
// 105; never both, and --target only there); then each of follow's options at most once, in
// any order, and nothing else (takeOptions): --sensor (a four-character key, "cpu", "gpu" or
// "hottest"; cpu when not given), --interval in seconds (0.5 to 60, 2 when not given),
// --hysteresis in °C (0 to 20, 3 when not given), --auto-below in °C (-40 to 150; the fans always
// follow when not given), --fan with the fans to follow (every fan when not given; see
// parseFanList), and the flags --timestamps and --json. Numbers are written as digits with at
// most one decimal point, after an optional minus sign. Absent when anything is wrong, with
// `problem` saying what, for a person to read.
std::optional<FollowArguments> parseFollowArguments(std::span<const char* const> args,
                                                    std::string& problem);

} // namespace aeridon
