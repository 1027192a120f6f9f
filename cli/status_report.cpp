/*
 * Renders a Status that was already read, either as lines of text or as one JSON string, and
 * leaves the printing to its caller. The two forms are built separately but share the helpers for
 * temperatures, modes and strategies, so their rounding and words agree. Both keep fans and
 * sensors in the order the Status holds them.
 */
#include "cli/status_report.h"

#include "cli/json_text.h"

#include <cstdint>
#include <cstdio>

namespace aeridon {
namespace {

// Temperatures are shown to the hundredth of a degree, the precision of the SMC's sp78 sensors.
std::string celsiusText(double celsius) {
    // The value is rounded, so 45.678 becomes "45.68". snprintf stops at the buffer's size, so a
    // very long number is cut short rather than written past the end.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", celsius);
    return text;
}

template <typename Number>
std::string orDash(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : "-";
}

std::string modeName(FanMode mode) {
    switch (mode) {
    case FanMode::automatic:
        return "auto";
    case FanMode::manual:
        return "manual";
    case FanMode::system:
        return "system";
    }
    // Reached only by a value that no case names; without it such a value would run off the end of
    // a function that must return a string.
    return "system";
}

std::string strategyName(FanWriteStrategy strategy) {
    return strategy == FanWriteStrategy::ftstUnlock ? "unlock" : "direct";
}

// `text` padded with spaces to `width`, on the left for numbers and on the right for words.
std::string cell(const std::string& text, std::size_t width, bool number = false) {
    // The comparison keeps the unsigned subtraction from wrapping round. Text that already fills
    // the width is neither padded nor cut, so it pushes later columns to the right: "auto" at
    // width 10 gets six spaces, a word of twelve letters none. Width counts bytes, not characters.
    const std::string padding(text.size() < width ? width - text.size() : 0, ' ');
    return number ? padding + text : text + padding;
}

// A line of the text form that gives one value under a label, the values in one column.
std::string labelled(const std::string& label, const std::string& value) {
    // The longest label in use, "Strategy", has eight letters, which leaves two spaces before its
    // value.
    constexpr std::size_t labelWidth = 10;
    return cell(label, labelWidth) + value;
}

// System mode also shows the raw mode number, as in "system (3)". That number is read without a
// check, so a fan whose mode is system must have modeValue set.
std::string fanModeText(const FanStatus& fan) {
    if (!fan.mode) {
        return "-";
    }
    if (*fan.mode == FanMode::system) {
        return "system (" + std::to_string(*fan.modeValue) + ")";
    }
    return modeName(*fan.mode);
}

template <typename Number>
std::string jsonNumber(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string jsonOptionalString(const std::optional<std::string>& text) {
    return text ? jsonString(*text) : "null";
}

// An empty label means there is none, so JSON gets a bare null rather than an empty string.
std::string jsonLabel(std::string_view label) {
    return label.empty() ? "null" : jsonString(label);
}

// The temperature goes in without quotes, so a program reads celsius as a number with two
// decimals.
std::string jsonHottest(const std::optional<SensorReading>& sensor) {
    if (!sensor) {
        return "null";
    }
    return "{\"key\": " + jsonString(sensor->key) +
           ", \"celsius\": " + celsiusText(sensor->celsius) +
           ", \"label\": " + jsonLabel(sensor->label) + "}";
}

// " (CPU die maximum)", or nothing for a key the catalogue does not know.
std::string labelText(std::string_view label) {
    return label.empty() ? "" : " (" + std::string(label) + ")";
}

} // namespace

std::vector<std::string> statusText(const Status& status) {
    std::vector<std::string> lines;
    std::string strategy = strategyName(status.strategy);
    if (status.strategy == FanWriteStrategy::ftstUnlock) {
        // A key that is missing and a key whose value was not read are told apart: the first adds
        // noUnlockKeyText after a colon, the second gives "unlock (Ftst -)", and a value of 1
        // gives "unlock (Ftst 1)".
        strategy += status.unlockMissing ? ": " + std::string(noUnlockKeyText)
                                         : " (Ftst " + orDash(status.unlockValue) + ")";
    }
    lines.push_back(labelled("Model", status.model));
    lines.push_back(labelled("Strategy", strategy));
    lines.push_back("");
    // An absent count does not compare equal to 0, so a count that could not be read still gets
    // the table heading instead of "none".
    if (status.fanCount == std::uint8_t{0}) {
        // A Mac without fans says so, rather than show a table of none.
        lines.push_back(labelled("Fans", "none"));
    } else {
        lines.push_back("Fan  Mode        Actual  Target  Minimum  Maximum  Keys");
    }
    for (const FanStatus& fan : status.fans) {
        // The widths 5, 10, 8, 8, 9 and 9 and the two spaces before the keys follow the heading
        // above; change one and the other must change with it. Numbers are padded on the left, so
        // they end under the last letter of their heading.
        lines.push_back(
            cell(std::to_string(fan.index), 5) + cell(fanModeText(fan), 10) +
            cell(orDash(fan.actualRPM), 8, true) + cell(orDash(fan.targetRPM), 8, true) +
            cell(orDash(fan.minimumRPM), 9, true) + cell(orDash(fan.maximumRPM), 9, true) + "  " +
            fan.modeKey.value_or("-") + " " + fan.targetKey.value_or("-"));
    }
    lines.push_back("");
    lines.push_back("Sensor  Type  Celsius  Group     Label");
    for (const SensorReading& sensor : status.sensors) {
        // These widths follow the sensor heading in the same way: 8, 4 and 9, two spaces, then 10
        // for the group.
        std::string line = cell(sensor.key, 8) + cell(sensor.type, 4) +
                           cell(celsiusText(sensor.celsius), 9, true) + "  " +
                           cell(std::string(groupName(sensor.group)), 10) +
                           std::string(sensor.label);
        // The group is padded even when no label follows, which would leave spaces at the end of
        // the line.
        while (line.ends_with(' ')) {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    lines.push_back("");
    // A group without a reading still appears, so with neither the line ends in "cpu -, gpu -".
    const auto hottestText = [](const char* group, const std::optional<SensorReading>& sensor) {
        return std::string(group) + " " +
               (sensor ? sensor->key + " " + celsiusText(sensor->celsius) + " °C" +
                             labelText(sensor->label)
                       : "-");
    };
    lines.push_back(labelled("Hottest", hottestText("cpu", status.hottestCpu) + ", " +
                                            hottestText("gpu", status.hottestGpu)));
    return lines;
}

// The document is put together by hand, so each piece must bring its own commas and brackets, and
// text from outside must pass through jsonString to be escaped.
std::string statusJson(const Status& status, const std::optional<std::string>& time) {
    std::string json = "{";
    if (time) {
        json += "\"time\": " + jsonString(*time) + ", ";
    }
    json += "\"model\": " + jsonString(status.model) +
            ", \"strategy\": " + jsonString(strategyName(status.strategy)) + ", \"unlock\": ";
    // The unlock object exists only for the strategy that uses the key; for direct the field
    // stays, as null.
    json += status.strategy == FanWriteStrategy::ftstUnlock
                ? "{\"key\": \"Ftst\", \"value\": " + jsonNumber(status.unlockValue) +
                      ", \"missing\": " + (status.unlockMissing ? "true" : "false") + "}"
                : std::string("null");
    json += ", \"fans\": [";
    for (std::size_t i = 0; i < status.fans.size(); ++i) {
        const FanStatus& fan = status.fans[i];
        // The separator goes before each entry but the first, so there is no trailing comma and an
        // empty list gives "[]". The std::string is needed because two string literals cannot be
        // joined with +.
        json += std::string(i == 0 ? "" : ", ") + "{\"index\": " + std::to_string(fan.index) +
                ", \"mode\": " + (fan.mode ? jsonString(modeName(*fan.mode)) : "null") +
                ", \"mode_value\": " + jsonNumber(fan.modeValue) +
                ", \"mode_key\": " + jsonOptionalString(fan.modeKey) +
                ", \"target_key\": " + jsonOptionalString(fan.targetKey) +
                ", \"actual_rpm\": " + jsonNumber(fan.actualRPM) +
                ", \"target_rpm\": " + jsonNumber(fan.targetRPM) +
                ", \"min_rpm\": " + jsonNumber(fan.minimumRPM) +
                ", \"max_rpm\": " + jsonNumber(fan.maximumRPM) + "}";
    }
    json += "], \"sensors\": [";
    for (std::size_t i = 0; i < status.sensors.size(); ++i) {
        const SensorReading& sensor = status.sensors[i];
        json += std::string(i == 0 ? "" : ", ") + "{\"key\": " + jsonString(sensor.key) +
                ", \"type\": " + jsonString(sensor.type) +
                ", \"celsius\": " + celsiusText(sensor.celsius) +
                ", \"group\": " + jsonString(groupName(sensor.group)) +
                ", \"label\": " + jsonLabel(sensor.label) + "}";
    }
    // The last two braces close "hottest" and then the whole document.
    json += "], \"hottest\": {\"cpu\": " + jsonHottest(status.hottestCpu) +
            ", \"gpu\": " + jsonHottest(status.hottestGpu) + "}}";
    return json;
}

} // namespace aeridon
