// The options of "status", checked before the SMC is opened.
#pragma once

#include "cli/command.h"
#include "cli/fan_arguments.h"
#include "fans/fan_selection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

// status's options, in the order its usage line shows them.
inline constexpr Option statusOptionList[] = {
    {.name = "--json", .help = "show it as one JSON document (with --watch, a document a line)"},
    {.name = "--watch",
     .value = "<seconds>",
     .valueOptional = true,
     .help = "show it again every <seconds> (0.5 to 60, 2 when not given) until stopped"},
    fanListOption,
};

struct StatusOptions {
    bool asJson = false;
    // The time between readings of a watch, in microseconds; absent for a single reading.
    std::optional<std::uint32_t> watchIntervalUs;
    // The fans shown.
    FanSelection fans;
};

// The options that `args` (the words after "status") ask for: each of status's options at most
// once, in any order, and nothing else (takeOptions): "--json", "--watch" with its seconds
// between readings (interval.h; defaultIntervalSeconds when not given), and "--fan" with the
// fans to show (parseFanList; every fan when not given). The word after "--watch"
// is its value unless there is none or it begins with "--" (another option): so "--watch --json"
// watches every 2 seconds, and "--watch 2s" or "--watch fast" is a malformed value rather than an
// unexpected word. Absent when anything is wrong, with `problem` saying what, for a person to
// read.
std::optional<StatusOptions> parseStatusArguments(std::span<const char* const> args,
                                                  std::string& problem);

} // namespace aeridon
