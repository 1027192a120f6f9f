// The arguments of the commands that act on fans, checked before the SMC is opened: "--fan
// <list>", which each of them takes, and the operands of set-percent and set-rpm.
#pragma once

#include "cli/command.h"
#include "fans/fan_selection.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

inline constexpr std::string_view fanOption = "--fan";

// --fan as the command table holds it for every command that takes it.
inline constexpr Option fanListOption{
    .name = fanOption,
    .value = "<list>",
    .help = "only the fans listed, by the numbers status shows, such as 0 or 0,1; the others are "
            "left as they are",
};

// The options of set-percent, set-rpm and auto: --fan alone.
inline constexpr Option fanOnlyOptions[] = {fanListOption};

// The fans a list names: one fan index or several, separated by commas ("0", "0,1"), each a
// whole number from 0 to 255 written in digits. Repeats count once. Absent when anything is
// wrong, with `problem` saying what, for a person to read.
std::optional<FanSelection> parseFanList(std::string_view text, std::string& problem);

// The fans that `words` choose: every fan when they are empty, the list's fans with "--fan
// <list>". Anything else among them is a usage error (takeOptions). Absent when anything is
// wrong, with `problem` saying what.
std::optional<FanSelection> parseFanOptions(Words words, std::string& problem);

// What set-percent is asked for. The percentage is read once the SMC is open, as the start-up
// order has it; before, only the words after it are.
struct SetPercentArguments {
    std::optional<std::string> percent; // the first word, as written; absent when there is none
    FanSelection fans;
};

// The words after "set-percent": the percentage first, whatever it is but for a word that begins
// with "--", which no number does (the percentage is then left out), then perhaps "--fan <list>",
// nothing else (parseFanOptions). Absent when the words after the percentage are wrong, with
// `problem` saying what.
std::optional<SetPercentArguments> parseSetPercentArguments(Words words, std::string& problem);

// What set-rpm is asked for.
struct SetRpmArguments {
    double rpm = 0;
    FanSelection fans;
};

// The words after "set-rpm": the speed first, as digits with at most one decimal point (no sign:
// a speed is never below 0), then perhaps "--fan <list>", nothing else. Absent when anything is
// wrong, with `problem` saying what.
std::optional<SetRpmArguments> parseSetRpmArguments(Words words, std::string& problem);

} // namespace aeridon
