// The rules that the fuzz targets judge the tool by, written again from the rules themselves
// and not taken from fans/ or cli/, so that a fault there cannot hide behind the same fault in
// its judge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::fuzz::oracle {

// Whether the percentage text is a number by the command line's rule: not empty, no leading
// white space, and strtod (C locale) consumes all of it.
bool acceptsPercent(const char* text);

// The fraction of a fan's range that `percent` asks for: 1 above 100, percent / 100 from 0 up,
// 0 below 0 and for not-a-number.
double fraction(double percent);

// minimum + trunc(fraction x (maximum - minimum)).
std::int64_t target(std::int64_t minimum, std::int64_t maximum, double fraction);

// The target that set-rpm's speed asks of a fan: the speed truncated toward zero, and held within
// minimum and maximum.
std::int64_t rpmTarget(std::int64_t minimum, std::int64_t maximum, double rpm);

// set-rpm's speed by the command line's rule: digits, then perhaps "." and digits; no sign.
std::optional<double> rpmSpeed(std::string_view text);

// The indices of a --fan list by the command line's rule: whole numbers from 0 to 255 in
// digits, separated by single commas, in the order given. Absent for anything else.
std::optional<std::vector<int>> fanList(std::string_view text);

// The fans that a list chooses: each once, in index order; absent for an empty list, which is
// the case of a command without --fan (every fan).
std::optional<std::vector<int>> chosenFans(const std::vector<int>& list);

// The problem the command line states for a --fan list that is not one.
std::string fanListProblem(std::string_view text);

// A type whose values are IEEE singles: it begins with "flt" or "flo".
bool isFloatType(std::string_view type);

// No fan turns faster: a speed above it is not one.
inline constexpr std::int64_t fastestFan = 20000;

// Whether a target is written in `type`: a float type, or "fpe2". A fan whose target key has any
// other type cannot be controlled.
bool isTargetCoding(std::string_view type);

// A fan's minimum: decodeSpeed, but an fpe2 value with a fraction rounds up to the next whole RPM.
std::optional<std::int64_t> decodeMinimumSpeed(std::span<const std::uint8_t> bytes,
                                               std::string_view type);

// The whole RPM (0 to 20000) that `bytes` hold under `type`: a float type with 4 bytes or more
// reads a little-endian single rounded half away from zero; the type "fpe2" with 2 bytes or more
// reads the first two as big-endian 14.2 fixed point. Absent under any other type (the empty one
// and a float type with fewer than 4 bytes included), and when not finite or out of range.
std::optional<std::int64_t> decodeSpeed(std::span<const std::uint8_t> bytes, std::string_view type);

// The bytes that a target of `rpm` is written as into a key of `type` whose reported size is
// `size`: under a float type the first min(size, 4) bytes of the little-endian single of `rpm`
// clamped to 0-20000; under any other type the two bytes of big-endian unsigned 14.2 fixed
// point of `rpm` clamped to 0-16383, whatever the size.
std::vector<std::uint8_t> encodeSpeed(std::int64_t rpm, std::string_view type, std::uint32_t size);

// Whether the model text ("hw.model", absent when unreadable) asks for the Ftst unlock.
bool needsUnlock(const std::optional<std::string>& model);

// A four-character key name from its code as the parameter block carries it (first character
// in the most significant byte).
std::string keyName(std::uint32_t code);

// "F", the fan's index in decimal, then `suffix`.
std::string fanKey(int fan, std::string_view suffix);

// The force bits of Intel Macs before the T2, whose fans have no mode key: a 16-bit mask, its
// first two bytes big-endian, in which bit n forces fan n to run at its target. The name ends in
// a space.
inline constexpr std::string_view forceBitsKey = "FS! ";

// The mask that a value of the force bits holds: its first two bytes, big-endian; `bytes` has
// two at least.
std::uint16_t forceMask(std::span<const std::uint8_t> bytes);

// Whether fan `fan`'s bit is set in `mask`.
bool isForced(std::uint16_t mask, int fan);

// Fan keys that a command may write: "F<digit>" then "md", "Md", "tg" or "Tg".
bool isFanModeKey(std::string_view key);
bool isFanTargetKey(std::string_view key);
// The digit of a fan key.
int fanOf(std::string_view key);

// Temperatures. A temperature key's type is "flt " (a little-endian single), "sp78" (signed
// 8.8 fixed point, big-endian) or "ioft" (signed 48.16 fixed point, 8 bytes, little-endian).
bool isTemperatureType(std::string_view type);

// A key that can be a sensor: of a temperature type, and not one the tool's sensor catalogue
// lists as something else (a trend, an error). The catalogue is data, taken as it stands.
bool isTemperatureKey(std::string_view key, std::string_view type);

// Which sensors stand for the CPU and the GPU: the catalogue's groups; a key it does not know is
// neither.
enum class SensorGroup { cpu, gpu, other };
SensorGroup sensorGroup(std::string_view key);

// The degrees that `bytes` hold under a temperature type (4 bytes at least for "flt ", 2 for
// "sp78", 8 for "ioft"); absent otherwise, when not finite, and below 5 °C, colder than anything
// in a running Mac (0 from a sensor not in use, -127 from a disconnected one). A reading above
// 150 °C is given as it is: the caller counts it as 150.
std::optional<double> decodeReading(std::span<const std::uint8_t> bytes, std::string_view type);

// The catalogue's label of a key, empty for one it does not know.
std::string labelOf(std::string_view key);

// A fan curve's point: a temperature and the percentage of each fan's range there.
struct CurvePoint {
    double celsius = 0;
    double percent = 0;
};

// The curve's percentage at `celsius`: the first point's at and below it, the last point's at
// and above it, and on the straight line between the two neighbouring points in between.
double curvePercent(std::span<const CurvePoint> curve, double celsius);

// follow --target's law, as its documentation states it: the excess e of the reading over the
// target beyond a dead band of 0.3 °C (0 within it); at a take the level is 50 e, clamped to 0-100,
// from an empty integral; at each interval the integral I grows by 50 / 15 x e x the interval in
// seconds, clamped to 0-100, and keeps its old value while 50 e + that pushes past 100 with e > 0
// or below 0 with e < 0; the level asked for, 50 e + I clamped to 0-100, moves at most 30 % a
// second from the last level, and not at all when the move is below 1 % unless it reaches 0 or
// 100.
struct TargetLaw {
    double target = 0;
    double intervalSeconds = 2;
    double integral = 0;

    double levelAtTake(double celsius);
    double nextLevel(double level, double celsius);
};

// The range --target takes, in °C.
inline constexpr double lowestTarget = 40;
inline constexpr double highestTarget = 105;

// What an option of a command takes after its name: nothing (a flag), a value (the next word,
// whatever it is), or a value that may be left out (the next word, unless there is none or it
// begins with "--").
enum class Takes { nothing, value, optionalValue };

struct OptionRule {
    std::string_view name;
    Takes takes = Takes::nothing;
};

struct GivenOption {
    std::string name;
    std::optional<std::string> value;
};

// The rule every command's words go by, after its operand: each word is one of its options, each
// option at most once. The options given among `words`, in order, with their values, up to the
// first word that breaks the rule; `problem` is then what the tool must say of it: "unknown
// option <word>" for a word that begins with "-" and names none of `rules`, "unexpected word
// <word>" for any other, "<name> given twice", "<name> needs a value" (empty when every word kept
// the rule). A value is judged by the command, in the order of the options: a wrong value before
// the word that breaks the rule is the problem the tool states.
std::vector<GivenOption> givenOptions(std::span<const std::string> words,
                                      std::span<const OptionRule> rules, std::string& problem);

// Whether "--help" or "-h" is among `words`: the command's help, and nothing else.
bool asksForHelp(std::span<const std::string> words);

// What "follow" was asked for: its curve, sensor ("cpu", "gpu", "hottest" or a key), interval
// in seconds, hysteresis in degrees and the temperature below which the fans are the system's.
struct FollowArguments {
    std::vector<CurvePoint> curve; // empty with a target
    std::optional<double> target;  // --target, in place of the curve
    std::string sensor = "cpu";
    double intervalSeconds = 2;
    double hysteresis = 3;
    std::optional<double> autoBelow; // absent: the fans always follow the curve
    std::vector<int> fans;           // --fan's list as given; empty without it
    bool timestamps = false;         // every line of the run starts with the time
    bool json = false;               // a JSON record of each interval and event on standard output
};

// The words after "follow" by the command line's rules: "--target <degrees>" (40 to 105, never
// with a curve nor later among the options), or the curve first, points "T:P" separated
// by commas, numbers of digits with at most one decimal point after an optional minus sign; 1 to
// 16 points, temperatures finite and rising, percentages from 0 to 100 and never falling; then
// its options by givenOptions: --sensor (cpu, gpu, hottest or four printable characters),
// --interval (0.5 to 60), --hysteresis (0 to 20), --auto-below (-40 to 150) and --fan with a
// list, and the flags --timestamps and --json. Absent when anything is wrong, with `problem` set
// to what the tool must say.
std::optional<FollowArguments> parseFollowArguments(std::span<const std::string> words,
                                                    std::string& problem);

// What "status" was asked for: JSON or text, and for a watch the seconds between readings.
struct StatusArguments {
    bool json = false;
    std::optional<double> watchSeconds; // absent: one reading
    std::vector<int> fans;              // --fan's list as given; empty without it
};

// The words after "status" by givenOptions: "--json", "--watch" whose value may be left out, its
// seconds, when given, a number as follow writes it from 0.5 to 60 (2 without one), and "--fan"
// with a list. Absent when anything is wrong, with `problem` set to what the tool must say.
std::optional<StatusArguments> parseStatusArguments(std::span<const std::string> words,
                                                    std::string& problem);

// A number as follow shows it: rounded to a tenth, without a trailing ".0" or a minus sign
// before 0 ("72.5", "40").
std::string tenths(double value);

// The level after a reading of `celsius` at `level`: the curve's percentage there when that is
// higher, else the percentage `hysteresis` degrees higher up when that is lower, else `level`.
double nextLevel(std::span<const CurvePoint> curve, double level, double celsius,
                 double hysteresis);

} // namespace aeridon::fuzz::oracle
