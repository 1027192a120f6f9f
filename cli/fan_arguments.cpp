/*
 * Checks the words after a fan command before any hardware is touched, and turns them into typed
 * arguments. The operand, if the command has one, is taken off the front, and the rest goes
 * through `parseFanOptions`, which hands the value of --fan to `parseFanList`. A failure at any
 * step returns nothing and leaves the reason in `problem`.
 */
#include "cli/fan_arguments.h"

#include "cli/decimal.h"
#include "cli/words.h"
#include "fans/text.h"

#include <cstdint>
#include <vector>

namespace aeridon {
namespace {

// Fan indices are what byte 0 of the fan count can count.
constexpr unsigned highestFanIndex = 255;

// One index of a list, digits only; absent for anything else or above the highest index.
std::optional<std::uint8_t> parseFanIndex(std::string_view text) {
    // Also what rejects "0,,1", ",1" and "0,", whose pieces include an empty one.
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // `value` is at most 255 before this step, so it reaches 2559 at most.
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked at every digit, so that a long number cannot overflow.
        if (value > highestFanIndex) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::optional<FanSelection> parseFanList(std::string_view text, std::string& problem) {
    std::vector<std::uint8_t> indices;
    // The bound includes the end of the text, so a trailing comma still yields a last, empty
    // piece: for "0," the second round starts at 2, the size, and fails. For "0,1" the starts are
    // 0 and 2, and 4 ends the loop. An empty text fails in the first round.
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::optional<std::uint8_t> index = parseFanIndex(text.substr(from, comma - from));
        if (!index) {
            problem = joined({"--fan takes fan numbers from 0 to 255 separated by commas, such as "
                              "0 or 0,1, not \"",
                              text, "\""});
            return std::nullopt;
        }
        indices.push_back(*index);
        from = comma + 1;
    }
    return FanSelection(std::move(indices));
}

std::optional<FanSelection> parseFanOptions(Words words, std::string& problem) {
    // Starts out as every fan, which is what remains when no --fan is given.
    FanSelection fans;
    const bool taken = takeOptions(words, fanOnlyOptions, problem,
                                   [&fans](const Option&, const char* value, std::string& wrong) {
                                       std::optional<FanSelection> chosen =
                                           parseFanList(value, wrong);
                                       fans = chosen.value_or(FanSelection());
                                       return chosen.has_value();
                                   });
    return taken ? std::optional<FanSelection>(std::move(fans)) : std::nullopt;
}

std::optional<SetPercentArguments> parseSetPercentArguments(Words words, std::string& problem) {
    SetPercentArguments arguments;
    // No number begins with "--": such a word is an option, and the percentage was left out.
    const bool given = !words.empty() && !std::string_view(words[0]).starts_with("--");
    // A missing percentage is not an error here; it stays absent for the run step to find. A word
    // with a single dash, such as "-5", is kept as the percentage, as written and unchecked.
    if (given) {
        arguments.percent = words[0];
    }
    std::optional<FanSelection> fans = parseFanOptions(words.subspan(given ? 1 : 0), problem);
    if (!fans) {
        return std::nullopt;
    }
    arguments.fans = std::move(*fans);
    return arguments;
}

std::optional<SetRpmArguments> parseSetRpmArguments(Words words, std::string& problem) {
    if (words.empty()) {
        problem = "no speed given";
        return std::nullopt;
    }
    const std::string_view speed = words[0];
    // `parseDecimal` accepts a minus sign, so it is ruled out first; otherwise "-0" would pass.
    // This also catches a forgotten speed: in "set-rpm --fan 0" the word "--fan" is reported as a
    // badly written speed. Whether the speed suits a fan is not checked here.
    const std::optional<double> rpm = speed.starts_with('-') ? std::nullopt : parseDecimal(speed);
    if (!rpm) {
        problem = joined({"the speed is written in RPM as digits with at most one decimal point, "
                          "such as 3000, not \"",
                          speed, "\""});
        return std::nullopt;
    }
    std::optional<FanSelection> fans = parseFanOptions(words.subspan(1), problem);
    if (!fans) {
        return std::nullopt;
    }
    return SetRpmArguments{*rpm, std::move(*fans)};
}

} // namespace aeridon
