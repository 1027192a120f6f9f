// The input format of the hostile-SMC fuzz target: a byte string that describes a simulated Mac
// (its keys, answer policies, thermal manager, model, and for follow a die, its load and the
// times it sleeps and wakes) and the command to run on it. Any byte
// string is a valid case, so the fuzzer never wastes a run; the encoder turns a machine file
// into the same format, which is how the seed corpus comes from sim/machines/.
//
// Layout, read front to back; a string that runs out reads as zero bytes from there on:
//   flags       bit 0 the command is auto (else set-percent); bit 1 a thermal manager exists;
//               bit 2 the model cannot be read; bits 3-5 how the SMC opens: 5 no service,
//               6 the lookup fails, 7 IOServiceOpen refuses, anything else ok; bit 6 a stop
//               signal follows the percent; bit 7 the tool runs as an ordinary user, not root.
//               Bits 0 and 6 together make the command follow, which runs until that signal.
//               Under auto, a command byte after the keys may make it a read-only command.
//   percent     8 bytes, the little-endian bits of a double (set-percent's value)
//   stop signal (if flagged): 1 byte mod 3 picks SIGINT, SIGTERM or SIGHUP, then 2 little-endian
//               bytes m: the signal comes m + 1 ms into the run (simulated time), or under follow
//               4 x (m + 1) ms, so that a follow run sees a few minutes at most
//   follow      (under follow only)
//               sensor: 1 byte; its low 2 bits pick cpu, gpu, hottest or a key; for a key, bit 2
//                       set: a raw name follows, else the key the machine lists at place
//                       (bits 3-7) mod its key count ("TC0P" without keys)
//               interval: 1 byte i, min(600, 5 + 3i) tenths of a second
//               hysteresis: 1 byte h, h mod 201 tenths of a degree
//               curve: 1 byte c, 1 + c mod 16 points, each 2 bytes (t, p): the first point lies
//                      at 8t - 400 tenths of a degree and min(1000, 4p) tenths of a percent, each
//                      later one 1 + 4t tenths higher and min(1000, its predecessor's + 4p)
//               wake: 1 byte w: 0 none, else the machine sleeps and wakes 500 x w ms into the
//                     run, which gives every fan back to the firmware (set-percent and auto
//                     never see one: their judges take the firmware to be still)
//   model       1 length byte, then that many bytes
//   thermal manager (if flagged): settle_ms as 2 little-endian bytes, system_mode as 1 byte,
//               the unlock key: 0 "Ftst", 1 "F0Md", 2 "F0md", 3 "FTST", else a raw name
//   key count   1 byte, at most maxKeys are used
//   each key    name: low 4 bits pick FNum, Ftst, or the fan suffix Ac ac Mn mn Mx mx md Md tg Tg
//                     for the fan (high 4 bits) mod 10; 13 the force bits "FS! "; 14 the
//                     temperature sensor that the high 4 bits pick from temperatureSensorNames;
//                     12 and 15 a raw name
//               type: low 3 bits pick "flt ", "fpe2", "ui8 ", "ui16", "ioft", "sp78", "xflt",
//                     or 7 a raw type
//               size: 1 byte mod 41 (0 to 40)
//               value: 1 length byte mod 33, then that many bytes
//               policy: bits 0-1 info, 2-3 read (0 ok, 1 refuse, 2 fail, 3 ok), 4-5 write
//                       (0 ok, 1 refuse, 2 fail, 3 ignore); bit 6: a refuse_writes byte follows;
//                       bit 7: an absence byte a follows: the requests naming the key from
//                       1 + (a mod 32) on, as many as absenceLengths[a / 32], find no such key.
//                       For a key whose name begins with "T" (a temperature sensor) they are
//                       counted from the start of the run. For any other key (the fan count,
//                       Ftst, mode and target keys, the force bits) they are counted from the
//                       first request of the hand-back that names it, as many as
//                       handBackAbsenceLengths[a / 32]: a "no such key" once, or for good, in
//                       the middle of giving the fans back. The judges of what comes before
//                       the hand-back count on such a key being there or not all along.
//   A raw name or type is 4 bytes, each mapped onto printable ASCII (0x20 + byte mod 95). A key
//   whose name was already used is dropped.
//   the read-only command (under auto only, after the keys, so that an auto case written before
//               it came reads as auto): 1 byte, 1 keys, 2 keys --json, 3 doctor; anything else
//               (or nothing) leaves the command auto
//   follow's world (under follow only, after the keys, so that a case written before it came
//   reads as none of it):
//               auto-below: 2 little-endian bytes v: 0 none, else --auto-below at
//                     (v - 1) mod 1901 - 400 tenths of a degree (-40 to 150 °C)
//               thermal: 1 byte: 0 none, else a die that drives the machine's sensors: ambient
//                     b - 40 °C, idle load b / 4 W, heat capacity 1 + b J/°C, conductance
//                     (1 + b) / 100 W/°C with the fans stopped and (1 + b) / 1000 W/°C more per
//                     1000 RPM, a byte each; then for each key whose name begins with "T" and
//                     that the die can drive ("flt " of 4 bytes, "sp78" of 2), in key order, an
//                     offset byte o: 0x80 not driven, else (signed) o / 10 °C above the die;
//                     then the load: 1 byte n, n mod 8 steps, each b / 2 W from 10 x (2
//                     little-endian bytes) ms on, so that a load can warm the die past the
//                     threshold and a later one let it cool
//               more wakes: 1 byte n, n mod 16 more, each 1 byte d: 500 x d ms after the wake
//                     before it (after the start without one): several wakes tens of seconds
//                     apart reach the end for a system that keeps taking the fans back
//   choice      (last: after the keys, under auto after its read-only byte and only when that
//               leaves the command auto, and under follow after its world, so that a case the
//               encoder wrote before it came reads as none of it): 1 byte c. Bit 0: set-rpm in
//               place of set-percent (for neither auto nor follow), at a speed of 3 little-endian
//               bytes in hundredths of an RPM (0 to 167772.15, written with two decimals). Bit 1:
//               --fan, its list then 1 byte n, 1 + n mod 4 indices in that order, each 1 byte b: b
//               mod 16 below 0xF0 (fans 0 to 15, beyond the ten with key names and the counts that
//               cases give), b itself from there (240 to 255).
//   glitch kinds (after the choice, for any command but a read-only one, so that a case written
//               before them reads as no such key throughout): 1 byte for each key that goes
//               missing in the hand-back, in key order, mod 3: 0 its requests find no such key,
//               1 they are refused, 2 their calls fail. A case that has a kind to write writes
//               its choice byte too, 0 for none.
#pragma once

#include "sim/machine.h"
#include "sim/simulator.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace aeridon::fuzz {

// More keys than any fan table needs (2 + 10 fans x 10 keys would be 102, but a handful of
// fans already reach every rule).
inline constexpr std::size_t maxKeys = 48;

// Temperature sensor names of Apple Silicon and Intel Macs: CPU ("Tp", "Te", the die's maximum
// "TCMz", "TC"), GPU ("Tg", "TG", Intel's GPU PECI "TCGC"), a trend that is no temperature
// ("TC0T") and others, so that follow finds sensors of every group and meets the catalogue's
// exclusions.
inline constexpr std::array<const char*, 16> temperatureSensorNames = {
    "Tp01", "TCMz", "Te05", "Tg05", "Tg0D", "TC0P", "TC1C", "TG0P",
    "TCGC", "TB0T", "TW0P", "TC0T", "Ts0P", "TA0P", "Tp09", "TG0H"};

// How many requests in a row a key with an absence byte is missing for: a sensor, and a key that
// goes missing in the hand-back, where a request is tried 4 times and a lasting absence outlives
// every try.
inline constexpr std::array<std::uint32_t, 8> absenceLengths = {1, 2, 3, 4, 6, 12, 24, 48};
inline constexpr std::array<std::uint32_t, 8> handBackAbsenceLengths = {1, 2, 3, 4, 5, 8, 16, 500};

// Keys that go missing in the hand-back: each key with the requests naming it that find no such
// key, counted from 1 at the first request of the hand-back that names it.
using HandBackAbsences = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;

// What those requests meet instead of the key's answer: no such key, a refusal, or a call that
// fails, as a busy SMC gives them for a while. One for each of a case's hand-back absences, in
// order; absent where the case has none.
enum class GlitchKind : std::uint8_t { absent, refused, failed };
inline constexpr std::size_t glitchKinds = 3;

// A follow run: the curve and options as the command line gives them. Numbers are kept in
// tenths, as the arguments write them, so that the judge and the tool read the same doubles.
struct FollowCase {
    struct Point {
        int celsiusTenths = 0;
        int percentTenths = 0;
    };
    std::vector<Point> points; // 1 to 16, temperatures rising, percentages never falling
    // --target in tenths of a degree, 40.0 to 105.0, in place of the curve (whose points are
    // then left out of the command line).
    std::optional<int> targetTenths;
    std::string sensor = "cpu"; // "cpu", "gpu", "hottest" or a four-character key
    int intervalTenths = 20;    // of a second, 5 to 600
    int hysteresisTenths = 30;  // of a degree, 0 to 200
    // --auto-below, in tenths of a degree: below it the fans belong to the system.
    std::optional<int> autoBelowTenths;
    // When the machine sleeps and wakes, in microseconds into the run, in time order.
    std::vector<std::uint64_t> wakesUs;
    // The load on the die, for a machine with a thermal model.
    std::vector<sim::LoadStep> load;

    // The words after "follow".
    std::vector<std::string> arguments() const;
    std::uint32_t intervalUs() const;
};

// Writes a number of tenths as the command line takes it: "72.5", "-0.5", "40".
std::string tenthsText(int tenths);

// The commands that only read: they list the keys, or diagnose the Mac, and never write.
enum class ReadOnlyCommand { keys, keysJson, doctor };

// The command line of a read-only command, after the program's name.
std::vector<std::string> readOnlyArguments(ReadOnlyCommand command);

struct HostileCase {
    bool automatic = false; // "auto"; else "set-percent" with `percent`, follow, or read-only
    // A command that only reads (then `automatic` is false and `percent` unused).
    std::optional<ReadOnlyCommand> readOnly;
    double percent = 0;
    // "set-rpm" at this speed, in hundredths of an RPM, in place of set-percent.
    std::optional<std::uint32_t> rpmHundredths;
    // "--fan" with these indices, in the order its list gives them; none: every fan.
    std::vector<int> fanList;
    // "follow" with these settings (then `automatic` is false and `percent` unused).
    std::optional<FollowCase> follow;
    // A stop signal the simulated machine sends during set-percent or follow; never under auto,
    // which holds stop signals back until it ends and would then be ended by it (and the fuzzer
    // with it). Never at 0 ms either: the signal would come while the SMC is being opened,
    // before the command catches stop signals. Always there for follow, which has no other
    // sure end.
    std::optional<sim::ScheduledSignal> interruption;
    bool ordinaryUser = false; // the effective user is not root
    std::string machineFile;   // the machine as a machine file would give it
    sim::Machine machine;      // machineFile, parsed
    HandBackAbsences handBackAbsences;
    std::vector<GlitchKind> handBackKinds; // one for each of handBackAbsences

    // set-rpm's speed as its argument writes it: "3000.50".
    std::string rpmText() const;
    // The words "--fan" and its list ("1,0"), or none.
    std::vector<std::string> fanWords() const;
    // The command's words after the program name.
    std::vector<std::string> arguments() const;
};

// What a case chooses beyond its command: set-rpm's speed, and --fan's list.
struct CaseChoice {
    std::optional<std::uint32_t> rpmHundredths;
    std::vector<int> fanList;
};

// `hostile`'s machine with its hand-back absences in place, for a run that repeats the run of
// `hostile.machine` up to the hand-back, in which each key had `requestsBefore` requests naming
// it before the hand-back began.
sim::Machine withHandBackAbsences(const HostileCase& hostile,
                                  const std::map<std::string, std::uint32_t>& requestsBefore);

// The case that `bytes` describe.
HostileCase decodeHostileCase(std::span<const std::uint8_t> bytes);

// The bytes that describe `machine` with the command, run by root; parts the format cannot
// express (sizes above 40, more than maxKeys keys, a model longer than 255 bytes, a signal time
// outside 1-65536 ms or a signal that is not a stop signal) are cut to fit.
std::vector<std::uint8_t>
encodeHostileCase(const sim::Machine& machine, bool automatic, double percent,
                  std::optional<sim::ScheduledSignal> interruption = std::nullopt,
                  const HandBackAbsences& handBackAbsences = {}, const CaseChoice& choice = {},
                  const std::vector<GlitchKind>& handBackKinds = {});

// The bytes that describe `machine` with the read-only `command`, run by root (or, with
// `ordinaryUser`, by an ordinary user); cut to fit as above.
std::vector<std::uint8_t> encodeReadOnlyCase(const sim::Machine& machine, ReadOnlyCommand command,
                                             bool ordinaryUser = false);

// The bytes that describe `machine` with follow and `settings`, stopped by `stop`, run by root;
// cut to fit as above (a signal after 4 x 65536 ms included), the sensor key given by its name.
// A sensor's absent calls, and a key's absences in the hand-back, are kept when they are a run
// that the absence byte can express. The machine's thermal model, the threshold, the load and
// the wakes are kept as near as their bytes can say them (more than 16 wakes, or 7 load steps,
// are cut).
std::vector<std::uint8_t> encodeFollowCase(const sim::Machine& machine, const FollowCase& settings,
                                           sim::ScheduledSignal stop,
                                           const HandBackAbsences& handBackAbsences = {},
                                           const std::vector<int>& fanList = {},
                                           const std::vector<GlitchKind>& handBackKinds = {});

} // namespace aeridon::fuzz
