// The "--fan <list>" option of set-percent, set-rpm, auto and follow, and the arguments of
// set-rpm: checked before the SMC is opened.
#pragma once

#include "fans/fan_selection.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

inline constexpr std::string_view fanOption = "--fan";

// The usage lines that the new usage errors print, after "aeridon: <command>: <problem>".
inline constexpr std::string_view setPercentFanUsage =
    "Usage: aeridon set-percent <0-100> [--fan <list>]";
inline constexpr std::string_view setRpmUsage = "Usage: aeridon set-rpm <rpm> [--fan <list>]";
inline constexpr std::string_view autoUsage = "Usage: aeridon auto [--fan <list>]";

// The fans a list names: one fan index or several, separated by commas ("0", "0,1"), each a
// whole number from 0 to 255 written in digits. Repeats count once. Absent when anything is
// wrong, with `problem` saying what, for a person to read.
std::optional<FanSelection> parseFanList(std::string_view text, std::string& problem);

// Records one "--fan" with its value (`value`, null when the option ends the words) into
// `selection`, which holds what earlier words chose, if anything. False, with `problem` set, when
// the value is missing or wrong, or when "--fan" was given before.
bool takeFanOption(const char* value, std::optional<FanSelection>& selection, std::string& problem);

// The fans that `words` choose with "--fan <list>": every fan without it. The other words are
// ignored, as set-percent and auto ignore the words after their own. Absent when "--fan" is
// wrong, with `problem` saying what.
std::optional<FanSelection> fanOptionIn(std::span<const char* const> words, std::string& problem);

// What set-rpm is asked for.
struct SetRpmArguments {
    double rpm = 0;
    FanSelection fans;
};

// The words after "set-rpm": the speed first, as digits with at most one decimal point (no sign:
// a speed is never below 0), then perhaps "--fan <list>", nothing else. Absent when anything is
// wrong, with `problem` saying what.
std::optional<SetRpmArguments> parseSetRpmArguments(std::span<const char* const> args,
                                                    std::string& problem);

} // namespace aeridon
