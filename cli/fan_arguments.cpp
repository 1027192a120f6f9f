/*
 * Turns the words after a command into a FanSelection, and for set-rpm into a speed as well. Each
 * "--fan" goes through takeFanOption, which refuses a second one and hands the value to
 * parseFanList, which in turn reads each piece between commas with parseFanIndex. On failure the
 * public functions return nothing (or false) and leave the message in `problem`; on success they
 * leave `problem` as it was. An option that is not given ends as a default-built FanSelection,
 * which stands for every fan.
 */
#include "cli/fan_arguments.h"

#include "cli/decimal.h"
#include "fans/text.h"

#include <cstdint>
#include <vector>

namespace aeridon {
namespace {

// Fan indices are what byte 0 of the fan count can count.
constexpr unsigned highestFanIndex = 255;

// One index of a list, digits only; absent for anything else or above the highest index.
std::optional<std::uint8_t> parseFanIndex(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Before the check `value` is at most 255 * 10 + 9 = 2559. "256" goes 2, 25, 256 and is
        // refused at its last digit.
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
    // `<=` lets an empty text or a trailing comma yield one last empty piece, which parseFanIndex
    // refuses: "0," gives "0", then "" at from = 2. After the last piece `from` is size + 1, which
    // ends the loop.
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

bool takeFanOption(const char* value, std::optional<FanSelection>& selection,
                   std::string& problem) {
    if (selection) {
        problem = "--fan is given more than once";
        return false;
    }
    if (value == nullptr) {
        problem = "--fan needs a value";
        return false;
    }
    selection = parseFanList(value, problem);
    return selection.has_value();
}

std::optional<FanSelection> fanOptionIn(std::span<const char* const> words, std::string& problem) {
    std::optional<FanSelection> selection;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != fanOption) {
            continue;
        }
        const char* value = i + 1 < words.size() ? words[i + 1] : nullptr;
        if (!takeFanOption(value, selection, problem)) {
            return std::nullopt;
        }
        // Steps over the value, so that it is not looked at again as an option.
        ++i;
    }
    return selection.value_or(FanSelection());
}

std::optional<SetRpmArguments> parseSetRpmArguments(std::span<const char* const> args,
                                                    std::string& problem) {
    if (args.empty()) {
        problem = "no speed given";
        return std::nullopt;
    }
    const std::string_view speed = args[0];
    // A minus sign is turned away before parseDecimal, which accepts one, so even "-0" is an error
    // here.
    const std::optional<double> rpm = speed.starts_with('-') ? std::nullopt : parseDecimal(speed);
    if (!rpm) {
        problem = joined({"the speed is written in RPM as digits with at most one decimal point, "
                          "such as 3000, not \"",
                          speed, "\""});
        return std::nullopt;
    }
    std::optional<FanSelection> selection;
    // Words are taken in pairs, so an option name is expected at each odd index.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (args[i] != fanOption) {
            problem = joined({"unknown argument \"", args[i], "\""});
            return std::nullopt;
        }
        if (!takeFanOption(i + 1 < args.size() ? args[i + 1] : nullptr, selection, problem)) {
            return std::nullopt;
        }
    }
    return SetRpmArguments{*rpm, selection.value_or(FanSelection())};
}

} // namespace aeridon
