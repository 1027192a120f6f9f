/*
 * Turns the words after "follow" into checked settings, or into one message that says what is
 * wrong. parseLaw reads the curve or the target from the front and reports how many words it used;
 * takeOptions gets the rest, with the lambda `take` to store each option's value. The settings
 * start out with every default in place, so an option that is not given needs no further step. A
 * refused value leaves its reason in the message and no settings are returned.
 */
#include "cli/follow_arguments.h"

#include "cli/decimal.h"
#include "cli/fan_arguments.h"
#include "cli/interval.h"
#include "cli/words.h"
#include "fans/text.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace aeridon {
namespace {

// A few degrees keeps the fans from hunting around a point of the curve.
constexpr double defaultHysteresis = 3;
constexpr double largestHysteresis = 20;
// The readings a working sensor gives: a threshold outside them would never be crossed.
constexpr double lowestAutoBelow = -40;
constexpr double highestAutoBelow = 150;

// Splits at the commas first, then each point at its first colon. The points are checked together
// by curveProblem only after each has been read as two numbers, and a TemperatureCurve is built
// only from a list that passed.
std::optional<TemperatureCurve> parseCurve(std::string_view text, std::string& problem) {
    std::vector<CurvePoint> points;
    // The end itself is still a valid start, so an empty text or a trailing comma gives an empty
    // point, which is refused. "50:0,70:40" has 10 characters: the starts are 0 and 5, then 11
    // ends the loop.
    for (std::size_t from = 0; from <= text.size();) {
        // Without the cap, a missing comma would leave npos here, and adding 1 below would wrap to
        // 0 and read the text again without end.
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view point = text.substr(from, comma - from);
        const std::size_t colon = point.find(':');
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
        // Bytes beyond ASCII fail whether char is signed or not: they are either negative, so
        // below the space, or above the tilde.
        if (c < ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// The group words have three or seven characters, so they can never hide a key, which has four.
// Only the form of a key is checked here, not whether the SMC has it.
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
    // Both ends are allowed: with 0 to 20, "20" passes and "20.5" is refused. `range` is only the
    // wording of the message, so it must be changed together with the numeric bounds.
    const std::optional<double> value = parseDecimal(text);
    if (!value || *value < lowest || *value > highest) {
        problem = joined({option, " must be from ", range, ", not \"", text, "\""});
        return std::nullopt;
    }
    return value;
}

// What the fans follow: the curve that `args` begin with, or "--target <degrees>"; `used` is how
// many words that took.
std::optional<std::variant<TemperatureCurve, TargetTemperature>>
parseLaw(std::span<const char* const> args, std::size_t& used, std::string& problem) {
    // Must come first: both args[0] and the search from the second word need at least one word.
    if (args.empty()) {
        problem = "no curve given";
        return std::nullopt;
    }
    const std::string_view first = args[0];
    const bool targetLater = std::any_of(args.begin() + 1, args.end(), [](const char* word) {
        return std::string_view(word) == targetOption;
    });
    if (first == targetOption) {
        if (args.size() < 2) {
            problem = joined({targetOption, " needs a value"});
            return std::nullopt;
        }
        const auto celsius = parseBounded(targetOption, args[1], lowestTargetCelsius,
                                          highestTargetCelsius, "40 to 105 degrees", problem);
        if (!celsius || targetLater) {
            // A bad value keeps the message from parseBounded; only a good one followed by a
            // second --target is reported as given twice.
            problem = celsius ? joined({targetOption, " given twice"}) : problem;
            return std::nullopt;
        }
        used = 2;
        return TargetTemperature{*celsius};
    }
    if (targetLater) {
        // "--sensor cpu --target 70" gets the first message, "50:0,85:100 --target 70" the second.
        problem = first.starts_with("--") ? "--target comes first, in place of the curve"
                                          : "give a curve or --target, not both";
        return std::nullopt;
    }
    // Any other first word is read as a curve, so "--json" in its place is reported as a bad curve
    // point.
    std::optional<TemperatureCurve> curve = parseCurve(first, problem);
    if (!curve) {
        return std::nullopt;
    }
    used = 1;
    return std::move(*curve);
}

} // namespace

std::optional<FollowArguments> parseFollowArguments(std::span<const char* const> args,
                                                    std::string& problem) {
    std::size_t used = 0;
    auto law = parseLaw(args, used, problem);
    if (!law) {
        return std::nullopt;
    }
    FollowArguments arguments{FollowSettings{std::move(*law), SensorChoice(),
                                             intervalMicroseconds(defaultIntervalSeconds),
                                             defaultHysteresis, std::nullopt, FanSelection()},
                              false, false};
    FollowSettings& settings = arguments.settings;
    const auto take = [&](const Option& option, const char* given, std::string& wrong) {
        const std::string_view name = option.name;
        // The flags are dealt with before `given` is read, since they come without a value.
        if (name == "--timestamps" || name == "--json") {
            (name == "--json" ? arguments.json : arguments.timestamps) = true;
            return true;
        }
        const std::string_view value = given;
        if (name == fanOption) {
            std::optional<FanSelection> fans = parseFanList(value, wrong);
            // The fallback selection only fills the field; the false returned next is what marks
            // the list as refused. The interval and the hysteresis below work the same way.
            settings.fans = fans.value_or(FanSelection());
            return fans.has_value();
        }
        if (name == "--sensor") {
            const std::optional<SensorChoice> chosen = parseSensor(value);
            if (!chosen) {
                wrong = joined({"--sensor takes a four-character key, cpu, gpu or hottest, not \"",
                                value, "\""});
                return false;
            }
            settings.sensor = *chosen;
            return true;
        }
        if (name == "--interval") {
            const std::optional<std::uint32_t> interval = parseInterval(name, value, wrong);
            settings.intervalUs = interval.value_or(0);
            return interval.has_value();
        }
        if (name == "--hysteresis") {
            const auto degrees =
                parseBounded(name, value, 0, largestHysteresis, "0 to 20 degrees", wrong);
            settings.hysteresis = degrees.value_or(0);
            return degrees.has_value();
        }
        // Reached by elimination, for --auto-below: an option added to followOptionList needs its
        // own branch above, or its value would be stored as this threshold.
        settings.autoBelow = parseBounded(name, value, lowestAutoBelow, highestAutoBelow,
                                          "-40 to 150 degrees", wrong);
        return settings.autoBelow.has_value();
    };
    // `used` is 1 for a curve and 2 for a target, and parseLaw has checked that many words exist,
    // so the subspan stays in range.
    if (!takeOptions(args.subspan(used), followOptionList, problem, take)) {
        return std::nullopt;
    }
    return arguments;
}

} // namespace aeridon
