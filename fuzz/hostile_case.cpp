/*
 * Turns a flat byte string into one command-line run against a simulated machine, and turns such
 * runs back into bytes. decodeHostileCase takes bytes from the front through a Reader, collects
 * the machine as JSON and lets sim::parseMachine build it, while the rest of the case goes into
 * HostileCase, whose arguments() gives the command's words. encodeCase writes the same sections in
 * the same order: flags, percent, signal, follow's settings, model, thermal manager, keys, and
 * then whatever the command adds. Both directions share the constants and tables below, so a
 * change to a section's order, width or condition on one side shifts the bytes after it unless the
 * other side changes too. Input that ends early reads as zeros, which is why the encoder may leave
 * out some zero sections at the end.
 */
#include "hostile_case.h"

#include "oracle.h"
#include "support.h"
#include "support/bytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>

namespace aeridon::fuzz {
namespace {

using nlohmann::json;

// The first byte of a case: bit 0 auto, bit 1 a thermal manager, bit 2 no model, bits 3 to 5 how
// opening goes, bit 6 a stop signal, bit 7 an ordinary user.
constexpr std::uint8_t flagAuto = 1 << 0;
constexpr std::uint8_t flagThermalManager = 1 << 1;
constexpr std::uint8_t flagNoModel = 1 << 2;
constexpr int openShift = 3;
constexpr std::uint8_t openMask = 7;
// The open field holds 0 to 7. Only 5, 6 and 7 change how opening goes; 0 to 4 leave the machine's
// "open" unset, so most flag bytes get past opening.
constexpr std::uint8_t openNoService = 5;
constexpr std::uint8_t openLookupFails = 6;
constexpr std::uint8_t openRefused = 7;
constexpr std::uint8_t flagStopSignal = 1 << 6;
constexpr std::uint8_t flagOrdinaryUser = 1 << 7;
// auto with a stop signal: a pair that meant nothing before follow came.
constexpr std::uint8_t flagsFollow = flagAuto | flagStopSignal;

// A byte modulo 3 picks the signal and the encoder writes its index, so reordering this table
// changes what stored cases mean.
constexpr std::array<int, 3> stopSignals = {SIGINT, SIGTERM, SIGHUP};
// A stop signal's time: 2 bytes of milliseconds from 1 on.
constexpr std::uint64_t usPerMs = 1000;
// Two bytes hold 0 to 65535 and 1 is added, so the last millisecond is 65536.
constexpr std::uint64_t latestSignalMs = 0x10000;
// follow's signal counts in steps of 4 ms: a few minutes, enough for many intervals and for
// taking several fans under the unlock (14 s each at most), and still quick to run.
constexpr std::uint64_t followSignalStepMs = 4;

// follow's settings.
constexpr std::uint8_t sensorSourceMask = 3;
// Values 0 to 2 of the sensor byte's low two bits index this table; the remaining value, 3, equals
// its size and means a key name instead. A fourth group would leave no value for that.
constexpr std::array<const char*, 3> sensorGroups = {"cpu", "gpu", "hottest"};
// Looked at only when the low two bits are 3: set, four characters follow the sensor byte; clear,
// its upper five bits choose among the machine's keys.
constexpr std::uint8_t sensorRawName = 1 << 2;
constexpr int sensorIndexShift = 3;
// Taken when a key is to be chosen but the machine has none, which also avoids a modulo by zero.
const std::string keylessSensor = "TC0P";
// The interval is 5 + 3 * byte tenths, capped at 600: byte 0 gives 0.5 s, byte 198 gives 59.9 s,
// and 199 and up all give 60 s.
constexpr int shortestIntervalTenths = 5;
constexpr int intervalStepTenths = 3;
constexpr int longestIntervalTenths = 600;
constexpr int hysteresisChoices = 201; // 0 to 20 degrees in tenths
constexpr std::size_t curvePointChoices = 16;
// The points byte's top bit gives follow a target instead of its curve: 40 °C and up in half
// degrees, to 105 °C.
constexpr std::uint8_t targetInsteadOfCurve = 0x80;
// The target is 400 + (5 * byte) % 651 tenths. Byte 130 gives 1050, the highest at 105 degrees;
// byte 131 wraps, 655 % 651 = 4, to 40.4 degrees.
constexpr int lowestTargetTenths = 400;
constexpr int targetStepTenths = 5;
constexpr int targetSpanTenths = 651;
// The first curve point lies at -400 + 8 * byte tenths, so from -40 to 164 degrees.
constexpr int firstCelsiusStepTenths = 8;
constexpr int firstCelsiusTenths = -400;
constexpr int celsiusStepTenths = 4;
constexpr int percentStepTenths = 4;
constexpr int fullPercentTenths = 1000;
constexpr int tenthsPerUnit = 10;
constexpr std::uint64_t wakeStepUs = 500'000;
// follow's world after the keys.
constexpr int autoBelowLowestTenths = -400;
// The threshold comes from two bytes in which 0 means none, so the value is stored one higher: 1
// is -40 degrees and 1901 is 150.
constexpr int autoBelowChoices = 1901; // -40 to 150 degrees in tenths
constexpr double ambientOffsetC = 40;
constexpr double idleWattsPerStep = 0.25;
constexpr double conductancePerStep = 0.01;
constexpr double conductancePerKrpmPerStep = 0.001;
// As a signed byte this is -128, so it is kept out of the offsets, which run from -127 to 127
// steps, or -12.7 to 12.7 degrees.
constexpr std::uint8_t notDriven = 0x80;
constexpr double offsetPerStep = 0.1;
constexpr std::size_t loadStepChoices = 8;
constexpr double wattsPerStep = 0.5;
// Load times are two bytes of 10 ms steps, so the last possible time is 655.35 s.
constexpr std::uint64_t loadTimeStepUs = 10'000;
constexpr std::size_t moreWakeChoices = 16;
// The choice after everything else.
constexpr std::uint8_t choiceRpm = 1 << 0;
// A fan byte below 0xF0 keeps only its low four bits, so 0x37 means fan 7; 0xF0 and up stand as
// they are, 240 to 255. Most bytes thus name a small index and a few name a very large one.
constexpr std::uint8_t choiceFans = 1 << 1;
constexpr std::size_t fanListChoices = 4;
constexpr std::uint8_t largeFanIndexFrom = 0xF0;
constexpr std::uint8_t smallFanIndexMask = 0x0F;
constexpr std::uint32_t hundredthsPerRpm = 100;

// The read-only commands after the keys of an auto case, by their byte; 0 is auto itself.
constexpr std::array<ReadOnlyCommand, 3> readOnlyCommands = {
    ReadOnlyCommand::keys, ReadOnlyCommand::keysJson, ReadOnlyCommand::doctor};
// Bytes 1 to 3 select from the table above. Byte 0, and 4 and up, leave the case as auto.
constexpr std::uint8_t firstReadOnlyByte = 1;

// The size of this table doubles as the byte that announces a raw name: 0 to 3 pick an entry, and
// 4 or more takes four characters from the input.
constexpr std::array<const char*, 4> unlockKeys = {"Ftst", "F0Md", "F0md", "FTST"};
constexpr std::uint8_t rawUnlockKey = unlockKeys.size();

// Roles 2 to 11 index this table after roleFirstSuffix is taken off, so its ten entries must end
// just below roleRawName.
constexpr std::array<const char*, 10> fanSuffixes = {"Ac", "ac", "Mn", "mn", "Mx",
                                                     "mx", "md", "Md", "tg", "Tg"};
constexpr std::uint8_t roleFanCount = 0;
constexpr std::uint8_t roleUnlock = 1;
constexpr std::uint8_t roleFirstSuffix = 2;
// Role 15 has no constant of its own and also ends in the raw name branch.
constexpr std::uint8_t roleRawName = 12;
// Four raw bytes would hardly ever spell the force bits of the Intel Macs before the T2.
constexpr std::uint8_t roleForceBits = 13;
// Temperature sensors, so that follow gets past finding its sensors.
constexpr std::uint8_t roleTemperature = 14;

// The type byte is cut to three bits, so these seven entries and rawType fill all eight values; an
// eighth type would leave none for raw ones.
constexpr std::array<const char*, 7> types = {"flt ", "fpe2", "ui8 ", "ui16",
                                              "ioft", "sp78", "xflt"};
constexpr std::uint8_t rawType = types.size();

// A key may claim up to 40 bytes while its value gets at most 32 from the input, so the claimed
// size and the given value can disagree in either direction.
constexpr std::uint32_t maxSize = 40;
constexpr std::size_t maxValueBytes = 32;
// 95 characters from 0x20 on, that is 0x20 to 0x7E.
constexpr int printableFirst = 0x20;
constexpr int printableCount = 95;

// Index 3 repeats "ok" because two bits allow four values and ignoring applies to writes only; a
// read marked ignore by answerBits therefore comes back as ok.
constexpr std::array<const char*, 4> readAnswers = {"ok", "refuse", "fail", "ok"};
constexpr std::array<const char*, 4> writeAnswers = {"ok", "refuse", "fail", "ignore"};
// The policy byte: bits 0 and 1 answer info, 2 and 3 read, 4 and 5 write. Bit 6 adds a byte for
// refused writes and bit 7 one for the absence, in that order.
constexpr std::uint8_t policyRefuseWrites = 1 << 6;
constexpr std::uint8_t policyAbsence = 1 << 7;
// One absence byte carries the first call in its low five bits and an index into a table of eight
// lengths above them: 8 * 32 = 256 values.
constexpr std::uint32_t absenceFirstChoices = 32;
constexpr char temperatureInitial = 'T';

// A forward-only cursor over the input. It holds a view and no copy, so the bytes must outlive it.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Past the end this gives 0 without moving, so each field has a value however short the input
    // is, and every loop over a count read from it still ends.
    std::uint8_t byte() { return next_ < bytes_.size() ? bytes_[next_++] : 0; }
    // Unlike byte(), this stops at the end of the input, so the result can be shorter than asked
    // instead of being filled with zeros.
    std::string text(std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < length && next_ < bytes_.size(); ++i) {
            out += static_cast<char>(byte());
        }
        return out;
    }
    // Moves on by four bytes where there are four and returns four characters in any case. At the
    // end of the input each is a space, since 0x20 + 0 % 95 is 0x20.
    std::string printable() {
        std::string out;
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>(printableFirst + byte() % printableCount);
        }
        return out;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

// The inverse of Reader::printable, always four bytes: 'T' (0x54) is written as 0x34 and reads
// back as 0x20 + 0x34. Shorter text is padded with spaces, longer text is cut, and a character
// outside the printable range moves to the nearer end of it.
void putPrintable(std::vector<std::uint8_t>& out, const std::string& text) {
    for (std::size_t i = 0; i < 4; ++i) {
        const int c = i < text.size() ? static_cast<unsigned char>(text[i]) : printableFirst;
        out.push_back(static_cast<std::uint8_t>(std::clamp(c - printableFirst, 0, 94)));
    }
}

// Returns N when the text is not in the table. That equals rawUnlockKey and rawType, so the result
// can be written directly as the byte that says raw characters follow.
template <std::size_t N>
std::uint8_t indexOf(const std::array<const char*, N>& table, const std::string& text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == table[i]) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return N;
}

// The numbers are positions in readAnswers and writeAnswers, so they must follow the order of
// those tables.
std::uint8_t answerBits(sim::Answer answer) {
    switch (answer) {
    case sim::Answer::ok:
        return 0;
    case sim::Answer::refuse:
        return 1;
    case sim::Answer::fail:
        return 2;
    case sim::Answer::ignore:
        return 3;
    }
    return 0;
}

// The absence byte for calls first .. first + count - 1, when `lengths` can express them.
std::optional<std::uint8_t> absenceByte(const std::vector<std::uint32_t>& calls,
                                        const std::array<std::uint32_t, 8>& lengths) {
    // Calls count from 1, and the low five bits store the call less one, so a first call above 32
    // has no encoding.
    if (calls.empty() || calls[0] < 1 || calls[0] > absenceFirstChoices) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Only an unbroken run can be written: 5, 6, 7 passes, and 5, 7 gives nothing.
        if (calls[i] != calls[0] + i) {
            return std::nullopt;
        }
    }
    const auto length = std::find(lengths.begin(), lengths.end(), calls.size());
    if (length == lengths.end()) {
        return std::nullopt;
    }
    // With first call 5 and a length found at index 2 this is 2 * 32 + 4 = 68; the decoder gets
    // back 1 + 68 % 32 = 5 and 68 / 32 = 2.
    return static_cast<std::uint8_t>((length - lengths.begin()) * absenceFirstChoices +
                                     (calls[0] - 1));
}

// Reads follow's settings, which stand before the machine's keys. The sensor may be one of those
// keys, so its byte and any raw name are handed out for sensorChoice to settle later.
FollowCase readFollow(Reader& in, std::uint8_t& sensorByte, std::string& rawSensor) {
    FollowCase follow;
    sensorByte = in.byte();
    // The four name characters are in the input only in this case; putFollow must write them under
    // the same condition.
    if ((sensorByte & sensorSourceMask) == sensorGroups.size() && (sensorByte & sensorRawName)) {
        rawSensor = in.printable();
    }
    follow.intervalTenths =
        std::min(longestIntervalTenths, shortestIntervalTenths + intervalStepTenths * in.byte());
    follow.hysteresisTenths = in.byte() % hysteresisChoices;
    const std::uint8_t pointsByte = in.byte();
    // The low four bits give 1 to 16 points, so the input always supplies at least one.
    const std::size_t points = 1 + pointsByte % curvePointChoices;
    for (std::size_t i = 0; i < points; ++i) {
        const int t = in.byte();
        const int p = in.byte();
        FollowCase::Point point;
        if (i == 0) {
            point.celsiusTenths = firstCelsiusTenths + firstCelsiusStepTenths * t;
            point.percentTenths = std::min(fullPercentTenths, percentStepTenths * p);
        } else {
            const FollowCase::Point& previous = follow.points.back();
            // The added 1 makes temperatures rise strictly even when the byte is 0, and percents
            // can only grow up to the cap, so the curve is in order for all bytes. After 40.0
            // degrees, byte 10 gives 400 + 1 + 40 = 441, or 44.1.
            point.celsiusTenths = previous.celsiusTenths + 1 + celsiusStepTenths * t;
            point.percentTenths =
                std::min(fullPercentTenths, previous.percentTenths + percentStepTenths * p);
        }
        follow.points.push_back(point);
        // The first point's temperature byte is the target's, in half degrees from 40.
        if (i == 0 && (pointsByte & targetInsteadOfCurve) != 0) {
            // The curve points are still read in full, so a target does not move the bytes after
            // them.
            follow.targetTenths = lowestTargetTenths + (targetStepTenths * t) % targetSpanTenths;
        }
    }
    // Byte 0 means no wake at all, so a first wake cannot lie at time 0. Byte 3 puts it at 1.5 s;
    // readFollowWorld may add later ones.
    if (const std::uint8_t wake = in.byte(); wake != 0) {
        follow.wakesUs.push_back(wake * wakeStepUs);
    }
    return follow;
}

// Whether the die can drive the key: a temperature sensor by its name, in a coding the model
// writes, of the size that coding takes.
bool drivable(const std::string& name, const std::string& type, std::uint32_t size) {
    // Both directions ask this to decide whether a key has an offset byte in follow's world. If
    // their answers differed for one key, all bytes after it would shift.
    return name[0] == temperatureInitial && sim::sensorBytes(type) != 0 &&
           size == sim::sensorBytes(type);
}

// follow's world after the keys: the threshold, the die with its load, and more wakes.
void readFollowWorld(Reader& in, FollowCase& follow, json& machine) {
    // The low byte gets a statement of its own because the operands of | have no fixed order of
    // evaluation.
    const unsigned autoBelowLow = in.byte();
    const unsigned autoBelow = autoBelowLow | unsigned{in.byte()} << 8;
    if (autoBelow != 0) {
        // 0 was ruled out above, so one is taken off: 701 gives -400 + 700 = 300 tenths, 30
        // degrees. Values past 1901 wrap around.
        follow.autoBelowTenths =
            autoBelowLowestTenths + static_cast<int>((autoBelow - 1) % autoBelowChoices);
    }
    if (in.byte() != 0) {
        // Elements of a braced list are evaluated left to right, so these five bytes are read in
        // the written order; moving an entry changes the format. Adding 1 keeps the heat capacity
        // and both conductances above zero, while the idle power may be 0.
        json thermal = {
            {"ambient_c", in.byte() - ambientOffsetC},
            {"idle_w", in.byte() * idleWattsPerStep},
            {"heat_capacity_j_per_c", 1 + in.byte()},
            {"conductance_w_per_c", (1 + in.byte()) * conductancePerStep},
            {"conductance_per_krpm_w_per_c", (1 + in.byte()) * conductancePerKrpmPerStep}};
        json sensors = json::object();
        // Relies on machine["keys"] being filled in already, with repeated names dropped; only
        // keys that pass drivable take a byte.
        for (const json& key : machine["keys"]) {
            const auto name = key["key"].get<std::string>();
            if (!drivable(name, key["type"].get<std::string>(), key["size"].get<std::uint32_t>())) {
                continue;
            }
            // The byte is signed tenths of a degree: 0xF6 is -10 and gives -1.0. notDriven leaves
            // the sensor out of the list, which differs from an offset of 0.
            if (const std::uint8_t offset = in.byte(); offset != notDriven) {
                sensors[name] = static_cast<std::int8_t>(offset) * offsetPerStep;
            }
        }
        thermal["sensors"] = std::move(sensors);
        machine["thermal"] = std::move(thermal);
        const std::size_t steps = in.byte() % loadStepChoices;
        for (std::size_t i = 0; i < steps; ++i) {
            const double watts = in.byte() * wattsPerStep;
            const std::uint64_t atLow = in.byte();
            const std::uint64_t at = atLow | std::uint64_t{in.byte()} << 8;
            follow.load.push_back({watts, at * loadTimeStepUs});
        }
    }
    const std::size_t more = in.byte() % moreWakeChoices;
    for (std::size_t i = 0; i < more; ++i) {
        // Each wake is stored as the gap from the one before, so times never go backwards; a gap
        // of 0 repeats the same time. Without a first wake, counting starts at 0.
        const std::uint64_t after = follow.wakesUs.empty() ? 0 : follow.wakesUs.back();
        follow.wakesUs.push_back(after + in.byte() * wakeStepUs);
    }
}

// The bytes of follow's world; none when they would all be zero, which reads the same, so that
// a case without any of it is written as before it came.
void putFollowWorld(std::vector<std::uint8_t>& out, const sim::Machine& machine,
                    std::size_t keyCount, const FollowCase& follow, bool followedByMore) {
    // Where this section starts, so that it can be cut off again at the end if it is all zeros.
    const std::size_t begin = out.size();
    // Rounds before the cast because dividing by a step such as 0.01 can land just under a whole
    // number, and truncation would then lose a step.
    const auto byte = [](double value) {
        return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
    };
    // One is added so that 0 stays free for no threshold: 30 degrees is 1 + (300 + 400) = 701.
    const unsigned autoBelow =
        follow.autoBelowTenths
            ? 1 + static_cast<unsigned>(std::clamp(*follow.autoBelowTenths - autoBelowLowestTenths,
                                                   0, autoBelowChoices - 1))
            : 0;
    out.push_back(static_cast<std::uint8_t>(autoBelow));
    out.push_back(static_cast<std::uint8_t>(autoBelow >> 8));
    if (!machine.thermal) {
        out.push_back(0);
    } else {
        const sim::ThermalModel& model = *machine.thermal;
        out.push_back(1);
        out.push_back(byte(model.ambientC + ambientOffsetC));
        out.push_back(byte(model.idleW / idleWattsPerStep));
        out.push_back(byte(model.heatCapacityJPerC - 1));
        out.push_back(byte(model.conductanceWPerC / conductancePerStep - 1));
        out.push_back(byte(model.conductancePerKrpmWPerC / conductancePerKrpmPerStep - 1));
        // Stops at the number of keys encodeCase wrote, since the decoder asks for offsets of
        // those keys only.
        for (std::size_t k = 0; k < keyCount; ++k) {
            const sim::SimKey& key = machine.keys[k];
            // Judged by the capped size, because that is the size the decoder sees.
            if (!drivable(key.name, key.type, std::min(key.size, maxSize))) {
                continue;
            }
            const auto offset = model.sensorOffsetsC.find(key.name);
            // Clamping at -127 keeps a very low offset from turning into 0x80, which would read as
            // not driven.
            out.push_back(offset == model.sensorOffsetsC.end()
                              ? notDriven
                              : static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(
                                    std::round(offset->second / offsetPerStep), -127.0, 127.0))));
        }
        const std::size_t steps = std::min(follow.load.size(), loadStepChoices - 1);
        out.push_back(static_cast<std::uint8_t>(steps));
        for (std::size_t i = 0; i < steps; ++i) {
            out.push_back(byte(follow.load[i].watts / wattsPerStep));
            // Rounds down to 10 ms, and anything later than the two bytes can hold becomes 655.35
            // s.
            const auto at = std::min<std::uint64_t>(follow.load[i].atUs / loadTimeStepUs, 0xFFFF);
            out.push_back(static_cast<std::uint8_t>(at));
            out.push_back(static_cast<std::uint8_t>(at >> 8));
        }
    }
    // The first wake is written by putFollow, so only the others count here, at most 15.
    const std::size_t more =
        follow.wakesUs.empty() ? 0 : std::min(follow.wakesUs.size() - 1, moreWakeChoices - 1);
    out.push_back(static_cast<std::uint8_t>(more));
    for (std::size_t i = 1; i <= more; ++i) {
        // Taking the smaller of the two times first makes the gap 0 instead of wrapping the
        // unsigned subtraction when a wake lies before its predecessor. Gaps round down to half
        // seconds and stop at 127.5 s.
        out.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(
            (follow.wakesUs[i] - std::min(follow.wakesUs[i], follow.wakesUs[i - 1])) / wakeStepUs,
            255)));
    }
    // Zeros can be dropped only at the very end of a case. With a choice or kinds after them, the
    // decoder would take those bytes for this section.
    if (!followedByMore && std::all_of(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end(),
                                       [](std::uint8_t b) { return b == 0; })) {
        out.resize(begin);
    }
}

// The choice after everything else: set-rpm's speed, and --fan's list.
void readChoice(Reader& in, HostileCase& result) {
    const std::uint8_t choice = in.byte();
    // In an auto or follow case the bit is ignored and the three speed bytes are not read, so they
    // must not be written there either.
    if ((choice & choiceRpm) != 0 && !result.automatic && !result.follow) {
        std::uint32_t hundredths = 0;
        for (int i = 0; i < 3; ++i) {
            // Lowest byte first, 24 bits in all: 120050 is 1200.50 rpm, and the largest value is
            // 167772.15.
            hundredths |= std::uint32_t{in.byte()} << (8 * i);
        }
        result.rpmHundredths = hundredths;
    }
    if ((choice & choiceFans) != 0) {
        // One to four entries; an index may occur twice, and the order is kept.
        const std::size_t count = 1 + in.byte() % fanListChoices;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = in.byte();
            result.fanList.push_back(b < largeFanIndexFrom ? b & smallFanIndexMask : b);
        }
    }
}

// The bytes of the choice; none when there is none, which reads the same.
void putChoice(std::vector<std::uint8_t>& out, const CaseChoice& choice) {
    if (!choice.rpmHundredths && choice.fanList.empty()) {
        return;
    }
    out.push_back(static_cast<std::uint8_t>((choice.rpmHundredths ? choiceRpm : 0) |
                                            (choice.fanList.empty() ? 0 : choiceFans)));
    if (choice.rpmHundredths) {
        // The speed has three bytes, so a larger value is held at the top instead of losing its
        // high bits.
        const std::uint32_t hundredths = std::min<std::uint32_t>(*choice.rpmHundredths, 0xFFFFFF);
        for (int i = 0; i < 3; ++i) {
            out.push_back(static_cast<std::uint8_t>(hundredths >> (8 * i)));
        }
    }
    if (!choice.fanList.empty()) {
        const std::size_t count = std::min(choice.fanList.size(), fanListChoices);
        out.push_back(static_cast<std::uint8_t>(count - 1));
        for (std::size_t i = 0; i < count; ++i) {
            const int index = std::clamp(choice.fanList[i], 0, 255);
            // An index of 16 to 239 has no byte of its own, so it is written as what the decoder
            // would make of it: 20 becomes 4.
            out.push_back(index < largeFanIndexFrom && index > smallFanIndexMask
                              ? static_cast<std::uint8_t>(index & smallFanIndexMask)
                              : static_cast<std::uint8_t>(index));
        }
    }
}

// The sensor that the sensor byte names, once the machine's keys are known.
std::string sensorChoice(std::uint8_t sensorByte, const std::string& rawSensor,
                         const std::vector<std::string>& names) {
    const std::uint8_t source = sensorByte & sensorSourceMask;
    if (source < sensorGroups.size()) {
        return sensorGroups[source];
    }
    if ((sensorByte & sensorRawName) != 0) {
        return rawSensor;
    }
    // Byte 27 has 3 in its low bits, bit 2 clear and 3 above them; with two names that picks
    // names[3 % 2], the second. Only distinct names are listed.
    return names.empty() ? keylessSensor : names[(sensorByte >> sensorIndexShift) % names.size()];
}

// The inverse of readFollow. A sensor that is not a group is written by its characters, even when
// it is a key of the machine, so its meaning does not depend on the order of the keys.
void putFollow(std::vector<std::uint8_t>& out, const FollowCase& follow) {
    const std::string& sensor = follow.sensor;
    const auto group = std::find(sensorGroups.begin(), sensorGroups.end(), sensor);
    if (group != sensorGroups.end()) {
        out.push_back(static_cast<std::uint8_t>(group - sensorGroups.begin()));
    } else {
        out.push_back(static_cast<std::uint8_t>(sensorGroups.size() | sensorRawName));
        putPrintable(out, sensor);
    }
    const int interval =
        std::clamp(follow.intervalTenths, shortestIntervalTenths, longestIntervalTenths);
    // Rounds up to the next step: 10 tenths gives (10 - 5 + 2) / 3 = 2, which reads back as 11.
    // The longest, 600, gives 199 and reads back as 600 thanks to the cap.
    out.push_back(static_cast<std::uint8_t>(std::min(
        255, (interval - shortestIntervalTenths + intervalStepTenths - 1) / intervalStepTenths)));
    out.push_back(
        static_cast<std::uint8_t>(std::clamp(follow.hysteresisTenths, 0, hysteresisChoices - 1)));
    // The decoder reads at least one point, so an empty curve is written as one default point.
    const std::size_t points = std::clamp<std::size_t>(follow.points.size(), 1, curvePointChoices);
    out.push_back(
        static_cast<std::uint8_t>((points - 1) | (follow.targetTenths ? targetInsteadOfCurve : 0)));
    // The previous point as the decoder will rebuild it, not as it was given.
    int celsius = 0;
    int percent = 0;
    for (std::size_t i = 0; i < points; ++i) {
        const FollowCase::Point point =
            i < follow.points.size() ? follow.points[i] : FollowCase::Point{};
        int t = 0;
        int p = 0;
        if (i == 0 && follow.targetTenths) {
            // The first temperature byte serves the target here, rounded down to half a degree:
            // 500 tenths gives 20. The first point's own temperature is lost.
            t = (*follow.targetTenths - lowestTargetTenths) / targetStepTenths;
            p = point.percentTenths / percentStepTenths;
        } else if (i == 0) {
            t = (point.celsiusTenths - firstCelsiusTenths) / firstCelsiusStepTenths;
            p = point.percentTenths / percentStepTenths;
        } else {
            // Measuring from the rebuilt point keeps rounding from adding up. A first point of
            // 40.3 degrees gives byte 100 and reads as 40.0; a next one of 45.0 gives (450 - 400 -
            // 1) / 4 = 12 and reads as 44.9.
            t = (point.celsiusTenths - celsius - 1) / celsiusStepTenths;
            p = (point.percentTenths - percent) / percentStepTenths;
        }
        t = std::clamp(t, 0, 255);
        p = std::clamp(p, 0, 255);
        out.push_back(static_cast<std::uint8_t>(t));
        out.push_back(static_cast<std::uint8_t>(p));
        if (i == 0) {
            celsius = firstCelsiusTenths + firstCelsiusStepTenths * t;
            percent = std::min(fullPercentTenths, percentStepTenths * p);
        } else {
            celsius += 1 + celsiusStepTenths * t;
            percent = std::min(fullPercentTenths, percent + percentStepTenths * p);
        }
    }
    const bool woken = !follow.wakesUs.empty();
    // Rounds up, so 0.7 s becomes 2 steps, 1 s. A wake at time 0 is raised to 1 step, because byte
    // 0 would say that there is none.
    const std::uint64_t wake = woken ? (follow.wakesUs[0] + wakeStepUs - 1) / wakeStepUs : 0;
    out.push_back(static_cast<std::uint8_t>(std::clamp<std::uint64_t>(wake, woken ? 1 : 0, 255)));
}

} // namespace

std::string tenthsText(int tenths) {
    // The sign is set apart because integer division drops it for small values: -5 / 10 is 0, yet
    // the text must be -0.5. Whole values get no decimal point, so 400 is 40.
    std::string text = tenths < 0 ? "-" : "";
    const int magnitude = tenths < 0 ? -tenths : tenths;
    text += std::to_string(magnitude / tenthsPerUnit);
    if (magnitude % tenthsPerUnit != 0) {
        text += '.';
        text += static_cast<char>('0' + magnitude % tenthsPerUnit);
    }
    return text;
}

std::vector<std::string> readOnlyArguments(ReadOnlyCommand command) {
    switch (command) {
    case ReadOnlyCommand::keys:
        return {"keys"};
    case ReadOnlyCommand::keysJson:
        return {"keys", "--json"};
    case ReadOnlyCommand::doctor:
        return {"doctor"};
    }
    return {"doctor"};
}

// Builds the words after the command's name. Points are joined as temperature:percent, so 40
// degrees at 30 percent and 60 at 100 become 40:30,60:100.
std::vector<std::string> FollowCase::arguments() const {
    std::string curve;
    for (const Point& point : points) {
        if (!curve.empty()) {
            curve += ',';
        }
        curve += tenthsText(point.celsiusTenths);
        curve += ':';
        curve += tenthsText(point.percentTenths);
    }
    std::vector<std::string> words;
    // The target takes the place of the curve; the other options are the same for both.
    if (targetTenths) {
        words = {"--target", tenthsText(*targetTenths)};
    } else {
        words = {curve};
    }
    words.insert(words.end(), {"--sensor", sensor, "--interval", tenthsText(intervalTenths),
                               "--hysteresis", tenthsText(hysteresisTenths)});
    if (autoBelowTenths) {
        words.push_back("--auto-below");
        words.push_back(tenthsText(*autoBelowTenths));
    }
    return words;
}

std::string HostileCase::rpmText() const {
    const std::uint32_t hundredths = rpmHundredths.value_or(0);
    char text[32];
    // Two digits with a leading zero keep the fraction right: 120005 becomes 1200.05, not 1200.5.
    // Integers avoid any rounding.
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / hundredthsPerRpm,
                  hundredths % hundredthsPerRpm);
    return text;
}

std::vector<std::string> HostileCase::fanWords() const {
    // No list means no --fan at all, not the option with an empty value.
    if (fanList.empty()) {
        return {};
    }
    std::string list;
    for (const int index : fanList) {
        list += (list.empty() ? "" : ",") + std::to_string(index);
    }
    return {"--fan", list};
}

// The first that is set wins: a read-only command, follow, auto, a speed, and last the percent. A
// read-only command returns at once and takes no fan list.
std::vector<std::string> HostileCase::arguments() const {
    if (readOnly) {
        return readOnlyArguments(*readOnly);
    }
    std::vector<std::string> words;
    if (follow) {
        words = {"follow"};
        const std::vector<std::string> options = follow->arguments();
        words.insert(words.end(), options.begin(), options.end());
    } else if (automatic) {
        words = {"auto"};
    } else if (rpmHundredths) {
        words = {"set-rpm", rpmText()};
    } else {
        char text[64];
        // 17 significant digits bring any finite double back exactly when parsed. The percent
        // comes from raw bits, so the text can also be a nan or an infinity.
        std::snprintf(text, sizeof text, "%.17g", percent);
        words = {"set-percent", text};
    }
    const std::vector<std::string> fans = fanWords();
    words.insert(words.end(), fans.begin(), fans.end());
    return words;
}

// Tenths of a second to microseconds: 5 gives 500000, and the longest interval, 600, gives
// 60000000, which fits in 32 bits.
std::uint32_t FollowCase::intervalUs() const {
    return static_cast<std::uint32_t>(intervalTenths) * 100'000U;
}

// Reads the sections in the order encodeCase writes them. The machine is gathered as JSON and goes
// through sim::parseMachine, so the case carries both the file's text and the machine parsed from
// that same text.
HostileCase decodeHostileCase(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    HostileCase result;
    json machine = json::object();

    const std::uint8_t flags = in.byte();
    // Both bits are needed for follow; either one alone keeps its own meaning, so auto is set only
    // without the stop signal bit.
    const bool follow = (flags & flagsFollow) == flagsFollow;
    result.automatic = (flags & flagAuto) != 0 && !follow;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits |= std::uint64_t{in.byte()} << (8 * i);
    }
    // The eight bytes are taken as the double's bits, so negative numbers, infinities, nans and
    // denormals all occur.
    result.percent = std::bit_cast<double>(bits);
    if ((flags & flagStopSignal) != 0) {
        const int signal = stopSignals[in.byte() % stopSignals.size()];
        const std::uint64_t ms = 1 + (in.byte() | unsigned{in.byte()} << 8);
        if (!result.automatic) {
            // Follow's steps of 4 ms stretch the same two bytes to 65536 * 4 ms, about 262 s.
            const std::uint64_t step = follow ? followSignalStepMs : 1;
            result.interruption =
                sim::ScheduledSignal{.number = signal, .atUs = ms * step * usPerMs};
        }
    }
    std::uint8_t sensorByte = 0;
    std::string rawSensor;
    if (follow) {
        result.follow = readFollow(in, sensorByte, rawSensor);
    }
    result.ordinaryUser = (flags & flagOrdinaryUser) != 0;
    // The model's bytes are read even when the flag says there is no model, so that flag does not
    // move the bytes after them.
    const std::string model = in.text(in.byte());
    if ((flags & flagNoModel) == 0) {
        machine["model"] = model;
    }
    switch ((flags >> openShift) & openMask) {
    case openNoService:
        machine["open"] = "no_service";
        break;
    case openLookupFails:
        machine["open"] = "lookup_fails";
        break;
    case openRefused:
        machine["open"] = "refused";
        break;
    default:
        break;
    }
    if ((flags & flagThermalManager) != 0) {
        const unsigned settleMs = in.byte() | unsigned{in.byte()} << 8;
        const unsigned systemMode = in.byte();
        const std::uint8_t unlock = in.byte();
        machine["thermal_manager"] = {{"settle_ms", settleMs},
                                      {"system_mode", systemMode},
                                      {"unlock_key", unlock < rawUnlockKey
                                                         ? std::string(unlockKeys[unlock])
                                                         : in.printable()}};
    }
    // With a larger count the keys past maxKeys are not read; the next section starts straight
    // after the last one read.
    const std::size_t keyCount = std::min<std::size_t>(in.byte(), maxKeys);
    json keys = json::array();
    std::vector<std::string> names;
    for (std::size_t k = 0; k < keyCount; ++k) {
        // The low four bits are the role and the upper four a fan number or a sensor. 0x34 is role
        // 4, the third suffix, on fan 3: F3Mn.
        const std::uint8_t nameByte = in.byte();
        const std::uint8_t role = nameByte & 0x0F;
        std::string name;
        if (role == roleFanCount) {
            name = "FNum";
        } else if (role == roleUnlock) {
            name = "Ftst";
        } else if (role < roleRawName) {
            // The modulo keeps the fan number to one digit, so the name stays four characters
            // long.
            name = "F" + std::to_string((nameByte >> 4) % 10) + fanSuffixes[role - roleFirstSuffix];
        } else if (role == roleForceBits) {
            name = oracle::forceBitsKey;
        } else if (role == roleTemperature) {
            // The index runs from 0 to 15, so the table needs an entry for each of these.
            name = temperatureSensorNames[nameByte >> 4];
        } else {
            name = in.printable();
        }
        const std::uint8_t typeByte = in.byte() & 0x07;
        const std::string type = typeByte < rawType ? types[typeByte] : in.printable();
        const std::uint32_t size = in.byte() % (maxSize + 1);
        const std::size_t valueLength = in.byte() % (maxValueBytes + 1);
        std::vector<std::uint8_t> value;
        for (std::size_t i = 0; i < valueLength; ++i) {
            value.push_back(in.byte());
        }
        const std::uint8_t policy = in.byte();
        json key = {{"key", name},
                    {"type", type},
                    {"size", size},
                    {"value", test::hexBytes(value)},
                    {"info", readAnswers[policy & 3]},
                    {"read", readAnswers[(policy >> 2) & 3]},
                    {"write", writeAnswers[(policy >> 4) & 3]}};
        if ((policy & policyRefuseWrites) != 0) {
            key["refuse_writes"] = in.byte();
        }
        std::vector<std::uint32_t> absentCalls;
        if ((policy & policyAbsence) != 0) {
            const std::uint8_t absence = in.byte();
            const std::uint32_t first = 1 + absence % absenceFirstChoices;
            const bool sensor = name[0] == temperatureInitial;
            // The initial T decides which table gives the length; encodeCase must split the keys
            // the same way or the byte would mean another run.
            const std::uint32_t length =
                (sensor ? absenceLengths : handBackAbsenceLengths)[absence / absenceFirstChoices];
            for (std::uint32_t i = 0; i < length; ++i) {
                absentCalls.push_back(first + i);
            }
            // A sensor's absence goes into the machine file itself. Any other key's waits in
            // handBackAbsences, because its call numbers are counted later, by
            // withHandBackAbsences.
            if (sensor) {
                key["absent_calls"] = std::move(absentCalls);
                // A moved-from vector has no promised contents, and the test below takes a
                // non-empty one for a hand-back absence.
                absentCalls.clear();
            }
        }
        // The first key of a name wins. A repeated one has already used up its bytes, so dropping
        // it, with its absence, leaves the reading position right.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
            keys.push_back(std::move(key));
            if (!absentCalls.empty()) {
                result.handBackAbsences.emplace_back(name, std::move(absentCalls));
            }
        }
    }
    machine["keys"] = std::move(keys);
    if (result.follow) {
        // Only now are the key names known. readFollowWorld also needs them in the machine, so
        // both must come after the keys.
        result.follow->sensor = sensorChoice(sensorByte, rawSensor, names);
        readFollowWorld(in, *result.follow, machine);
    }
    if (result.automatic) {
        const std::uint8_t command = in.byte();
        // A read-only command clears automatic, so at most one of the two is set.
        if (command >= firstReadOnlyByte && command < firstReadOnlyByte + readOnlyCommands.size()) {
            result.readOnly = readOnlyCommands[command - firstReadOnlyByte];
            result.automatic = false;
        }
    }
    // A read-only case ends with its command byte: no choice and no kinds are read after it.
    if (!result.readOnly) {
        readChoice(in, result);
        // One kind for each hand-back absence, in the order the keys were kept; encodeCase walks
        // the machine's keys to write them in that order.
        for (std::size_t i = 0; i < result.handBackAbsences.size(); ++i) {
            result.handBackKinds.push_back(static_cast<GlitchKind>(in.byte() % glitchKinds));
        }
    }

    // The model can be any bytes, and by default dump throws on text that is not UTF-8; replace
    // puts a substitute character there instead.
    result.machineFile = machine.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string error;
    auto parsed = sim::parseMachine(result.machineFile, error);
    if (!parsed) {
        violation("the hostile machine does not parse: " + error + "\n" + result.machineFile);
    }
    result.machine = std::move(*parsed);
    return result;
}

// Returns a copy of the machine with the hand-back's glitches added, leaving the case untouched. A
// run in the case counts from the hand-back's start, so each call is moved up by that key's number
// in requestsBefore: calls 1 and 2 after 40 requests become 41 and 42.
sim::Machine withHandBackAbsences(const HostileCase& hostile,
                                  const std::map<std::string, std::uint32_t>& requestsBefore) {
    sim::Machine machine = hostile.machine;
    for (std::size_t i = 0; i < hostile.handBackAbsences.size(); ++i) {
        const auto& [name, calls] = hostile.handBackAbsences[i];
        // The pointer is used unchecked, so each name must be a key of the machine. The decoder
        // ensures this by recording a name only along with its key.
        sim::SimKey* key = machine.findKey(name);
        // A list of kinds shorter than the absences counts as absent for the rest.
        const GlitchKind kind =
            i < hostile.handBackKinds.size() ? hostile.handBackKinds[i] : GlitchKind::absent;
        std::vector<std::uint32_t>& glitched = kind == GlitchKind::refused  ? key->refusedCalls
                                               : kind == GlitchKind::failed ? key->failedCalls
                                                                            : key->absentCalls;
        const auto before = requestsBefore.find(name);
        // A key without an entry has no requests so far, and its calls keep their numbers.
        const std::uint32_t shift = before != requestsBefore.end() ? before->second : 0;
        for (const std::uint32_t call : calls) {
            glitched.push_back(shift + call);
        }
    }
    return machine;
}

namespace {

// The bytes of a case: `automatic`, `follow` and `readOnly` never two of them. A read-only case
// is written as auto with its command byte after the keys.
std::vector<std::uint8_t>
encodeCase(const sim::Machine& machine, bool automatic, double percent,
           std::optional<sim::ScheduledSignal> interruption,
           const std::optional<FollowCase>& follow, const HandBackAbsences& handBackAbsences,
           const CaseChoice& choice, std::optional<ReadOnlyCommand> readOnly = std::nullopt,
           bool ordinaryUser = false, const std::vector<GlitchKind>& handBackKinds = {}) {
    std::vector<std::uint8_t> out;
    std::uint8_t flags = automatic || readOnly ? flagAuto : 0;
    flags |= ordinaryUser ? flagOrdinaryUser : 0;
    flags |= interruption ? flagStopSignal : 0;
    // Sets the stop signal bit too, and the decoder then reads three signal bytes, so follow must
    // come with an interruption.
    flags |= follow ? flagsFollow : 0;
    flags |= machine.thermalManager ? flagThermalManager : 0;
    flags |= machine.model ? 0 : flagNoModel;
    switch (machine.open) {
    case sim::OpenBehaviour::ok:
        break;
    case sim::OpenBehaviour::noService:
        flags |= openNoService << openShift;
        break;
    case sim::OpenBehaviour::lookupFails:
        flags |= openLookupFails << openShift;
        break;
    case sim::OpenBehaviour::refused:
        flags |= openRefused << openShift;
        break;
    }
    out.push_back(flags);
    const auto bits = std::bit_cast<std::uint64_t>(percent);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    if (interruption) {
        const auto signal = std::find(stopSignals.begin(), stopSignals.end(), interruption->number);
        // A signal outside the table is written as index 0, SIGINT.
        out.push_back(static_cast<std::uint8_t>(
            signal == stopSignals.end() ? 0 : signal - stopSignals.begin()));
        const std::uint64_t stepUs = (follow ? followSignalStepMs : 1) * usPerMs;
        // Rounds down to whole steps, at least one, and stores one less because the decoder adds
        // it back. In a follow case 10 ms is 2 steps, stored as 1 and read back as 8 ms.
        const std::uint64_t steps =
            std::clamp<std::uint64_t>(interruption->atUs / stepUs, 1, latestSignalMs) - 1;
        out.push_back(static_cast<std::uint8_t>(steps));
        out.push_back(static_cast<std::uint8_t>(steps >> 8));
    }
    if (follow) {
        putFollow(out, *follow);
    }
    // The length has one byte, so longer models are cut to 255. A missing model is written as
    // length 0, since the decoder reads a length either way.
    const std::string model = machine.model.value_or("").substr(0, 255);
    out.push_back(static_cast<std::uint8_t>(model.size()));
    out.insert(out.end(), model.begin(), model.end());
    if (machine.thermalManager) {
        const sim::ThermalManager& manager = *machine.thermalManager;
        const auto settleMs = std::min<std::uint32_t>(manager.settleMs, 0xFFFF);
        out.push_back(static_cast<std::uint8_t>(settleMs));
        out.push_back(static_cast<std::uint8_t>(settleMs >> 8));
        out.push_back(manager.systemMode);
        const std::uint8_t unlock = indexOf(unlockKeys, manager.unlockKey);
        out.push_back(unlock);
        if (unlock == rawUnlockKey) {
            putPrintable(out, manager.unlockKey);
        }
    }
    const std::size_t keyCount = std::min(machine.keys.size(), maxKeys);
    out.push_back(static_cast<std::uint8_t>(keyCount));
    for (std::size_t k = 0; k < keyCount; ++k) {
        const sim::SimKey& key = machine.keys[k];
        // Names are written by their characters, whatever role could also produce them, so one
        // form covers all keys.
        out.push_back(roleRawName);
        putPrintable(out, key.name);
        const std::uint8_t type = indexOf(types, key.type);
        out.push_back(type);
        if (type == rawType) {
            putPrintable(out, key.type);
        }
        out.push_back(static_cast<std::uint8_t>(std::min(key.size, maxSize)));
        std::size_t length = maxValueBytes;
        // Drops trailing zeros to shorten the case. The search starts at the 32nd byte, so
        // key.value must hold at least that many.
        while (length > 0 && key.value[length - 1] == 0) {
            --length;
        }
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), key.value.begin(), key.value.begin() + length);
        std::uint8_t policy =
            answerBits(key.info) | answerBits(key.read) << 2 | answerBits(key.write) << 4;
        if (key.refuseWrites > 0) {
            policy |= policyRefuseWrites;
        }
        std::optional<std::uint8_t> absence;
        // The same split as in the decoder: sensors carry their absent calls in the machine, other
        // keys in the separate hand-back list.
        if (key.name[0] == temperatureInitial) {
            absence = absenceByte(key.absentCalls, absenceLengths);
        } else {
            const auto inHandBack =
                std::find_if(handBackAbsences.begin(), handBackAbsences.end(),
                             [&key](const auto& absent) { return absent.first == key.name; });
            if (inHandBack != handBackAbsences.end()) {
                absence = absenceByte(inHandBack->second, handBackAbsenceLengths);
            }
        }
        // Calls that do not form a run the byte can express are left out: neither the bit nor the
        // byte is written.
        if (absence) {
            policy |= policyAbsence;
        }
        out.push_back(policy);
        if (key.refuseWrites > 0) {
            out.push_back(
                static_cast<std::uint8_t>(std::min<std::uint32_t>(key.refuseWrites, 255)));
        }
        if (absence) {
            out.push_back(*absence);
        }
    }
    const bool chosen = choice.rpmHundredths || !choice.fanList.empty();
    // Kinds that are all absent are not written, so a case without other glitches stays as short
    // as before.
    const bool kinds = std::any_of(handBackKinds.begin(), handBackKinds.end(),
                                   [](GlitchKind kind) { return kind != GlitchKind::absent; });
    // Anything written later forces follow's world to be written in full, even when it is all
    // zeros.
    if (follow) {
        putFollowWorld(out, machine, keyCount, *follow, chosen || kinds);
    }
    if (readOnly) {
        const auto command = std::find(readOnlyCommands.begin(), readOnlyCommands.end(), *readOnly);
        out.push_back(
            static_cast<std::uint8_t>(firstReadOnlyByte + (command - readOnlyCommands.begin())));
        // The decoder reads nothing after the command byte, so a choice or kinds would be lost
        // here.
        return out;
    }
    if (automatic && (chosen || kinds)) {
        out.push_back(0); // auto itself, before its choice
    }
    putChoice(out, choice);
    if (kinds) {
        if (!chosen) {
            out.push_back(0); // no choice, before the kinds
        }
        // One for each key that goes missing in the hand-back, in key order as they were written.
        for (const sim::SimKey& key : machine.keys) {
            // handBackKinds runs parallel to handBackAbsences, so the index found through the
            // key's name also picks its kind.
            for (std::size_t i = 0; i < handBackAbsences.size(); ++i) {
                if (handBackAbsences[i].first == key.name && key.name[0] != temperatureInitial) {
                    out.push_back(static_cast<std::uint8_t>(
                        i < handBackKinds.size() ? handBackKinds[i] : GlitchKind::absent));
                }
            }
        }
    }
    return out;
}

} // namespace

// For auto the speed and the stop signal are dropped: the decoder reads no speed there, and auto
// with the signal bit would turn into follow.
std::vector<std::uint8_t> encodeHostileCase(const sim::Machine& machine, bool automatic,
                                            double percent,
                                            std::optional<sim::ScheduledSignal> interruption,
                                            const HandBackAbsences& handBackAbsences,
                                            const CaseChoice& choice,
                                            const std::vector<GlitchKind>& handBackKinds) {
    CaseChoice kept = choice;
    if (automatic) {
        kept.rpmHundredths.reset();
    }
    return encodeCase(machine, automatic, percent, automatic ? std::nullopt : interruption,
                      std::nullopt, handBackAbsences, kept, std::nullopt, false, handBackKinds);
}

// The one encoder that passes the ordinary user on. The percent is written as 0, since a read-only
// command's words do not use it.
std::vector<std::uint8_t> encodeReadOnlyCase(const sim::Machine& machine, ReadOnlyCommand command,
                                             bool ordinaryUser) {
    return encodeCase(machine, false, 0, std::nullopt, std::nullopt, {}, {}, command, ordinaryUser);
}

// The stop signal is required here, not optional, because every follow case has signal bytes. No
// speed is passed, as the decoder would not read one.
std::vector<std::uint8_t> encodeFollowCase(const sim::Machine& machine, const FollowCase& settings,
                                           sim::ScheduledSignal stop,
                                           const HandBackAbsences& handBackAbsences,
                                           const std::vector<int>& fanList,
                                           const std::vector<GlitchKind>& handBackKinds) {
    return encodeCase(machine, false, 0, stop, settings, handBackAbsences,
                      CaseChoice{std::nullopt, fanList}, std::nullopt, false, handBackKinds);
}

} // namespace aeridon::fuzz
