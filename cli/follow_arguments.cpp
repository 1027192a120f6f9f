/*
 * Reads the words after "follow" into a FollowArguments, or stops at the first thing wrong with a
 * message in `problem`. The first word is parsed as the curve before any option is looked at. A
 * loop then takes the options in any order, two words for those with a value and one for a flag,
 * each replacing a default held in a local variable. The locals are put together into the settings
 * only once every word has passed, so a caller gets no half-read result.
 */
#include "cli/follow_arguments.h"

#include "cli/decimal.h"
#include "cli/fan_arguments.h"
#include "cli/interval.h"
#include "fans/text.h"

#include <initializer_list>
#include <vector>

namespace aeridon {
namespace {

// A few degrees keeps the fans from hunting around a point of the curve.
constexpr double defaultHysteresis = 3;
// The bounds here are spelled out again in the range texts passed to parseBounded, so a change
// must be made in both places.
constexpr double largestHysteresis = 20;
// The readings a working sensor gives: a threshold outside them would never be crossed.
constexpr double lowestAutoBelow = -40;
constexpr double highestAutoBelow = 150;

// Splits the text at commas and each piece at its first colon, so "50:0,70:40" gives {50, 0} and
// {70, 40}. An empty piece, as after a trailing comma, has no colon and is refused.
std::optional<TemperatureCurve> parseCurve(std::string_view text, std::string& problem) {
    std::vector<CurvePoint> points;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view point = text.substr(from, comma - from);
        const std::size_t colon = point.find(':');
        // A missing colon must be caught before substr: npos + 1 wraps to 0, so "70" would be read
        // as the point 70:70.
        const auto celsius =
            colon == std::string_view::npos ? std::nullopt : parseDecimal(point.substr(0, colon));
        const auto percent =
            colon == std::string_view::npos ? std::nullopt : parseDecimal(point.substr(colon + 1));
        if (!celsius || !percent) {
            problem = joined({"bad curve point \"", point,
                              "\": write each as <temperature>:<percent>, such as 70:40"});
            return std::nullopt;
        }
        points.push_back({*celsius, *percent});
        from = comma + 1;
    }
    // The points are judged together, once all are read and before a TemperatureCurve is built
    // from them.
    if (std::optional<std::string> wrong = curveProblem(points)) {
        problem = *wrong;
        return std::nullopt;
    }
    return TemperatureCurve(std::move(points));
}

// A key is four printable characters; a space counts, as in "FS! ".
bool isKeyName(std::string_view text) {
    if (text.size() != 4) {
        return false;
    }
    for (char c : text) {
        // A byte beyond ASCII fails one of the two tests whether char is signed (below ' ') or
        // unsigned (above '~').
        if (c < ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// The three words have three or seven letters, so none can be taken for a four-character key. Case
// counts: "CPU" is neither a source nor a key and is refused.
std::optional<SensorChoice> parseSensor(std::string_view text) {
    if (text == "cpu") {
        return SensorChoice{SensorSource::cpu, ""};
    }
    if (text == "gpu") {
        return SensorChoice{SensorSource::gpu, ""};
    }
    if (text == "hottest") {
        return SensorChoice{SensorSource::hottest, ""};
    }
    if (isKeyName(text)) {
        return SensorChoice{SensorSource::key, std::string(text)};
    }
    return std::nullopt;
}

// A number from `lowest` to `highest`, or the problem with `option`'s value.
std::optional<double> parseBounded(std::string_view option, std::string_view text, double lowest,
                                   double highest, std::string_view range, std::string& problem) {
    const std::optional<double> value = parseDecimal(text);
    // Both bounds are allowed values. `range` serves the message alone and is not checked against
    // them.
    if (!value || *value < lowest || *value > highest) {
        problem = joined({option, " must be from ", range, ", not \"", text, "\""});
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<FollowArguments> parseFollowArguments(std::span<const char* const> args,
                                                    std::string& problem) {
    if (args.empty()) {
        problem = "no curve given";
        return std::nullopt;
    }
    std::optional<TemperatureCurve> curve = parseCurve(args[0], problem);
    if (!curve) {
        return std::nullopt;
    }
    SensorChoice sensor;
    std::uint32_t intervalUs = intervalMicroseconds(defaultIntervalSeconds);
    double hysteresis = defaultHysteresis;
    // Stays absent unless the option is given, because 0 is a threshold a user may ask for.
    std::optional<double> autoBelow;
    std::optional<FanSelection> fans;
    bool timestamps = false;
    bool json = false;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        if (option == "--timestamps" || option == "--json") {
            bool& given = option == "--json" ? json : timestamps;
            if (given) {
                problem = joined({option, " given twice"});
                return std::nullopt;
            }
            given = true;
            // A flag takes no value: the next word is an option again.
            --i;
            // With a flag at i = 1, the step back gives 0 and the loop's step of 2 lands on word
            // 2. As i starts at 1, it cannot wrap below zero.
            continue;
        }
        // Names are checked before values, so an unknown last word is called unknown rather than
        // said to lack a value. The final `else` below relies on this list: an option added here
        // without a branch of its own would be read as --auto-below.
        if (option != "--sensor" && option != "--interval" && option != "--hysteresis" &&
            option != "--auto-below" && option != fanOption) {
            problem = joined({"unknown argument \"", option, "\""});
            return std::nullopt;
        }
        if (option == fanOption) {
            if (!takeFanOption(i + 1 < args.size() ? args[i + 1] : nullptr, fans, problem)) {
                return std::nullopt;
            }
            continue;
        }
        if (i + 1 == args.size()) {
            problem = joined({option, " needs a value"});
            return std::nullopt;
        }
        // The next word is the value whatever it looks like, which lets "--auto-below -5" through.
        // When one of these four options is repeated, the last value counts.
        const std::string_view value = args[i + 1];
        if (option == "--sensor") {
            const std::optional<SensorChoice> chosen = parseSensor(value);
            if (!chosen) {
                problem =
                    joined({"--sensor takes a four-character key, cpu, gpu or hottest, not \"",
                            value, "\""});
                return std::nullopt;
            }
            sensor = *chosen;
        } else if (option == "--interval") {
            const std::optional<std::uint32_t> interval = parseInterval(option, value, problem);
            if (!interval) {
                return std::nullopt;
            }
            intervalUs = *interval;
        } else if (option == "--hysteresis") {
            const auto degrees =
                parseBounded(option, value, 0, largestHysteresis, "0 to 20 degrees", problem);
            if (!degrees) {
                return std::nullopt;
            }
            hysteresis = *degrees;
        } else {
            autoBelow = parseBounded(option, value, lowestAutoBelow, highestAutoBelow,
                                     "-40 to 150 degrees", problem);
            if (!autoBelow) {
                return std::nullopt;
            }
        }
    }
    FanSelection followed = fans.value_or(FanSelection());
    return FollowArguments{FollowSettings{std::move(*curve), std::move(sensor), intervalUs,
                                          hysteresis, autoBelow, std::move(followed)},
                           timestamps, json};
}

} // namespace aeridon
