/*
 * Works out, from plain values and with no I/O, what bytes, readings and argument words mean and
 * which speed should follow. Argument words go through givenOptions, then through followNumber or
 * fanList for their values; a refusal is an empty result plus one message in `problem`. Speeds go
 * from a percentage through fraction and target to whole rpm, and encodeSpeed turns those into a
 * key's bytes, which decodeSpeed reads back. For a temperature, decodeReading feeds either the
 * curve functions or TargetLaw. TargetLaw's integral is the one value kept between calls, so
 * levelAtTake must run before the first nextLevel of a take.
 */
#include "oracle.h"

#include "fans/sensor_catalogue.h"
#include "support/bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace aeridon::fuzz::oracle {
namespace {

// The largest whole speed that 14.2 fixed point holds in 16 bits.
constexpr std::int64_t fpe2Fastest = 16383;
// The range --auto-below takes.
constexpr double lowestCelsius = -40;
constexpr double highestCelsius = 150;
// Nothing in a running Mac reads colder: a reading below it is no sensor's.
constexpr double coldestRunningCelsius = 5;

// Takes one digit for the fan, so the key stays four characters long: "F0md" and "F9Md" can match,
// while a fan numbered 10 or more cannot. The size is tested first, which keeps the indexing in
// bounds for shorter keys.
bool isFanKey(std::string_view key, std::string_view lower, std::string_view upper) {
    if (key.size() != 4 || key[0] != 'F' || key[1] < '0' || key[1] > '9') {
        return false;
    }
    const std::string_view suffix = key.substr(2);
    return suffix == lower || suffix == upper;
}

// The longest curve.
constexpr std::size_t mostCurvePoints = 16;
// Both interval bounds are in seconds and serve --interval as well as --watch. The messages spell
// the numbers out as text, so a change here needs the same change there.
constexpr double shortestInterval = 0.5;
constexpr double longestInterval = 60;
constexpr double largestHysteresis = 20;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number as follow's arguments write it: "-", then digits, then perhaps "." and digits.
std::optional<double> followNumber(std::string_view text) {
    // `at` walks over the text once, and each part must move it on: "5." and ".5" are refused
    // because one side of the point has no digit.
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = at;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    if (at == digits) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction = ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        if (at == fraction) {
            return std::nullopt;
        }
    }
    // Anything left over refuses the whole text, so an exponent, a plus sign, "inf" or a hex
    // number never reaches strtod, which would take them.
    if (at != text.size()) {
        return std::nullopt;
    }
    // The copy gives strtod the terminating zero that a view lacks. A long enough run of digits
    // still comes out as infinity, which callers have to bound or test for.
    return std::strtod(std::string(text).c_str(), nullptr);
}

// A number in a message: printf's %g.
std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The parts one after another, appended.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text += part;
    }
    return text;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += "\"";
    return out;
}

} // namespace

// strtod skips leading white space by itself, so that is refused beforehand; trailing characters
// are caught by `end` stopping short of the terminator. Whatever else strtod reads in full is
// accepted, including "nan", "inf" and numbers outside 0 to 100, which fraction then brings into
// range.
bool acceptsPercent(const char* text) {
    if (text[0] == '\0' || std::strchr(" \t\n\v\f\r", text[0]) != nullptr) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text, &end);
    return end != text && *end == '\0';
}

// The result always lies from 0 to 1: 250 gives 1 and -5 gives 0. NaN fails both comparisons and
// so gives 0 too.
double fraction(double percent) {
    if (percent > 100) {
        return 1;
    }
    return percent >= 0 ? percent / 100 : 0;
}

// Only the part above the minimum is scaled, and its fraction of a turn is dropped: from 1350 to
// 5900 at 0.33, 4550 * 0.33 is 1501.5, so the target is 1350 + 1501 = 2851.
std::int64_t target(std::int64_t minimum, std::int64_t maximum, double fraction) {
    return minimum + static_cast<std::int64_t>(std::trunc(fraction * double(maximum - minimum)));
}

// Three characters decide, so the type matches whatever its fourth is. decodeReading is stricter
// and wants exactly "flt ".
bool isFloatType(std::string_view type) {
    return type.substr(0, 3) == "flt" || type.substr(0, 3) == "flo";
}

bool isTargetCoding(std::string_view type) {
    return isFloatType(type) || type == "fpe2";
}

// decodeSpeed drops the two fraction bits of fpe2, which would put a minimum slightly too low, so
// here any such bit rounds up: bytes 0x12 0xC1 are 4801 quarters, 1200.25 rpm, and give 1201.
// `speed` is tested first because only a decoded speed guarantees that bytes[1] exists. Floats
// keep decodeSpeed's rounding to the nearest.
std::optional<std::int64_t> decodeMinimumSpeed(std::span<const std::uint8_t> bytes,
                                               std::string_view type) {
    const std::optional<std::int64_t> speed = decodeSpeed(bytes, type);
    return speed && type == "fpe2" && bytes[1] % 4 != 0 ? std::optional(*speed + 1) : speed;
}

std::optional<std::int64_t> decodeSpeed(std::span<const std::uint8_t> bytes,
                                        std::string_view type) {
    if (isFloatType(type) && bytes.size() >= 4) {
        const double value = test::floatFrom(bytes);
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
        // Half away from zero: 2.5 gives 3.
        const double rounded = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
        // The range is tested on the rounded value and before the cast, so a huge float cannot
        // overflow the integer. -0.4 rounds to zero and passes, while -0.5 rounds to -1 and is
        // refused.
        if (rounded < 0 || rounded > static_cast<double>(fastestFan)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(rounded);
    }
    // A float type with fewer than four bytes also ends here, since its type is not fpe2.
    if (type != "fpe2" || bytes.size() < 2) {
        return std::nullopt;
    }
    // Big-endian quarters of a turn: 0x12 0xC0 is 4800, so 1200 rpm. The division drops the
    // fraction.
    return (std::int64_t{bytes[0]} * 256 + bytes[1]) / 4;
}

// The speed is clamped to what the coding can hold before it is written: 20000 rpm in fpe2 becomes
// 16383. A float is cut to the key's size when that is below four bytes; every type that is not a
// float is written as fpe2, whatever `size` says.
std::vector<std::uint8_t> encodeSpeed(std::int64_t rpm, std::string_view type, std::uint32_t size) {
    if (isFloatType(type)) {
        const test::Bytes single =
            test::floatBytes(static_cast<float>(std::clamp(rpm, std::int64_t{0}, fastestFan)));
        return {single.begin(), single.begin() + std::min<std::uint32_t>(size, 4)};
    }
    return test::fpe2Bytes(static_cast<double>(std::clamp(rpm, std::int64_t{0}, fpe2Fastest)));
}

bool needsUnlock(const std::optional<std::string>& model) {
    // The model ends at its first zero byte, if it has one. A model that could not be read becomes
    // "unknown", which matches no prefix below and so needs no unlock.
    std::string m = model ? model->substr(0, model->find('\0')) : "unknown";
    for (char& c : m) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    const auto has = [&m](std::string_view part) { return m.find(part) != std::string::npos; };
    const auto begins = [&m](std::string_view part) { return m.rfind(part, 0) == 0; };
    // These exceptions must come before the general "mac15," rule, which would otherwise claim the
    // last two. The test for "mac15,3" at the end does not cover them, as "mac15,13" does not
    // contain that text. So "Mac15,6" gives true, "Mac15,13" and "Mac15,3" false.
    if (begins("mac16,") || has("mac15,13") || has("mac15,14")) {
        return false;
    }
    if (begins("mac14,")) {
        return true;
    }
    return begins("mac15,") && !has("mac15,3");
}

// The most significant byte comes first: 0x46304163 gives "F0Ac". Bytes are copied as they are, so
// the name may hold unprintable characters.
std::string keyName(std::uint32_t code) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        name += static_cast<char>((code >> shift) & 0xFF);
    }
    return name;
}

// Big-endian, with bit 0 for fan 0: bytes 0x00 0x03 give mask 3, which isForced reads as fans 0
// and 1. The caller must pass at least two bytes.
std::uint16_t forceMask(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The range test comes before the shift, because a negative or too large shift count is undefined;
// a fan past the sixteen bits simply counts as not forced.
bool isForced(std::uint16_t mask, int fan) {
    return fan >= 0 && fan < 16 && ((mask >> fan) & 1U) != 0;
}

bool isFanModeKey(std::string_view key) {
    return isFanKey(key, "md", "Md");
}

bool isFanTargetKey(std::string_view key) {
    return isFanKey(key, "tg", "Tg");
}

// Holds only for a key whose second character is a digit, so ask isFanModeKey or isFanTargetKey
// first.
int fanOf(std::string_view key) {
    return key[1] - '0';
}

// The same three types that decodeReading can decode; a type added to one has to be added to the
// other.
bool isTemperatureType(std::string_view type) {
    return type == "flt " || type == "sp78" || type == "ioft";
}

// A key missing from the catalogue counts on the strength of its type alone, while a catalogued
// one must also be marked as a temperature.
bool isTemperatureKey(std::string_view key, std::string_view type) {
    const std::optional<KnownSensor> known = knownSensor(key);
    return isTemperatureType(type) && (!known || known->temperature);
}

// Translates the catalogue's own enum into this namespace's. Unknown keys and all remaining groups
// end up in `other`.
SensorGroup sensorGroup(std::string_view key) {
    const std::optional<KnownSensor> known = knownSensor(key);
    if (known && known->group == aeridon::SensorGroup::cpu) {
        return SensorGroup::cpu;
    }
    return known && known->group == aeridon::SensorGroup::gpu ? SensorGroup::gpu
                                                              : SensorGroup::other;
}

std::string labelOf(std::string_view key) {
    const std::optional<KnownSensor> known = knownSensor(key);
    return known ? std::string(known->label) : std::string();
}

std::optional<double> decodeReading(std::span<const std::uint8_t> bytes, std::string_view type) {
    std::optional<double> celsius;
    if (type == "flt " && bytes.size() >= 4) {
        celsius = test::floatFrom(bytes);
    } else if (type == "sp78" && bytes.size() >= 2) {
        // Signed big-endian with 256 steps to the degree: 0x2D 0x80 is 11648, so 45.5 °C. The cast
        // to 16 signed bits is what makes a high first byte negative.
        const auto fixed = static_cast<std::int16_t>(bytes[0] << 8 | bytes[1]);
        celsius = fixed / 256.0;
    } else if (type == "ioft" && bytes.size() >= 8) {
        // Unlike sp78 this is little-endian, eight bytes with 65536 steps to the degree. It is put
        // together unsigned, so that no shift touches a sign bit, and only then read as signed.
        std::uint64_t fixed = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            fixed |= std::uint64_t{bytes[i]} << (8 * i);
        }
        celsius = static_cast<double>(static_cast<std::int64_t>(fixed)) / 65536.0;
    }
    // An unfit type or too few bytes leaves `celsius` empty, and it is refused here together with
    // NaN, infinity and readings below 5 °C. A sensor that answers 0 therefore has no reading.
    if (!celsius || !std::isfinite(*celsius) || *celsius < coldestRunningCelsius) {
        return std::nullopt;
    }
    return celsius;
}

// The curve must have a point, and its temperatures must rise strictly, or the division below
// could be by zero; parseFollowArguments ensures both for a curve it accepts. Outside the curve
// the nearest end's percentage holds. With 50:20 and 70:40, 60 °C lies halfway along and gives 30.
double curvePercent(std::span<const CurvePoint> curve, double celsius) {
    if (celsius <= curve.front().celsius) {
        return curve.front().percent;
    }
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const CurvePoint& below = curve[i - 1];
        const CurvePoint& above = curve[i];
        if (celsius < above.celsius) {
            const double along = (celsius - below.celsius) / (above.celsius - below.celsius);
            return below.percent + along * (above.percent - below.percent);
        }
    }
    return curve.back().percent;
}

std::string tenths(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    if (shown.size() >= 2 && shown.substr(shown.size() - 2) == ".0") {
        shown.resize(shown.size() - 2);
    }
    // A small negative value such as -0.04 prints as "-0.0" and is cut to "-0", so the sign is
    // dropped here.
    return shown == "-0" ? "0" : shown;
}

// Rises at once but falls only when the curve, read `hysteresis` degrees warmer, still asks for
// less. With 50:20,70:40, a level of 30 and a hysteresis of 4: at 58 °C the curve gives 28, but 32
// for 62 °C, so 30 stays; at 54 °C it gives 28 for 58 °C, and the level drops to 28.
double nextLevel(std::span<const CurvePoint> curve, double level, double celsius,
                 double hysteresis) {
    const double rising = curvePercent(curve, celsius);
    if (rising > level) {
        return rising;
    }
    const double falling = curvePercent(curve, celsius + hysteresis);
    return falling < level ? falling : level;
}

// Stops at the first problem but still returns the options before it. Callers check those values
// before they look at `problem`, so the leftmost mistake is the one reported.
std::vector<GivenOption> givenOptions(std::span<const std::string> words,
                                      std::span<const OptionRule> rules, std::string& problem) {
    std::vector<GivenOption> given;
    problem.clear();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&word](const OptionRule& r) { return r.name == word; });
        if (rule == rules.end()) {
            problem = (word.starts_with("-") ? "unknown option " : "unexpected word ") + word;
            return given;
        }
        if (std::any_of(given.begin(), given.end(),
                        [&word](const GivenOption& earlier) { return earlier.name == word; })) {
            problem = word + " given twice";
            return given;
        }
        GivenOption option{word, std::nullopt};
        const bool next = i + 1 < words.size();
        if (rule->takes == Takes::value) {
            if (!next) {
                problem = word + " needs a value";
                return given;
            }
            // The next word is taken whatever it looks like, which lets "--auto-below -5" work. An
            // optional value is pickier and leaves a word starting with "--" to be read as the
            // next option.
            option.value = words[++i];
        } else if (rule->takes == Takes::optionalValue && next && !words[i + 1].starts_with("--")) {
            option.value = words[++i];
        }
        given.push_back(std::move(option));
    }
    return given;
}

// Looks at every word, even one that would be read as another option's value.
bool asksForHelp(std::span<const std::string> words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return word == "--help" || word == "-h"; });
}

namespace {

// The reading's excess over `target` beyond the dead band of 0.3 °C, 0 within it.
double excessBeyondBand(double celsius, double target) {
    const double excess = celsius - target;
    // The band's width is subtracted rather than just tested for, so the result grows from 0
    // without a jump: 0.5 °C over gives 0.2, and 0.5 °C under gives -0.2.
    return excess > 0.3 ? excess - 0.3 : excess < -0.3 ? excess + 0.3 : 0;
}

} // namespace

// Starts a take afresh: the old integral is dropped, and the level follows from the error alone at
// 50 percent per degree. With a target of 70, a reading of 71.3 is 1 degree beyond the band and
// gives 50.
double TargetLaw::levelAtTake(double celsius) {
    integral = 0;
    return std::clamp(50 * excessBeyondBand(celsius, target), 0.0, 100.0);
}

double TargetLaw::nextLevel(double level, double celsius) {
    const double error = excessBeyondBand(celsius, target);
    // The integral gains 50/15 percent per degree and second. With an error of 1, an interval of 2
    // s and an integral of 0 it grows to 6.67, and the level asked for is 50 + 6.67 = 56.67.
    const double grown = std::clamp(integral + 50.0 / 15.0 * error * intervalSeconds, 0.0, 100.0);
    const double pushed = 50 * error + grown;
    // While the sum is past a limit and the error pushes it further out, the integral keeps its
    // old value. Otherwise it would pile up during a long hot spell and hold the fans fast well
    // after the heat is gone.
    if (!((pushed > 100 && error > 0) || (pushed < 0 && error < 0))) {
        integral = grown;
    }
    const double asked = std::clamp(50 * error + integral, 0.0, 100.0);
    // The level moves by at most 30 percent per second: at an interval of 0.5 s, a level of 50
    // asked to go to 100 gets 65.
    const double limited =
        std::clamp(asked, level - 30 * intervalSeconds, level + 30 * intervalSeconds);
    // Changes under one percent are skipped to spare needless writes, except those that land on 0
    // or 100; without that exception a level of 99.5 could never reach the full 100.
    if (std::abs(limited - level) < 1 && limited != 0 && limited != 100) {
        return level;
    }
    return limited;
}

std::optional<FollowArguments> parseFollowArguments(std::span<const std::string> words,
                                                    std::string& problem) {
    if (words.empty()) {
        problem = "no curve given";
        return std::nullopt;
    }
    FollowArguments settings;
    // The search starts at the second word, which is why empty `words` must be turned away first.
    const bool targetLater =
        std::find(words.begin() + 1, words.end(), std::string("--target")) != words.end();
    std::size_t used = 1;
    if (words[0] == "--target") {
        if (words.size() < 2) {
            problem = "--target needs a value";
            return std::nullopt;
        }
        const std::optional<double> degrees = followNumber(words[1]);
        // The value is judged before a repeated --target is, so a bad first value is what gets
        // reported when both are wrong.
        if (!degrees || *degrees < lowestTarget || *degrees > highestTarget) {
            problem = joined({"--target must be from 40 to 105 degrees, not ", quoted(words[1])});
            return std::nullopt;
        }
        if (targetLater) {
            problem = "--target given twice";
            return std::nullopt;
        }
        settings.target = degrees;
        used = 2;
    } else if (targetLater) {
        problem = words[0].starts_with("--") ? "--target comes first, in place of the curve"
                                             : "give a curve or --target, not both";
        return std::nullopt;
    }
    const std::string_view curve = settings.target ? std::string_view() : words[0];
    // The `<=` is deliberate: after a trailing comma `from` equals the size, and one more round
    // finds an empty point and refuses it, as it does for an empty curve. With a target set, no
    // round runs and the curve stays empty.
    for (std::size_t from = 0; !settings.target && from <= curve.size();) {
        const std::size_t end = std::min(curve.find(',', from), curve.size());
        const std::string_view point = curve.substr(from, end - from);
        const std::size_t colon = point.find(':');
        const auto celsius =
            colon == std::string_view::npos ? std::nullopt : followNumber(point.substr(0, colon));
        const auto percent =
            colon == std::string_view::npos ? std::nullopt : followNumber(point.substr(colon + 1));
        if (!celsius || !percent) {
            problem = "bad curve point ";
            problem += quoted(point);
            problem += ": write each as <temperature>:<percent>, such as 70:40";
            return std::nullopt;
        }
        settings.curve.push_back({*celsius, *percent});
        from = end + 1;
    }
    const std::vector<CurvePoint>& points = settings.curve;
    if (points.size() > mostCurvePoints) {
        problem = joined({"a curve has at most 16 points, not ", std::to_string(points.size())});
        return std::nullopt;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        // followNumber can return infinity for a very long number, and interpolation between such
        // points would not give a usable percentage.
        if (!std::isfinite(points[i].celsius)) {
            problem = "temperatures must be finite";
            return std::nullopt;
        }
        if (!(points[i].percent >= 0 && points[i].percent <= 100)) {
            problem =
                joined({"percentages run from 0 to 100, not ", shortNumber(points[i].percent)});
            return std::nullopt;
        }
        // Equal temperatures are refused because curvePercent divides by their difference. Equal
        // percentages pass the next test, so a flat stretch is allowed.
        if (i > 0 && !(points[i].celsius > points[i - 1].celsius)) {
            problem = joined({"temperatures must rise: ", shortNumber(points[i].celsius), " after ",
                              shortNumber(points[i - 1].celsius)});
            return std::nullopt;
        }
        if (i > 0 && points[i].percent < points[i - 1].percent) {
            problem = joined({"percentages must not fall: ", shortNumber(points[i].percent),
                              " after ", shortNumber(points[i - 1].percent)});
            return std::nullopt;
        }
    }
    static constexpr OptionRule rules[] = {
        {"--sensor", Takes::value},     {"--interval", Takes::value},
        {"--hysteresis", Takes::value}, {"--auto-below", Takes::value},
        {"--fan", Takes::value},        {"--timestamps", Takes::nothing},
        {"--json", Takes::nothing},
    };
    std::string broken;
    // `broken` is filled before the first round but read only after the loop, so a bad value to
    // the left of an unknown word wins.
    for (const GivenOption& option : givenOptions(words.subspan(used), rules, broken)) {
        const std::string& name = option.name;
        if (name == "--timestamps" || name == "--json") {
            (name == "--json" ? settings.json : settings.timestamps) = true;
            continue;
        }
        // Never empty here: the two options without a value were dealt with above, and the rules
        // make the others take one.
        const std::string& value = *option.value;
        if (name == "--fan") {
            const std::optional<std::vector<int>> list = fanList(value);
            if (!list) {
                problem = fanListProblem(value);
                return std::nullopt;
            }
            // Kept as written, with order and repeats; chosenFans sorts and thins such a list.
            settings.fans = *list;
            continue;
        }
        if (name == "--sensor") {
            const bool group = value == "cpu" || value == "gpu" || value == "hottest";
            const bool key =
                value.size() == 4 && std::all_of(value.begin(), value.end(),
                                                 [](char c) { return c >= ' ' && c <= '~'; });
            if (!group && !key) {
                problem = joined({"--sensor takes a four-character key, cpu, gpu or hottest, not ",
                                  quoted(value)});
                return std::nullopt;
            }
            settings.sensor = value;
            continue;
        }
        const std::optional<double> number = followNumber(value);
        if (name == "--auto-below") {
            if (!number || *number < lowestCelsius || *number > highestCelsius) {
                problem = joined({name, " must be from -40 to 150 degrees, not ", quoted(value)});
                return std::nullopt;
            }
            settings.autoBelow = number;
            continue;
        }
        // Only --interval and --hysteresis are left at this point, so anything that is not the
        // interval is the hysteresis.
        const bool interval = name == "--interval";
        const double lowest = interval ? shortestInterval : 0;
        const double highest = interval ? longestInterval : largestHysteresis;
        if (!number || *number < lowest || *number > highest) {
            problem =
                joined({name, " must be from ", interval ? "0.5 to 60 seconds" : "0 to 20 degrees",
                        ", not ", quoted(value)});
            return std::nullopt;
        }
        (interval ? settings.intervalSeconds : settings.hysteresis) = *number;
    }
    if (!broken.empty()) {
        problem = broken;
        return std::nullopt;
    }
    return settings;
}

std::optional<StatusArguments> parseStatusArguments(std::span<const std::string> words,
                                                    std::string& problem) {
    static constexpr OptionRule rules[] = {
        {"--json", Takes::nothing}, {"--watch", Takes::optionalValue}, {"--fan", Takes::value}};
    StatusArguments arguments;
    std::string broken;
    for (const GivenOption& option : givenOptions(words, rules, broken)) {
        if (option.name == "--json") {
            arguments.json = true;
            continue;
        }
        if (option.name == "--fan") {
            const std::optional<std::vector<int>> list = fanList(*option.value);
            if (!list) {
                problem = fanListProblem(*option.value);
                return std::nullopt;
            }
            arguments.fans = *list;
            continue;
        }
        // Two seconds apply when --watch stands alone; a value that is given replaces them once it
        // passes the range test.
        arguments.watchSeconds = 2;
        if (option.value) {
            const std::optional<double> seconds = followNumber(*option.value);
            if (!seconds || *seconds < shortestInterval || *seconds > longestInterval) {
                problem = "--watch must be from 0.5 to 60 seconds, not " + quoted(*option.value);
                return std::nullopt;
            }
            arguments.watchSeconds = seconds;
        }
    }
    if (!broken.empty()) {
        problem = broken;
        return std::nullopt;
    }
    return arguments;
}

// Whole turns within the range: from 1200 to 6000, 3500.9 gives 3500. The comparisons are made in
// double, and only a value between the ends is cast, so infinity or a huge number cannot overflow;
// NaN fails the first test and gives the minimum.
std::int64_t rpmTarget(std::int64_t minimum, std::int64_t maximum, double rpm) {
    const double whole = std::trunc(rpm);
    if (!(whole > static_cast<double>(minimum))) {
        return minimum;
    }
    return whole >= static_cast<double>(maximum) ? maximum : static_cast<std::int64_t>(whole);
}

// The sign is refused outright, so "-0" is no speed although followNumber would read it.
std::optional<double> rpmSpeed(std::string_view text) {
    if (text.starts_with('-')) {
        return std::nullopt;
    }
    return followNumber(text);
}

std::optional<std::vector<int>> fanList(std::string_view text) {
    std::vector<int> indices;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t end = std::min(text.find(',', from), text.size());
        const std::string_view index = text.substr(from, end - from);
        if (index.empty() || !std::all_of(index.begin(), index.end(), isDigit)) {
            return std::nullopt;
        }
        // Leading zeros say nothing; past them, more than three digits are past 255.
        const std::size_t nonZero = index.find_first_not_of('0');
        const std::string_view digits =
            nonZero == std::string_view::npos ? std::string_view("0") : index.substr(nonZero);
        // The length is tested first, so stoi sees at most three digits and cannot throw for a
        // number out of range. "007" gives 7, and "256" and "1000" are refused.
        if (digits.size() > 3 || std::stoi(std::string(digits)) > 255) {
            return std::nullopt;
        }
        const int value = std::stoi(std::string(digits));
        indices.push_back(value);
        from = end + 1;
    }
    return indices;
}

// An empty list means that no choice was made, which is kept apart from a set of fans. Otherwise
// 1,0,1 becomes 0,1; the sort has to come first because unique drops only neighbouring repeats.
std::optional<std::vector<int>> chosenFans(const std::vector<int>& list) {
    if (list.empty()) {
        return std::nullopt;
    }
    std::vector<int> fans = list;
    std::sort(fans.begin(), fans.end());
    fans.erase(std::unique(fans.begin(), fans.end()), fans.end());
    return fans;
}

std::string fanListProblem(std::string_view text) {
    return joined({"--fan takes fan numbers from 0 to 255 separated by commas, such as 0 or 0,1, "
                   "not ",
                   quoted(text)});
}

// Fan 0 with "Ac" gives "F0Ac". From fan 10 on the name is five characters long, which
// isFanModeKey and isFanTargetKey do not recognise.
std::string fanKey(int fan, std::string_view suffix) {
    // Appended, not "F" + std::to_string(...), which draws a false -Wrestrict from GCC 12.
    std::string name = "F";
    name += std::to_string(fan);
    name += suffix;
    return name;
}

} // namespace aeridon::fuzz::oracle
