// A hostile SMC: the input builds a whole simulated Mac (see hostile_case.h) and names the
// command, which runs in process on the virtual clock, perhaps with a stop signal in the middle
// of set-percent. Afterwards the simulator's trace is judged, byte by byte, against what the tool
// may do whatever the SMC answers: write only fan mode and target keys, Ftst and the force bits
// "FS! ", with the size the key reported; give a target only to a fan whose manual mode was read
// back (through its mode key, or through its force bit when it has no mode key), and only a
// speed inside the fan's range; set or clear only the fan's own bit and keep every other one;
// return a fan it took into manual mode without a target to automatic; hand fans back with zero
// bytes only, and keep the target of a fan that stays in manual mode; stop at once when
// signalled and hand every fan back; pause and ask no more than the retry rules allow; print
// the lines the answers call for, in their order. follow is judged the same way while it takes
// the fans, then interval by interval against the level that the judge works out itself from
// the readings in the trace, the curve and the hysteresis, down to how it ends, its status and
// its last line. Then the machine's final state: no fan is left in manual mode that the run put
// or left there without giving it its target.

#include "cli/dispatch.h"
#include "hostile_case.h"
#include "oracle.h"
#include "platform/standin/device.h"
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::fuzz {
namespace {

// Judges a condition; the message is built only when the condition fails, since the judge runs
// on every byte of every exchange.
#define REQUIRE(holds, what)                                                                       \
    do {                                                                                           \
        if (!(holds)) {                                                                            \
            fail(what);                                                                            \
        }                                                                                          \
    } while (false)

// Fans whose key names have four characters: the tool cannot even ask about fan 10 and up.
constexpr int namedFans = 10;

// Bounds on the exchanges (parameter-block calls), derived from the rules. A keyInfo is one
// exchange, readKey and writeKey two (key information, then the request), writeUInt8 three.
//
// set-percent, once: readKey FNum = 2. Per fan, in the worst case:
//   actual-speed type: keyInfo Ac, ac = 2; minimum and maximum names: keyInfo Mn, mn, Mx, mx
//   = 4; readKey of both = 4; fanModeKey = 2                                        -> 12
//   direct: 20 attempts x (writeUInt8 + readKey = 5) = 100
//   unlock: keyInfo Ftst 1 + writeUInt8 3 + fanModeKey 2 + 50 polls x readKey 2 = 100
//           + 25 attempts x 5 + 15 fallback attempts x 5                            -> 306
//   target: fanTargetKey 2 + keyInfo 1 + writeKey 2                                 -> 5
//   back to automatic: writeUInt8                                                   -> 3
//   a fan without a mode key, whatever the strategy: keyInfo FS! 1, then 20 attempts x (readKey,
//   writeKey, readKey = 6), and back to automatic readKey 2 + writeKey 2 instead of 3
// So 12 + 100 + 5 + 3 = 120 per fan under direct, 12 + 306 + 5 + 3 = 326 under the unlock, and
// 12 + 1 + 120 + 5 + 4 = 142 through the force bits.
// The hand-back (auto, or set-percent once stopped), once: readKey FNum 2, and under the unlock
// keyInfo Ftst 1 + writeUInt8 3 = 4. Per fan: fanModeKey 2 + keyInfo 1 + writeKey 2 for the
// mode key, readKey 2 of a mode key that refused, and fanTargetKey 2 + keyInfo 1 + writeKey 2
// for the target -> 12. For the first fan without a mode key, once: keyInfo FS! 1, its clearing
// keyInfo 1 + writeKey 2, and readKey 2 when that was refused -> 6.
constexpr std::size_t countExchanges = 2;
constexpr std::size_t directExchangesPerFan = 120;
constexpr std::size_t unlockExchangesPerFan = 326;
constexpr std::size_t forcedExchangesPerFan = 142;
constexpr std::size_t releaseExchangesPerFan = 12;
constexpr std::size_t releaseLockExchanges = 4;
constexpr std::size_t releaseForceExchanges = 6;

// Pauses per fan: 20 x 100 ms under direct and through the force bits; 50 x 200 ms of polling
// and 40 x 100 ms of attempts under the unlock. The two pause lengths are the only ones there
// are.
constexpr std::uint64_t directPausePerFanUs = 2'000'000;
constexpr std::uint64_t forcedPausePerFanUs = 2'000'000;
constexpr std::uint64_t unlockPausePerFanUs = 14'000'000;
constexpr std::uint32_t retryPauseUs = 100'000;
constexpr std::uint32_t pollPauseUs = 200'000;
// Attempts to set a fan's force bit; a pause follows each failed one.
constexpr int forceAttempts = 20;

const std::string forceBitsKey(oracle::forceBitsKey);

// Where the fields lie in a parameter block (little-endian).
constexpr std::size_t blockSize = 80;
constexpr std::size_t keyOffset = 0;
constexpr std::size_t dataSizeOffset = 28;
constexpr std::size_t resultOffset = 40;
constexpr std::size_t commandOffset = 42;
constexpr std::size_t valueOffset = 48;
constexpr std::size_t valueBytes = 32;
constexpr std::uint8_t commandRead = 5;
constexpr std::uint8_t commandWrite = 6;
constexpr std::uint8_t commandKeyAtIndex = 8;
constexpr std::uint8_t commandKeyInfo = 9;
constexpr std::size_t dataTypeOffset = 32;
constexpr std::size_t indexOffset = 44;

constexpr std::uint32_t exchangeSelector = 2;
constexpr std::int64_t fpe2Largest = 16383;

// A mode key's byte 0: the fan under manual control, or under the SMC's own.
constexpr std::uint8_t manualMode = 1;
constexpr std::uint8_t automaticMode = 0;

// The statuses of a command: it did something, it did nothing, a signal stopped it (this plus
// the signal's number).
constexpr int statusDone = 0;
constexpr int statusFailed = 1;
constexpr int signalledStatusBase = 128;
// Effective users of the runs: root, or an ordinary account.
constexpr std::uint32_t rootUser = 0;
constexpr std::uint32_t ordinaryUser = 501;

const std::string interruptedLine = "aeridon: interrupted, fans returned to automatic control";
const std::string needsRootLine = "aeridon: changing fan settings needs root: run it with sudo";

// How follow ends, each with its closing line.
const std::string followStoppedLine = "aeridon: follow stopped, fans returned to automatic control";
const std::string noFanLine =
    "aeridon: no fan could be taken into manual mode, fans returned to automatic control";
std::string noSensorLine(const std::string& sensor) {
    std::string line = "aeridon: no ";
    line += sensor;
    line += " temperature sensor";
    return line;
}
std::string lostSensorLine(const std::string& sensor) {
    std::string line = "aeridon: lost the temperature sensor ";
    line += sensor;
    line += ", fans returned to automatic control";
    return line;
}
constexpr std::string_view lostFanPrefix = "aeridon: could not take fan ";
std::string lostFanLine(int fan) {
    std::string line(lostFanPrefix);
    line += std::to_string(fan);
    line += " back into manual mode, fans returned to automatic control";
    return line;
}
std::string takenBackLine(int fan) {
    std::string line = "follow: fan ";
    line += std::to_string(fan);
    line += " taken back into manual mode";
    return line;
}
constexpr std::string_view announcementPrefix = "follow: ";
// Readings in a row that may fail before follow gives up its sensor.
constexpr int lostAfterFailedReadings = 3;
// The first 2 bytes of "#KEY" and the like are read as a big-endian count of 4 bytes.
const std::string keyCountKey = "#KEY";
constexpr std::uint32_t keyCountBytes = 4;
constexpr char temperatureInitial = 'T';

std::string returnedLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " returned to automatic";
}
std::string stillManualLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " is still in manual mode";
}
std::string forcedLine(int fan, int attempt) {
    return "SMC: manual fan " + std::to_string(fan) + " via FS! ok (attempt " +
           std::to_string(attempt) + ")";
}
const std::string forceFailedLine = "SMC: failed to enter manual mode via FS!";
std::string noModeKeyLine(int fan) {
    return "SMC: no mode key for fan " + std::to_string(fan);
}
std::string noTargetKeyLine(int fan) {
    return "SMC: no target key for fan " + std::to_string(fan);
}
std::string targetFailedLine(const std::string& key, std::int64_t rpm) {
    return "SMC: write " + key + "=" + std::to_string(rpm) + " failed";
}
std::string invalidRangeLine(int fan) {
    return "SMC: invalid RPM range fan " + std::to_string(fan);
}
// The fan that a line "SMC: fan <n> is still in manual mode" is about.
std::optional<int> stillManualFan(std::string_view line) {
    constexpr std::string_view prefix = "SMC: fan ";
    constexpr std::string_view suffix = " is still in manual mode";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view number =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (number.empty() || number.size() > 3 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(std::string(number));
}

std::uint32_t le32(const std::vector<std::uint8_t>& block, std::size_t offset) {
    return std::uint32_t{block[offset]} | std::uint32_t{block[offset + 1]} << 8 |
           std::uint32_t{block[offset + 2]} << 16 | std::uint32_t{block[offset + 3]} << 24;
}

struct Request {
    std::string key;
    std::uint8_t command = 0;
    std::uint32_t dataSize = 0;
    std::array<std::uint8_t, valueBytes> value{};
    bool accepted = false;    // the call returned 0 and the reply's result is 0
    std::uint8_t replied = 0; // byte 0 of the reply's value
    // The reply's first two bytes as a mask of force bits, and what the request writes as one.
    std::uint16_t repliedMask = 0;
    std::uint16_t writtenMask = 0;
    // The reply's value area, the size and type of a key-information reply, the key that a
    // key-by-index reply names, and the index such a request asks for.
    std::array<std::uint8_t, valueBytes> reply{};
    std::uint32_t repliedSize = 0;
    std::string repliedType;
    std::string repliedKey;
    std::uint32_t index = 0;
};

// The value area of a one-byte write of `mode` (zeros beyond byte 0).
std::array<std::uint8_t, valueBytes> modeValue(std::uint8_t mode) {
    std::array<std::uint8_t, valueBytes> value{};
    value[0] = mode;
    return value;
}

// The value area of a write of the force bits `mask`: two bytes, big-endian, then zeros.
std::array<std::uint8_t, valueBytes> maskValue(std::uint16_t mask) {
    std::array<std::uint8_t, valueBytes> value{};
    value[0] = static_cast<std::uint8_t>(mask >> 8);
    value[1] = static_cast<std::uint8_t>(mask);
    return value;
}

std::uint16_t withBit(std::uint16_t mask, int fan) {
    return static_cast<std::uint16_t>(mask | 1U << fan);
}
std::uint16_t withoutBit(std::uint16_t mask, int fan) {
    return static_cast<std::uint16_t>(mask & ~(1U << fan));
}

// The simulated SMC's own view of a fan's mode (sim/simulated_smc.h), written again here so
// that the final state is judged by the rule and not by the simulator's code: a fan with a mode
// key is in manual mode when byte 0 of that key is 1 and no thermal manager holds the fans; a fan
// without one, when its bit is set in the force bits "FS! " (which hold two bytes at least),
// whoever holds the fans. The mode key is the first of "md" and "Md" that the machine has at that
// moment, and the force bits count only while the machine has them (a key shown only while locked
// or only while unlocked counts only then), whatever their answer policies: they shape the
// answers to the tool, not the firmware's own view.
bool unlockedIn(const sim::Machine& machine) {
    const sim::SimKey* unlock =
        machine.thermalManager ? machine.findKey(machine.thermalManager->unlockKey) : nullptr;
    return unlock != nullptr && unlock->size > 0 && unlock->value[0] != 0;
}

bool presentIn(const sim::Machine& machine, const sim::SimKey& key) {
    switch (key.present) {
    case sim::Presence::always:
        return true;
    case sim::Presence::locked:
        return !unlockedIn(machine);
    case sim::Presence::unlocked:
        return unlockedIn(machine);
    }
    return true;
}

const sim::SimKey* modeKeyIn(const sim::Machine& machine, int fan) {
    for (const char* suffix : {"md", "Md"}) {
        const sim::SimKey* mode = machine.findKey(oracle::fanKey(fan, suffix));
        if (mode != nullptr && presentIn(machine, *mode)) {
            return mode;
        }
    }
    return nullptr;
}

// The force bits' mask while the machine has them with two bytes at least.
std::optional<std::uint16_t> forceMaskIn(const sim::Machine& machine) {
    const sim::SimKey* bits = machine.findKey(forceBitsKey);
    if (bits == nullptr || !presentIn(machine, *bits) || bits->size < 2) {
        return std::nullopt;
    }
    return oracle::forceMask(bits->value);
}

// `held`: a thermal manager holds the fans, which rules out manual mode through a mode key.
bool manualIn(const sim::Machine& machine, int fan, bool held) {
    if (const sim::SimKey* mode = modeKeyIn(machine, fan)) {
        return !held && mode->size > 0 && mode->value[0] == manualMode;
    }
    const auto mask = forceMaskIn(machine);
    return mask && oracle::isForced(*mask, fan);
}

// What the run did to one fan, for the judgement of the final state.
struct FanHistory {
    // set-percent (before any hand-back) had a write to the fan's target key accepted.
    bool targetSet = false;
    // Byte 0 of the last write to one of the fan's mode keys that the SMC accepted.
    std::optional<std::uint8_t> lastModeWrite;
    // The fan's bit in the last write of the force bits that the SMC accepted and that turned
    // the bit over (a write that keeps the bit as it was keeps it for another fan's sake).
    std::optional<bool> lastForceWrite;
};

// Where one fan's turn in set-percent stands. Each step names what must come next, so that the
// turn is judged exchange by exchange and line by line.
struct Turn {
    // The first look for the fan's mode key: "md", then "Md", and without either the force bits
    // "FS! " next.
    enum class Lookup { pending, secondVariant, noModeKey, over };
    // The entry through the fan's force bit, attempt by attempt: keyInfo and read of the mask,
    // keyInfo and write of it with the fan's bit set, keyInfo and read-back; a pause after each
    // failed attempt. Then, once entered, perhaps the way back: keyInfo and read of the mask,
    // keyInfo and write of it with the bit cleared.
    enum class Force {
        unused,
        info,
        read,
        writeInfo,
        write,
        readBackInfo,
        readBack,
        pause,
        entered,
        returnRead,
        returnWriteInfo,
        returnWrite,
        over
    };
    // The target step: the target key "tg", else "Tg"; its size; then writeKey's keyInfo and write.
    enum class Target { pending, secondVariant, ownInfo, writeInfo, write, over };

    Lookup lookup = Lookup::pending;
    Force force = Force::unused;
    int attempt = 1;
    std::uint16_t mask = 0; // what the attempt, or the way back, read of the force bits
    bool forceConfirmed = false;
    Target target = Target::pending;
    std::string targetKey;
    std::string tookManual; // the mode key that last accepted a write of 1, or the force bits
    int targetWrites = 0;
    bool targetAccepted = false;
    bool handedBack = false; // its mode key was written with 0, or its bit given back
    bool rangeLine = false;  // its range was reported unusable
    bool forcedFan = false;  // the force bits answered for it: its turn goes through them

    bool attempting() const { return force >= Force::info && force <= Force::pause; }
};

class Judge {
  public:
    Judge(const HostileCase& hostile, int status, const std::string& err, const std::string& out)
        : case_(hostile), status_(status), err_(err), out_(out),
          unlock_(oracle::needsUnlock(hostile.machine.model)), takePercent_(hostile.percent) {}

    void check(sim::Simulator& simulator);

    static std::string percentText(double percent) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", percent);
        return text;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        std::string command =
            case_.automatic ? "auto" : "set-percent " + percentText(case_.percent);
        if (case_.follow) {
            command = "follow";
            for (const std::string& word : case_.follow->arguments()) {
                command += " ";
                command += word;
            }
        }
        if (case_.interruption) {
            command += ", signal " + std::to_string(case_.interruption->number) + " at " +
                       std::to_string(case_.interruption->atUs) + " us";
        }
        if (case_.follow && case_.follow->wakeUs) {
            command += ", wake at " + std::to_string(*case_.follow->wakeUs) + " us";
        }
        if (case_.ordinaryUser) {
            command += ", as an ordinary user";
        }
        violation(what + "\nmachine: " + case_.machineFile + "\ncommand: " + command + "\nstatus " +
                  std::to_string(status_) + ", standard error:\n" + err_);
    }

    const sim::SimKey* key(const std::string& name) const { return case_.machine.findKey(name); }
    // Whether the SMC answers key information for `name`: the rules of sim/machine.h.
    bool known(const std::string& name) const {
        const sim::SimKey* k = key(name);
        return k != nullptr && k->info == sim::Answer::ok;
    }
    // The value a read of `name` gives, if it can be read; these keys are never written.
    std::optional<std::vector<std::uint8_t>> readable(const std::string& name) const {
        const sim::SimKey* k = key(name);
        if (!known(name) || k->size == 0 || k->size > valueBytes || k->read != sim::Answer::ok) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(k->value.begin(), k->value.begin() + k->size);
    }
    // The first of the fan's two key variants that the SMC answers key information for.
    std::optional<std::string> firstKnown(int fan, const char* first, const char* second) const {
        for (const char* suffix : {first, second}) {
            const std::string name = oracle::fanKey(fan, suffix);
            if (known(name)) {
                return name;
            }
        }
        return std::nullopt;
    }
    // Whether the tool's writeKey sends a write to `name`: only to a key with a size.
    bool writable(const std::optional<std::string>& name) const {
        return name && key(*name)->size > 0;
    }
    // The reported size of the force bits, 0 without them.
    std::uint32_t forceBitsSize() const {
        const sim::SimKey* bits = key(forceBitsKey);
        return bits != nullptr ? bits->size : 0;
    }
    // The mask that a read of the force bits gave the tool: the read was answered, and the value
    // it took (the reported size, up to 32 bytes) holds two bytes.
    std::optional<std::uint16_t> maskRead(const Request& read) const {
        const std::uint32_t size = forceBitsSize();
        if (!read.accepted || size < 2 || size > valueBytes) {
            return std::nullopt;
        }
        return read.repliedMask;
    }

    struct Fan {
        bool valid = false;
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
        std::int64_t target = 0;
    };
    Fan plan(int fan) const;
    int fanCount() const;

    Request parse(const sim::TraceEvent& event) const;
    void checkWellFormed(const Request& request, const sim::TraceEvent& event) const;
    void checkTargetValue(const Request& request, const Fan& fan) const;
    void recordHistory(const std::vector<sim::TraceEvent>& trace, std::size_t setPercentEnd);
    std::optional<std::size_t> checkSignal(const std::vector<sim::TraceEvent>& trace) const;
    void checkLastLines(const std::vector<sim::TraceEvent>& trace, bool interrupted) const;
    std::array<Turn, namedFans> checkSetPercent(const std::vector<sim::TraceEvent>& trace,
                                                std::size_t begin, std::size_t end,
                                                bool interrupted);
    void lookupStep(Turn& turn, int fan, const Request& request) const;
    void forceStep(Turn& turn, int fan, const Request& request,
                   std::optional<std::string>& due) const;
    void targetStep(Turn& turn, int fan, const Fan& plan, const Request& request,
                    std::optional<std::string>& due) const;
    bool isEntryLine(std::string_view line, int fan) const;
    bool checkHandBack(const std::vector<sim::TraceEvent>& trace, std::size_t begin);
    void checkFinalState(sim::Simulator& simulator) const;

    // follow.
    struct Sensor {
        std::string key;
        std::string type;
        std::uint32_t size = 0;
    };
    struct Reading {
        std::string key;
        double celsius = 0;
    };
    // A fan under follow's control, as the judge follows it.
    struct Held {
        int fan = 0;
        bool forced = false;
        std::string modeKey; // the key that confirmed manual mode, or the force bits
        std::optional<std::uint32_t> modeSize; // once follow has asked about the mode key
        std::string targetKey;
        std::uint32_t targetSize = 0;
        Fan range;
        std::int64_t target = 0; // the last target the SMC took
    };
    enum class FollowEnd { stopped, noFan, lostSensor, lostFan };
    // Walks the trace from `at`, over events that the judge does not follow (sysctl lookups,
    // opens and the like).
    class Walk;
    static bool isFollowClosingLine(std::string_view line);
    std::vector<oracle::CurvePoint> followCurve() const;
    std::optional<double> temperature(const Request& read, const Sensor& sensor) const;
    bool isAnnouncement(std::string_view line, const Reading& reading, double level) const;
    bool isForceEntryLine(std::string_view line, int fan) const;
    std::vector<Sensor> checkSensorSearch(Walk& walk, std::optional<Reading>& hottest) const;
    std::optional<FollowEnd> checkTakeBack(Walk& walk, Held& held, double level,
                                           std::size_t& handBack);
    void checkFollow(const std::vector<sim::TraceEvent>& trace, std::optional<std::size_t> signal);
    void checkFollowLastLines(const std::vector<sim::TraceEvent>& trace,
                              const std::vector<std::string>& closing) const;

    const HostileCase& case_;
    int status_;
    const std::string& err_;
    const std::string& out_;
    bool unlock_;
    // The percentage the fans are taken at: set-percent's, or follow's first level.
    double takePercent_;
    std::array<FanHistory, namedFans> history_{};
};

int Judge::fanCount() const {
    const auto count = readable("FNum");
    return count ? (*count)[0] : 0;
}

Judge::Fan Judge::plan(int fan) const {
    const std::string f = oracle::fanKey(fan, "");
    std::string type;
    if (known(f + "Ac")) {
        type = key(f + "Ac")->type;
    } else if (known(f + "ac")) {
        type = key(f + "ac")->type;
    }
    const std::string minimumKey = known(f + "Mn") || !known(f + "mn") ? f + "Mn" : f + "mn";
    const std::string maximumKey = known(f + "Mx") || !known(f + "mx") ? f + "Mx" : f + "mx";
    const auto minimumBytes = readable(minimumKey);
    const auto maximumBytes = readable(maximumKey);
    Fan result;
    if (!minimumBytes || !maximumBytes) {
        return result;
    }
    const auto minimum = oracle::decodeSpeed(*minimumBytes, type);
    const auto maximum = oracle::decodeSpeed(*maximumBytes, type);
    if (!minimum || !maximum || *minimum >= *maximum) {
        return result;
    }
    result.valid = true;
    result.minimum = *minimum;
    result.maximum = *maximum;
    result.target = oracle::target(*minimum, *maximum, oracle::fraction(takePercent_));
    return result;
}

Request Judge::parse(const sim::TraceEvent& event) const {
    REQUIRE(event.selector == exchangeSelector, "an exchange uses selector 2");
    REQUIRE(event.request.size() == blockSize && event.reply.size() == blockSize,
            "an exchange carries 80-byte blocks");
    Request request;
    request.key = oracle::keyName(le32(event.request, keyOffset));
    request.command = event.request[commandOffset];
    request.dataSize = le32(event.request, dataSizeOffset);
    std::copy_n(event.request.begin() + valueOffset, valueBytes, request.value.begin());
    request.accepted = event.kr == 0 && event.reply[resultOffset] == 0;
    request.replied = event.reply[valueOffset];
    request.repliedMask = oracle::forceMask(std::span(event.reply).subspan(valueOffset, 2));
    request.writtenMask = oracle::forceMask(request.value);
    std::copy_n(event.reply.begin() + valueOffset, valueBytes, request.reply.begin());
    request.repliedSize = le32(event.reply, dataSizeOffset);
    request.repliedType = oracle::keyName(le32(event.reply, dataTypeOffset));
    request.repliedKey = oracle::keyName(le32(event.reply, keyOffset));
    request.index = le32(event.request, indexOffset);
    checkWellFormed(request, event);
    return request;
}

void Judge::checkWellFormed(const Request& request, const sim::TraceEvent& event) const {
    const bool knownCommand = request.command == commandKeyInfo || request.command == commandRead ||
                              request.command == commandWrite;
    // Only follow lists the keys, to find its temperature sensors: the request names no key,
    // only the index, in the four bytes at 44.
    if (case_.follow && request.command == commandKeyAtIndex) {
        for (std::size_t i = 0; i < blockSize; ++i) {
            const bool field = i == commandOffset || (i >= indexOffset && i < indexOffset + 4);
            REQUIRE(field || event.request[i] == 0,
                    "key-by-index request byte " + std::to_string(i) + " is zero");
        }
        return;
    }
    REQUIRE(knownCommand, "request command " + std::to_string(request.command));
    // Every byte besides key, dataSize, command and a write's value is zero.
    for (std::size_t i = 0; i < blockSize; ++i) {
        const bool field = i < 4 || (i >= dataSizeOffset && i < dataSizeOffset + 4) ||
                           i == commandOffset ||
                           (request.command == commandWrite && i >= valueOffset);
        REQUIRE(field || event.request[i] == 0,
                "request byte " + std::to_string(i) + " of " + request.key + " is zero");
    }
    if (request.command == commandKeyInfo) {
        REQUIRE(request.dataSize == 0, "a key-information request has dataSize 0");
        return;
    }
    // A read or a write is only sent for a key the SMC reported, with the size it reported.
    // The firmware's own key count, of a machine whose file gives none, has 4 bytes.
    const sim::SimKey* k = key(request.key);
    const bool firmwareCount = case_.follow && k == nullptr && request.key == keyCountKey &&
                               request.command == commandRead;
    REQUIRE(firmwareCount || (k != nullptr && k->size != 0 && request.dataSize == k->size),
            "request of " + request.key + " carries dataSize " + std::to_string(request.dataSize) +
                ", the key reported " + (k ? std::to_string(k->size) : "nothing"));
    REQUIRE(!firmwareCount || request.dataSize == keyCountBytes,
            "the firmware's key count is read with dataSize 4, not " +
                std::to_string(request.dataSize));
    // follow reads the key it was given as its sensor, whatever its name.
    const bool sensorRead =
        case_.follow && request.command == commandRead && request.key == case_.follow->sensor;
    if (!unlock_ && !sensorRead) {
        REQUIRE(request.key != "Ftst", "Ftst is not touched under direct");
    }
    if (request.command == commandWrite) {
        REQUIRE(oracle::isFanModeKey(request.key) || oracle::isFanTargetKey(request.key) ||
                    request.key == "Ftst" || request.key == forceBitsKey,
                "a write to " + request.key);
        if (request.key != "Ftst" && request.key != forceBitsKey) {
            REQUIRE(oracle::fanOf(request.key) < fanCount(),
                    "a write to " + request.key + " of a fan beyond the count");
        }
    }
}

void Judge::checkTargetValue(const Request& request, const Fan& fan) const {
    const sim::SimKey& k = *key(request.key);
    const bool isFloat = oracle::isFloatType(k.type);
    const std::size_t coded = isFloat ? 4 : 2;
    const bool holds = k.size >= coded && (isFloat || fan.target <= fpe2Largest);
    const std::string where = request.key + " (" + k.type + ", size " + std::to_string(k.size) +
                              ") for a target of " + std::to_string(fan.target);
    if (holds) {
        // Every type but a float is written as fpe2, whatever it is called.
        const auto written = oracle::decodeSpeed(request.value, isFloat ? k.type : "fpe2");
        REQUIRE(written && *written >= fan.minimum && *written <= fan.maximum,
                "the target written to " + where + " lies within " + std::to_string(fan.minimum) +
                    "-" + std::to_string(fan.maximum) + ": " +
                    (written ? std::to_string(*written) : "not a speed"));
        REQUIRE(*written == fan.target, "the target written to " + where + " is the one asked for");
    }
    // The value is the coded speed itself (a whole float, or 14.2 without a fraction) and
    // zeros; where the key cannot hold the speed, the coding rules still say what is sent.
    const std::vector<std::uint8_t> want = oracle::encodeSpeed(fan.target, k.type, k.size);
    std::array<std::uint8_t, valueBytes> padded{};
    std::copy(want.begin(), want.end(), padded.begin());
    REQUIRE(request.value == padded, (holds ? "the bytes of the target written to "
                                            : "the bytes the coding rules prescribe go to ") +
                                         where);
}

// What the run did to each fan's keys; set-percent's own writes are those before
// `setPercentEnd`. A fan's bit is turned over by an accepted write of the force bits that gives it
// another value than the SMC held; the SMC holds what it accepts, unless it ignores writes to the
// key.
void Judge::recordHistory(const std::vector<sim::TraceEvent>& trace, std::size_t setPercentEnd) {
    const sim::SimKey* forceBits = key(forceBitsKey);
    std::uint16_t heldMask =
        forceBits != nullptr && forceBits->size >= 2 ? oracle::forceMask(forceBits->value) : 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(trace[i]);
        if (request.command != commandWrite || !request.accepted || request.key == "Ftst") {
            continue;
        }
        if (request.key == forceBitsKey) {
            for (int fan = 0; fan < namedFans; ++fan) {
                const bool bit = oracle::isForced(request.writtenMask, fan);
                if (bit != oracle::isForced(heldMask, fan)) {
                    history_[static_cast<std::size_t>(fan)].lastForceWrite = bit;
                }
            }
            if (forceBits->write != sim::Answer::ignore) {
                heldMask = request.writtenMask;
            }
            continue;
        }
        FanHistory& history = history_[static_cast<std::size_t>(oracle::fanOf(request.key))];
        if (oracle::isFanModeKey(request.key)) {
            history.lastModeWrite = request.value[0];
        } else if (!case_.automatic && i < setPercentEnd) {
            history.targetSet = true;
        }
    }
}

// The stop signal arrives in the first pause that reaches its time (the clock only moves in
// pauses, and set-percent and follow are the only commands that pause), recorded right after
// that pause;
// a run whose pauses end before it is not signalled at all. The index of the signal, if any.
std::optional<std::size_t> Judge::checkSignal(const std::vector<sim::TraceEvent>& trace) const {
    std::optional<std::size_t> due;
    std::vector<std::size_t> raised;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const sim::TraceEvent& event = trace[i];
        if (event.kind == sim::TraceEvent::Kind::pause && case_.interruption && !due &&
            event.tUs + event.pauseUs >= case_.interruption->atUs) {
            // A wake that came during the pause (only follow's cases have one) is recorded
            // before the signal.
            due = i + 1;
            while (*due < trace.size() && trace[*due].kind == sim::TraceEvent::Kind::wake) {
                ++*due;
            }
        }
        if (event.kind == sim::TraceEvent::Kind::signal) {
            raised.push_back(i);
        }
    }
    if (!due) {
        REQUIRE(raised.empty(), "no signal before its time");
        return std::nullopt;
    }
    REQUIRE(raised.size() == 1 && raised[0] == *due &&
                trace[*due].signal == case_.interruption->number,
            "the signal comes in the pause that reaches its time, once");
    return due;
}

// The lines that close a run: the interruption's, when a signal stopped set-percent; the one
// about root, when a command that an ordinary user ran failed. Nothing is asked of the SMC after
// either.
void Judge::checkLastLines(const std::vector<sim::TraceEvent>& trace, bool interrupted) const {
    const bool needsRoot = case_.ordinaryUser && !interrupted && status_ == statusFailed;
    std::optional<std::size_t> lastLine;
    std::size_t lastRequest = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == sim::TraceEvent::Kind::output) {
            lastLine = i;
        } else if (trace[i].kind == sim::TraceEvent::Kind::structCall ||
                   trace[i].kind == sim::TraceEvent::Kind::pause) {
            lastRequest = i;
        }
    }
    for (const auto& [wanted, line] :
         {std::pair{interrupted, &interruptedLine}, std::pair{needsRoot, &needsRootLine}}) {
        const std::string& text = *line;
        const auto times = std::count_if(trace.begin(), trace.end(), [&text](const auto& event) {
            return event.kind == sim::TraceEvent::Kind::output && event.line == text;
        });
        REQUIRE(times == (wanted ? 1 : 0),
                "printed " + std::string(wanted ? "once" : "never") + " here: " + *line);
        REQUIRE(!wanted || (trace[*lastLine].line == *line && *lastLine > lastRequest),
                "the last line, after the last exchange: " + *line);
    }
}

// The first look for fan `fan`'s mode key, judged on every exchange of the turn but those of
// the force bits: "md", then at once "Md" if the SMC does not know "md"; without either, the
// force bits come next (forceStep).
void Judge::lookupStep(Turn& turn, int fan, const Request& request) const {
    const std::string f = "fan " + std::to_string(fan);
    switch (turn.lookup) {
    case Turn::Lookup::pending:
        if (request.command == commandKeyInfo && request.key == oracle::fanKey(fan, "md")) {
            turn.lookup = request.accepted ? Turn::Lookup::over : Turn::Lookup::secondVariant;
        }
        return;
    case Turn::Lookup::secondVariant:
        REQUIRE(request.command == commandKeyInfo && request.key == oracle::fanKey(fan, "Md"),
                f + " asks for its mode key's other variant right after the first: " + request.key);
        turn.lookup = request.accepted ? Turn::Lookup::over : Turn::Lookup::noModeKey;
        return;
    case Turn::Lookup::noModeKey:
        REQUIRE(false,
                f + ", without a mode key, asks for the force bits next, not " + request.key);
        return;
    case Turn::Lookup::over:
        return;
    }
}

// An exchange about the force bits during fan `fan`'s turn, where only the steps of Turn::Force
// may ask about them; `due` receives the line that a step's outcome calls for.
void Judge::forceStep(Turn& turn, int fan, const Request& request,
                      std::optional<std::string>& due) const {
    const std::string f = "fan " + std::to_string(fan);
    const std::uint32_t size = forceBitsSize();
    const auto expect = [&](std::uint8_t command, const char* what) {
        REQUIRE(request.command == command, f + " asks for the force bits' " + what +
                                                " here, not with command " +
                                                std::to_string(request.command));
    };
    switch (turn.force) {
    case Turn::Force::unused:
        REQUIRE(turn.lookup == Turn::Lookup::noModeKey && request.command == commandKeyInfo,
                f + " asks about the force bits only once it found no mode key, and first "
                    "for their key information");
        turn.lookup = Turn::Lookup::over;
        if (request.accepted) {
            turn.forcedFan = true;
            turn.force = Turn::Force::info;
        } else {
            due = noModeKeyLine(fan);
            turn.force = Turn::Force::over;
        }
        return;
    case Turn::Force::info:
        expect(commandKeyInfo, "key information, before reading them");
        // The tool reads nothing of a key without a size, and such an attempt has failed.
        turn.force = size > 0 ? Turn::Force::read : Turn::Force::pause;
        return;
    case Turn::Force::read:
        expect(commandRead, "value");
        if (const auto mask = maskRead(request)) {
            turn.mask = *mask;
            turn.force = Turn::Force::writeInfo;
        } else {
            turn.force = Turn::Force::pause;
        }
        return;
    case Turn::Force::writeInfo:
        expect(commandKeyInfo, "key information, before writing them");
        turn.force = Turn::Force::write;
        return;
    case Turn::Force::write:
        expect(commandWrite, "new value");
        REQUIRE(request.value == maskValue(withBit(turn.mask, fan)),
                f + " writes the force bits as it read them, " + std::to_string(turn.mask) +
                    ", with its own bit set and every other one kept, and nothing after them: " +
                    std::to_string(request.writtenMask));
        REQUIRE(turn.targetWrites == 0, f + " sets its force bit before its target");
        if (request.accepted) {
            turn.tookManual = forceBitsKey;
            turn.force = Turn::Force::readBackInfo;
        } else {
            turn.force = Turn::Force::pause;
        }
        return;
    case Turn::Force::readBackInfo:
        expect(commandKeyInfo, "key information, before reading them back");
        turn.force = Turn::Force::readBack;
        return;
    case Turn::Force::readBack: {
        expect(commandRead, "value read back");
        const auto mask = maskRead(request);
        if (mask && oracle::isForced(*mask, fan)) {
            turn.forceConfirmed = true;
            due = forcedLine(fan, turn.attempt);
            turn.force = Turn::Force::entered;
        } else {
            turn.force = Turn::Force::pause;
        }
        return;
    }
    case Turn::Force::pause:
        REQUIRE(false, f + " pauses after a failed attempt on the force bits before it asks "
                           "about them again");
        return;
    case Turn::Force::entered:
        REQUIRE(!turn.tookManual.empty() && !turn.targetAccepted &&
                    (!turn.forceConfirmed || turn.target == Turn::Target::over),
                f + " asks about the force bits after its entry only to give back the bit that "
                    "they took, when it got no target");
        expect(commandKeyInfo, "key information, before reading them to give the bit back");
        if (size > 0) {
            turn.force = Turn::Force::returnRead;
        } else {
            due = stillManualLine(fan);
            turn.handedBack = true;
            turn.force = Turn::Force::over;
        }
        return;
    case Turn::Force::returnRead:
        expect(commandRead, "value, to give the bit back");
        if (const auto mask = maskRead(request)) {
            turn.mask = *mask;
            turn.force = Turn::Force::returnWriteInfo;
        } else {
            due = stillManualLine(fan);
            turn.handedBack = true;
            turn.force = Turn::Force::over;
        }
        return;
    case Turn::Force::returnWriteInfo:
        expect(commandKeyInfo, "key information, before giving the bit back");
        turn.force = Turn::Force::returnWrite;
        return;
    case Turn::Force::returnWrite:
        expect(commandWrite, "value with the bit given back");
        REQUIRE(request.value == maskValue(withoutBit(turn.mask, fan)),
                f + " gives its force bit back with every other bit as it read them, " +
                    std::to_string(turn.mask) + ": " + std::to_string(request.writtenMask));
        due = request.accepted ? returnedLine(fan) : stillManualLine(fan);
        turn.handedBack = true;
        turn.force = Turn::Force::over;
        return;
    case Turn::Force::over:
        REQUIRE(false, f + " asks nothing more about the force bits");
        return;
    }
}

// An exchange about fan `fan`'s target keys, or any exchange while the target step is under
// way: "tg", else "Tg"; the key information of the key found, then writeKey's. A fan without a
// target key, or whose target the SMC does not take (or that has no size to take it in), calls
// for its line.
void Judge::targetStep(Turn& turn, int fan, const Fan& plan, const Request& request,
                       std::optional<std::string>& due) const {
    const std::string f = "fan " + std::to_string(fan);
    const bool keyInfo = request.command == commandKeyInfo;
    switch (turn.target) {
    case Turn::Target::pending:
        REQUIRE(keyInfo && request.key == oracle::fanKey(fan, "tg"),
                f + "'s target step begins with the key information of " +
                    oracle::fanKey(fan, "tg") + ": " + request.key);
        REQUIRE(turn.forceConfirmed || turn.force == Turn::Force::unused,
                f + " looks for its target key only once its force bit read back set");
        if (request.accepted) {
            turn.targetKey = request.key;
            turn.target = Turn::Target::ownInfo;
        } else {
            turn.target = Turn::Target::secondVariant;
        }
        return;
    case Turn::Target::secondVariant:
        REQUIRE(keyInfo && request.key == oracle::fanKey(fan, "Tg"),
                f + " asks for its target key's other variant next: " + request.key);
        if (request.accepted) {
            turn.targetKey = request.key;
            turn.target = Turn::Target::ownInfo;
        } else {
            due = noTargetKeyLine(fan);
            turn.target = Turn::Target::over;
        }
        return;
    case Turn::Target::ownInfo:
        REQUIRE(keyInfo && request.key == turn.targetKey,
                f + " asks for " + turn.targetKey + "'s type and size next: " + request.key);
        turn.target = Turn::Target::writeInfo;
        return;
    case Turn::Target::writeInfo:
        REQUIRE(keyInfo && request.key == turn.targetKey,
                f + " writes " + turn.targetKey + " next: " + request.key);
        if (key(turn.targetKey)->size > 0) {
            turn.target = Turn::Target::write;
        } else {
            due = targetFailedLine(turn.targetKey, plan.target);
            turn.target = Turn::Target::over;
        }
        return;
    case Turn::Target::write:
        REQUIRE(request.command == commandWrite && request.key == turn.targetKey,
                f + " writes " + turn.targetKey + " next: " + request.key);
        if (!request.accepted) {
            due = targetFailedLine(turn.targetKey, plan.target);
        }
        turn.target = Turn::Target::over;
        return;
    case Turn::Target::over:
        REQUIRE(false, f + " asks about its target keys in one step: " + request.key);
        return;
    }
}

// The lines of the entry through a mode key, which the trace is not followed step by step for:
// "SMC: manual <key> ok (attempt <n>)", "SMC: failed to enter manual mode via <key>" for a mode
// key of the fan, and under the unlock "SMC: Ftst write denied".
bool Judge::isEntryLine(std::string_view line, int fan) const {
    if (unlock_ && line == "SMC: Ftst write denied") {
        return true;
    }
    for (const char* suffix : {"md", "Md"}) {
        const std::string modeKey = oracle::fanKey(fan, suffix);
        if (line == "SMC: failed to enter manual mode via " + modeKey) {
            return true;
        }
        const std::string prefix = "SMC: manual " + modeKey + " ok (attempt ";
        if (line.starts_with(prefix) && line.ends_with(")")) {
            const std::string_view number =
                line.substr(prefix.size(), line.size() - prefix.size() - 1);
            return !number.empty() && number[0] != '0' &&
                   std::all_of(number.begin(), number.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
        }
    }
    return false;
}

// set-percent from `begin` up to `end`: the whole trace, or the signal that stopped it. Also
// follow's taking of the fans, which is set-percent at its first level. How each fan's turn went.
std::array<Turn, namedFans> Judge::checkSetPercent(const std::vector<sim::TraceEvent>& trace,
                                                   std::size_t begin, std::size_t end,
                                                   bool interrupted) {
    const int count = fanCount();
    const int fans = std::min(count, namedFans);
    std::vector<Fan> plans;
    for (int fan = 0; fan < fans; ++fan) {
        plans.push_back(plan(fan));
    }
    const std::size_t modeExchangesPerFan = unlock_ ? unlockExchangesPerFan : directExchangesPerFan;
    const std::uint64_t modePausePerFan = unlock_ ? unlockPausePerFanUs : directPausePerFanUs;

    std::array<Turn, namedFans> turns{};
    // What must hold when a fan's turn is over: its range reported unusable exactly when it is;
    // no step left half-way; a fan confirmed through its force bit has had its target step; and
    // a fan that entered manual mode and did not get its target is returned to automatic before
    // its turn ends (the fan in whose turn the signal came is handed back afterwards instead).
    const auto endTurn = [&](int fan) {
        if (fan < 0) {
            return;
        }
        const Turn& turn = turns[static_cast<std::size_t>(fan)];
        const std::string f = "fan " + std::to_string(fan);
        REQUIRE(turn.rangeLine == !plans[static_cast<std::size_t>(fan)].valid,
                f + " is reported with an unusable range exactly when its range is unusable");
        REQUIRE(turn.lookup == Turn::Lookup::pending || turn.lookup == Turn::Lookup::over,
                f + "'s look for its mode key is left half-way");
        REQUIRE(!turn.attempting(), f + "'s entry through the force bits is left half-way");
        REQUIRE(turn.force != Turn::Force::entered || !turn.forceConfirmed ||
                    turn.target == Turn::Target::over,
                f + ", whose force bit read back set, has its target written");
        REQUIRE(turn.target == Turn::Target::pending || turn.target == Turn::Target::over,
                f + "'s target step is left half-way");
        REQUIRE(turn.tookManual.empty() || turn.targetAccepted || turn.handedBack,
                f + ", whose mode key " + turn.tookManual +
                    " accepted 1 and which got no target, is returned to automatic");
    };

    int fan = -1; // the fan being handled: its turn starts with key information of F<n>Ac
    std::string nextTurn = "F0Ac";
    // Fans from 10 on have no four-character key names: each is only reported unusable, after
    // the last named fan.
    int unnamed = namedFans;
    std::size_t exchanges = 0;
    std::uint64_t paused = 0;
    std::map<std::string, bool> manualWritten; // mode keys that accepted a write of 1
    std::vector<bool> confirmed(namedFans, false);
    std::optional<std::string> due; // the line that must come next
    bool anyTarget = false;
    for (std::size_t i = begin; i < end; ++i) {
        const sim::TraceEvent& event = trace[i];
        if (event.kind == sim::TraceEvent::Kind::output) {
            if (event.line == needsRootLine) {
                continue; // judged by checkLastLines
            }
            if (due) {
                REQUIRE(event.line == *due, "the line " + *due + " comes next, not " + event.line);
                due.reset();
                continue;
            }
            REQUIRE(fan >= 0, "no line before the first fan: " + event.line);
            if (unnamed < count && event.line == invalidRangeLine(unnamed)) {
                REQUIRE(fan == namedFans - 1,
                        "fans from 10 on are reported unusable after fan 9: " + event.line);
                if (unnamed == namedFans) {
                    endTurn(fan);
                }
                unnamed += 1;
                continue;
            }
            Turn& turn = turns[static_cast<std::size_t>(fan)];
            if (event.line == invalidRangeLine(fan)) {
                REQUIRE(!plans[static_cast<std::size_t>(fan)].valid && !turn.rangeLine &&
                            turn.lookup == Turn::Lookup::pending,
                        "fan " + std::to_string(fan) +
                            " is reported unusable once, when its range is, and then left");
                turn.rangeLine = true;
                continue;
            }
            REQUIRE(turn.force == Turn::Force::unused && isEntryLine(event.line, fan),
                    "a line that fan " + std::to_string(fan) +
                        "'s turn does not call for: " + event.line);
            continue;
        }
        if (event.kind == sim::TraceEvent::Kind::pause ||
            event.kind == sim::TraceEvent::Kind::structCall) {
            REQUIRE(!due, "the line " + due.value_or("") + " comes next");
            REQUIRE(unnamed == namedFans, "nothing is asked once fans from 10 on are reported");
        }
        if (event.kind == sim::TraceEvent::Kind::pause) {
            REQUIRE(fan >= 0, "no pause before the first fan");
            Turn& turn = turns[static_cast<std::size_t>(fan)];
            REQUIRE(event.pauseUs == retryPauseUs || event.pauseUs == pollPauseUs,
                    "a pause of " + std::to_string(event.pauseUs) + " us");
            paused += event.pauseUs;
            const std::uint64_t pausePerFan =
                turn.forcedFan ? forcedPausePerFanUs : modePausePerFan;
            REQUIRE(paused <= pausePerFan, "fan " + std::to_string(fan) + " pauses " +
                                               std::to_string(paused) + " us at most " +
                                               std::to_string(pausePerFan));
            if (turn.forcedFan) {
                REQUIRE(turn.force == Turn::Force::pause && event.pauseUs == retryPauseUs,
                        "fan " + std::to_string(fan) +
                            " pauses 100 ms after each failed attempt on its force bit, and only "
                            "then");
                if (turn.attempt == forceAttempts) {
                    due = forceFailedLine;
                    turn.force = Turn::Force::entered;
                } else {
                    turn.attempt += 1;
                    turn.force = Turn::Force::info;
                }
            }
            continue;
        }
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        if (request.command == commandKeyInfo && request.key == nextTurn) {
            endTurn(fan);
            fan += 1;
            nextTurn = oracle::fanKey(fan + 1, "Ac");
            exchanges = 0;
            paused = 0;
        }
        REQUIRE(fan >= 0 || request.key == "FNum",
                "set-percent asks for the fan count first, not " + request.key);
        exchanges += 1;
        const std::size_t bound =
            fan < 0 ? countExchanges
                    : (turns[static_cast<std::size_t>(fan)].forcedFan ? forcedExchangesPerFan
                                                                      : modeExchangesPerFan);
        REQUIRE(exchanges <= bound, "fan " + std::to_string(fan) + " makes at most " +
                                        std::to_string(bound) + " exchanges");
        if (fan < 0) {
            continue;
        }
        Turn& turn = turns[static_cast<std::size_t>(fan)];
        const Fan& plan = plans[static_cast<std::size_t>(fan)];
        if (request.key == forceBitsKey) {
            REQUIRE(plan.valid, "fan " + std::to_string(fan) +
                                    ", whose range is unusable, asks about the force bits");
            forceStep(turn, fan, request, due);
            continue;
        }
        lookupStep(turn, fan, request);
        REQUIRE(turn.force == Turn::Force::unused ||
                    (turn.force == Turn::Force::entered && turn.forceConfirmed),
                "fan " + std::to_string(fan) + " asks about " + request.key +
                    " only after its force bit read back set, and before it gives the bit back");
        const bool isMode = oracle::isFanModeKey(request.key);
        const bool isTarget = oracle::isFanTargetKey(request.key);
        if (isMode || isTarget) {
            REQUIRE(oracle::fanOf(request.key) == fan,
                    request.key + " is asked about during the turn of fan " + std::to_string(fan));
            REQUIRE(plan.valid, request.key + " is asked about for a fan without a usable range");
        }
        if (isTarget ||
            (turn.target != Turn::Target::pending && turn.target != Turn::Target::over)) {
            targetStep(turn, fan, plan, request, due);
        }
        if (request.command == commandRead && isMode && request.accepted &&
            request.replied == manualMode && manualWritten[request.key] &&
            key(request.key)->size <= valueBytes) {
            confirmed[static_cast<std::size_t>(fan)] = true;
        }
        if (request.command != commandWrite) {
            continue;
        }
        if (request.key == "Ftst") {
            REQUIRE(request.value == modeValue(manualMode), "set-percent writes 1 into Ftst");
            continue;
        }
        REQUIRE(!turn.handedBack, request.key + " is written after fan " + std::to_string(fan) +
                                      " was returned to automatic");
        if (isMode && request.value == modeValue(manualMode)) {
            REQUIRE(turn.targetWrites == 0,
                    request.key + " is written with 1 after the fan's target");
            manualWritten[request.key] = manualWritten[request.key] || request.accepted;
            if (request.accepted) {
                turn.tookManual = request.key;
            }
            continue;
        }
        if (isMode) {
            REQUIRE(request.value == modeValue(automaticMode),
                    "set-percent writes 1 or 0 into " + request.key);
            REQUIRE(!turn.tookManual.empty() && !turn.targetAccepted,
                    request.key + " is written with 0 only for a fan that entered manual mode "
                                  "and got no target");
            REQUIRE(request.key == turn.tookManual, request.key + " is written with 0, not " +
                                                        turn.tookManual + ", which took the 1");
            turn.handedBack = true;
            due = request.accepted ? returnedLine(fan) : stillManualLine(fan);
            continue;
        }
        REQUIRE(confirmed[static_cast<std::size_t>(fan)] || turn.forceConfirmed,
                request.key + " is written before fan " + std::to_string(fan) +
                    "'s manual mode was read back");
        REQUIRE(++turn.targetWrites == 1, "one target write for fan " + std::to_string(fan));
        checkTargetValue(request, plan);
        if (request.accepted) {
            turn.targetAccepted = true;
            anyTarget = true;
        }
    }
    REQUIRE(!due || interrupted, "the line " + due.value_or("") + " is printed");
    if (!interrupted) {
        if (unnamed == namedFans) {
            endTurn(fan);
        }
        REQUIRE(unnamed == std::max(count, namedFans), "every fan from 10 on is reported unusable");
        REQUIRE(fan == fans - 1, "set-percent goes through every counted fan with a name");
        if (!case_.follow) {
            REQUIRE(status_ == (anyTarget ? statusDone : statusFailed),
                    "the status follows whether a target was written");
        }
    }
    return turns;
}

// Every fan given back, as auto does it, from `begin` to the end of the trace: fan by fan, 0
// into the mode key, then 0 into the target key unless the fan is left in manual mode (its mode
// key refused the 0 and a read of it gives 1 or nothing), with a line for such a fan; under the
// unlock, finally 0 into Ftst. For the first fan without a mode key, right after its mode key was
// looked for, the force bits are looked up and, if the SMC knows them, written with zeros, and
// read once if it refused them; a fan without a mode key is left in manual mode when the force
// bits were not cleared and its bit does not read clear. Never a pause. True when a write was
// accepted.
bool Judge::checkHandBack(const std::vector<sim::TraceEvent>& trace, std::size_t begin) {
    const int count = fanCount();
    const int fans = std::min(count, namedFans);
    struct HandBack {
        bool modeWritten = false;
        bool modeAccepted = false;
        bool modeRead = false;
        bool readsAutomatic = false; // the read gave byte 0 other than 1
        bool targetAsked = false;
        bool targetWritten = false;
        bool line = false;
    };
    std::array<HandBack, namedFans> fansBack{};
    std::array<std::optional<std::string>, namedFans> modeKeys{};
    std::array<std::optional<std::string>, namedFans> targetKeys{};
    // The first fan without a mode key. Fans from 10 on have none the tool could name: they ask
    // nothing of the SMC, but the force bits decide whether each is still in manual mode, and
    // such a fan's line comes after the named fans.
    std::optional<int> firstForced;
    for (int fan = 0; fan < fans; ++fan) {
        modeKeys[static_cast<std::size_t>(fan)] = firstKnown(fan, "md", "Md");
        targetKeys[static_cast<std::size_t>(fan)] = firstKnown(fan, "tg", "Tg");
        if (!firstForced && !modeKeys[static_cast<std::size_t>(fan)]) {
            firstForced = fan;
        }
    }
    if (!firstForced && count > namedFans) {
        firstForced = namedFans;
    }
    std::vector<bool> unnamedLines(static_cast<std::size_t>(std::max(count - namedFans, 0)));
    int lastUnnamedLine = namedFans - 1;
    // The force bits' steps: their lookup, clearKey's key information, writeKey's, the write,
    // then after a refusal readKey's key information and the read.
    enum class Force { lookup, clearInfo, writeInfo, write, readInfo, read, done };
    Force force = Force::lookup;
    bool forcePresent = false;
    bool forceCleared = false;
    std::optional<std::uint16_t> forceMask; // read after the clearing was refused
    const std::uint32_t forceSize = forceBitsSize();
    int current = -1; // the fan whose keys the hand-back is at
    bool first = true;
    bool locked = false;
    bool anyWritten = false;
    std::size_t exchanges = 0;
    std::optional<Request> previous;
    for (std::size_t i = begin; i < trace.size(); ++i) {
        const sim::TraceEvent& event = trace[i];
        REQUIRE(event.kind != sim::TraceEvent::Kind::pause, "the hand-back never pauses");
        if (event.kind == sim::TraceEvent::Kind::output) {
            if (event.line == interruptedLine || event.line == needsRootLine ||
                (case_.follow && isFollowClosingLine(event.line))) {
                continue; // judged by checkLastLines or checkFollowLastLines
            }
            const std::optional<int> unnamed = stillManualFan(event.line);
            if (unnamed && *unnamed >= namedFans) {
                REQUIRE(*unnamed<count&& * unnamed> lastUnnamedLine &&
                            (!firstForced || force == Force::done),
                        "fans from 10 on are reported still in manual mode in order, after the "
                        "force bits were looked at: " +
                            event.line);
                lastUnnamedLine = *unnamed;
                unnamedLines[static_cast<std::size_t>(*unnamed - namedFans)] = true;
                current = namedFans;
                continue;
            }
            REQUIRE(current >= 0 && current < namedFans && event.line == stillManualLine(current),
                    "the hand-back prints only that the fan it is at is still in manual mode: " +
                        event.line);
            HandBack& back = fansBack[static_cast<std::size_t>(current)];
            REQUIRE(!back.line, "one line for fan " + std::to_string(current));
            back.line = true;
            continue;
        }
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        ++exchanges;
        if (first) {
            REQUIRE(request.key == "FNum" && request.command == commandKeyInfo,
                    "the hand-back begins with the fan count, not " + request.key);
            first = false;
        }
        if (request.command == commandWrite) {
            REQUIRE(std::all_of(request.value.begin(), request.value.end(),
                                [](std::uint8_t b) { return b == 0; }),
                    "the hand-back writes only zero bytes, to " + request.key);
            anyWritten = anyWritten || request.accepted;
        }
        if (request.key == "FNum") {
            REQUIRE(current < 0 && request.command != commandWrite, "the fan count is read first");
            continue;
        }
        if (request.key == "Ftst") {
            REQUIRE(unlock_ && request.command != commandRead && !locked,
                    "Ftst is locked once, under the unlock");
            locked = request.command == commandWrite;
            continue;
        }
        if (request.key == forceBitsKey) {
            const std::string f = firstForced ? "fan " + std::to_string(*firstForced) : "no fan";
            const bool inPlace = firstForced && force != Force::done && !locked &&
                                 (*firstForced < namedFans
                                      ? current == *firstForced &&
                                            !fansBack[static_cast<std::size_t>(current)].targetAsked
                                      : lastUnnamedLine < namedFans);
            REQUIRE(inPlace, "the force bits are asked about only for the first fan without a "
                             "mode key (" +
                                 f + "), before its target, in one go");
            if (*firstForced == namedFans) {
                current = namedFans; // past the named fans
            }
            const auto expect = [&](std::uint8_t command, const char* what) {
                REQUIRE(request.command == command,
                        "the hand-back asks for the force bits' " + std::string(what) +
                            " here, not with command " + std::to_string(request.command));
            };
            switch (force) {
            case Force::lookup:
                expect(commandKeyInfo, "key information first");
                REQUIRE(current == namedFans ||
                            (previous && previous->command == commandKeyInfo &&
                             !previous->accepted && previous->key == oracle::fanKey(current, "Md")),
                        "the force bits are looked up right after " +
                            oracle::fanKey(current, "Md") + " was not found");
                forcePresent = request.accepted;
                force = forcePresent ? Force::clearInfo : Force::done;
                break;
            case Force::clearInfo:
                expect(commandKeyInfo, "size, before clearing them");
                force = Force::writeInfo;
                break;
            case Force::writeInfo:
                expect(commandKeyInfo, "key information, before writing them");
                // Nothing is written into a key without a size, and nothing read from it.
                force = forceSize > 0 ? Force::write : Force::readInfo;
                break;
            case Force::write:
                expect(commandWrite, "clearing");
                forceCleared = request.accepted;
                force = forceCleared ? Force::done : Force::readInfo;
                break;
            case Force::readInfo:
                expect(commandKeyInfo, "key information, before reading them after the refusal");
                force = forceSize > 0 ? Force::read : Force::done;
                break;
            case Force::read:
                expect(commandRead, "value after the refusal");
                forceMask = maskRead(request);
                force = Force::done;
                break;
            case Force::done:
                break;
            }
            previous = request;
            continue;
        }
        previous = request;
        REQUIRE(force == Force::lookup || force == Force::done,
                "the force bits are cleared, and read after a refusal, without a break: " +
                    request.key);
        const bool isMode = oracle::isFanModeKey(request.key);
        REQUIRE(isMode || oracle::isFanTargetKey(request.key),
                "the hand-back asks only about the fan count, Ftst and the fans' mode and target "
                "keys, not " +
                    request.key);
        const int fan = oracle::fanOf(request.key);
        REQUIRE(fan < fans && fan >= current && !locked,
                "the hand-back goes through the counted fans in order, then locks: " + request.key);
        current = fan;
        HandBack& back = fansBack[static_cast<std::size_t>(fan)];
        const std::optional<std::string>& modeKey = modeKeys[static_cast<std::size_t>(fan)];
        const std::optional<std::string>& targetKey = targetKeys[static_cast<std::size_t>(fan)];
        if (isMode && request.command == commandWrite) {
            REQUIRE(request.key == modeKey && !back.modeWritten && !back.targetWritten,
                    "one write of 0 into fan " + std::to_string(fan) + "'s mode key " +
                        modeKey.value_or("(none)") + ", before its target: " + request.key);
            back.modeWritten = true;
            back.modeAccepted = request.accepted;
        } else if (isMode && request.command == commandRead) {
            REQUIRE(request.key == modeKey && back.modeWritten && !back.modeAccepted &&
                        !back.modeRead && !back.targetWritten,
                    "fan " + std::to_string(fan) +
                        "'s mode key is read back once, only after it refused the 0");
            back.modeRead = true;
            const sim::SimKey& k = *key(request.key);
            back.readsAutomatic = request.accepted && k.size > 0 && k.size <= valueBytes &&
                                  request.replied != manualMode;
        } else if (request.command == commandWrite) {
            REQUIRE(request.key == targetKey && !back.targetWritten,
                    "one write of 0 into fan " + std::to_string(fan) + "'s target key " +
                        targetKey.value_or("(none)") + ": " + request.key);
            back.targetWritten = true;
        } else {
            REQUIRE(request.command == commandKeyInfo,
                    "the hand-back reads no target key: " + request.key);
            back.targetAsked = back.targetAsked || !isMode;
        }
        if (!isMode && firstForced && fan == *firstForced) {
            REQUIRE(force == Force::done,
                    "fan " + std::to_string(fan) +
                        ", the first without a mode key, has the force bits looked at before its "
                        "target: " +
                        request.key);
        }
    }
    const std::size_t bound =
        countExchanges + static_cast<std::size_t>(fans) * releaseExchangesPerFan +
        (unlock_ ? releaseLockExchanges : 0) + (firstForced ? releaseForceExchanges : 0);
    REQUIRE(exchanges <= bound, "the hand-back makes " + std::to_string(exchanges) +
                                    " exchanges, at most " + std::to_string(bound));
    REQUIRE(!first, "the hand-back reads the fan count");
    if (fans == 0) {
        REQUIRE(exchanges <= countExchanges, "without a fan count nothing more is asked");
        return anyWritten;
    }
    const auto forceReleased = [&](int fan) {
        return !forcePresent || forceCleared || (forceMask && !oracle::isForced(*forceMask, fan));
    };
    for (int fan = namedFans; fan < count; ++fan) {
        REQUIRE(unnamedLines[static_cast<std::size_t>(fan - namedFans)] == !forceReleased(fan),
                "fan " + std::to_string(fan) +
                    ", which has no key the tool could name, is reported still in manual mode "
                    "exactly when the force bits were not cleared and its bit does not read clear");
    }
    for (int fan = 0; fan < fans; ++fan) {
        const HandBack& back = fansBack[static_cast<std::size_t>(fan)];
        const std::optional<std::string>& modeKey = modeKeys[static_cast<std::size_t>(fan)];
        const std::string f = "fan " + std::to_string(fan);
        REQUIRE(back.modeWritten == writable(modeKey),
                f + "'s mode key is written with 0 exactly when it has one with a size");
        REQUIRE(!back.modeWritten || back.modeAccepted || back.modeRead,
                f + "'s mode key is read back after it refused the 0");
        // A target cleared under a fan that stays in manual mode would stop the fan.
        const bool leftManual =
            modeKey ? !back.modeAccepted && !back.readsAutomatic : !forceReleased(fan);
        if (leftManual) {
            REQUIRE(!back.targetWritten, f + " keeps its target while still in manual mode");
            REQUIRE(back.line, f + " is reported still in manual mode");
        } else {
            REQUIRE(back.targetWritten == writable(targetKeys[static_cast<std::size_t>(fan)]),
                    f + "'s target is cleared once it left manual mode (or had no mode key)");
            REQUIRE(!back.line, f + " is not reported still in manual mode");
        }
    }
    REQUIRE(!firstForced || force == Force::done,
            "the hand-back looks at the force bits for fan " +
                std::to_string(firstForced.value_or(-1)) +
                ", the first without a mode key, and clears them if the SMC knows them");
    REQUIRE(locked == (unlock_ && known("Ftst") && key("Ftst")->size > 0),
            "the hand-back ends by locking Ftst exactly under the unlock");
    return anyWritten;
}

// The final-state rule. A fan that the SMC holds in manual mode when the run ends (manualIn:
// byte 0 of its mode key is 1 and no thermal manager holds the fans, or, without a mode key, its
// force bit is set) must be one of
//   - a fan whose target set-percent wrote, the SMC accepting the write: the run put it in
//     manual mode on purpose, at the speed asked for (a stop signal's hand-back may then fail to
//     take it out again, and then keeps its target);
//   - a fan that was already in manual mode when the run began, and whose mode keys (or force
//     bit) the run left as they were: no write to them was accepted (no accepted write turned
//     the bit over), or the last accepted one asked for automatic (an SMC that accepts a write
//     without keeping it is not the run's doing).
// Anything else was put or left in manual mode by the run without a target of its own choosing:
// a stranded fan.
void Judge::checkFinalState(sim::Simulator& simulator) const {
    const sim::Machine* end = simulator.machine();
    if (end == nullptr) {
        return;
    }
    const bool heldAtStart = case_.machine.thermalManager && !unlockedIn(case_.machine);
    // Before the keys are looked at: a hand-over that has settled by now clears the mode keys.
    const bool heldAtEnd = simulator.fansHeld();
    for (int fan = 0; fan < namedFans; ++fan) {
        if (!manualIn(*end, fan, heldAtEnd)) {
            continue;
        }
        const FanHistory& history = history_[static_cast<std::size_t>(fan)];
        const bool forced = modeKeyIn(*end, fan) == nullptr;
        const bool manualAtStart = manualIn(case_.machine, fan, heldAtStart);
        const bool leftAsFound =
            manualAtStart &&
            (forced ? !history.lastForceWrite || !*history.lastForceWrite
                    : !history.lastModeWrite || *history.lastModeWrite == automaticMode);
        const std::string means = forced ? "set its force bit" : "wrote 1 into its mode key";
        REQUIRE(history.targetSet || leftAsFound,
                "fan " + std::to_string(fan) +
                    " ends in manual mode without a target written by this run" +
                    (manualAtStart ? ", after the run " + means
                                   : ", though it began under automatic control"));
    }
}

// follow. Its closing lines, which the hand-back leaves to checkFollowLastLines.
bool Judge::isFollowClosingLine(std::string_view line) {
    return line == followStoppedLine || line == noFanLine || line.starts_with(lostFanPrefix) ||
           line.starts_with("aeridon: lost the temperature sensor ") ||
           (line.starts_with("aeridon: no ") && line.ends_with(" temperature sensor"));
}

// The curve as the tool reads its arguments: tenths, divided as strtod rounds them.
std::vector<oracle::CurvePoint> Judge::followCurve() const {
    std::vector<oracle::CurvePoint> curve;
    for (const FollowCase::Point& point : case_.follow->points) {
        curve.push_back({point.celsiusTenths / 10.0, point.percentTenths / 10.0});
    }
    return curve;
}

// The degrees a read of `sensor` gave: answered, of a size a reply holds, and a temperature.
std::optional<double> Judge::temperature(const Request& read, const Sensor& sensor) const {
    if (!read.accepted || sensor.size > valueBytes) {
        return std::nullopt;
    }
    return oracle::decodeTemperature(std::span(read.reply).first(sensor.size), sensor.type);
}

// "follow: <key> <degrees> °C, fans at <percent> %", the numbers to a tenth, the percentage
// exactly as oracle::tenths shows the level.
bool Judge::isAnnouncement(std::string_view line, const Reading& reading, double level) const {
    std::string prefix(announcementPrefix);
    prefix += reading.key;
    prefix += " ";
    constexpr std::string_view middle = " °C, fans at ";
    constexpr std::string_view suffix = " %";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) {
        return false;
    }
    line.remove_prefix(prefix.size());
    line.remove_suffix(suffix.size());
    const std::size_t split = line.find(middle);
    if (split == std::string_view::npos) {
        return false;
    }
    const auto near = [](std::string_view text, double value) {
        const std::string number(text);
        char* end = nullptr;
        const double shown = std::strtod(number.c_str(), &end);
        const bool digits =
            !number.empty() && number.find_first_not_of("-.0123456789") == std::string::npos;
        return digits && end == number.c_str() + number.size() &&
               std::abs(shown - value) <= 0.05 + 1e-9;
    };
    return near(line.substr(0, split), reading.celsius) &&
           line.substr(split + middle.size()) == oracle::tenths(level);
}

// "SMC: manual fan <n> via FS! ok (attempt <a>)" or "SMC: failed to enter manual mode via FS!".
bool Judge::isForceEntryLine(std::string_view line, int fan) const {
    if (line == forceFailedLine) {
        return true;
    }
    for (int attempt = 1; attempt <= forceAttempts; ++attempt) {
        if (line == forcedLine(fan, attempt)) {
            return true;
        }
    }
    return false;
}

class Judge::Walk {
  public:
    Walk(const Judge& judge, const std::vector<sim::TraceEvent>& trace, std::size_t at)
        : judge_(&judge), trace_(&trace), at_(at) {}

    // The next event the judge follows, or null at the end of the trace.
    const sim::TraceEvent* peek() {
        while (at_ < trace_->size() && !followed((*trace_)[at_])) {
            ++at_;
        }
        return at_ < trace_->size() ? &(*trace_)[at_] : nullptr;
    }
    std::size_t at() {
        peek();
        return at_;
    }
    void skip() { ++at_; }
    // The next exchange, which must come now: nothing printed, no pause before it.
    Request exchange(const std::string& what) {
        const sim::TraceEvent* event = peek();
        if (event == nullptr || event->kind != sim::TraceEvent::Kind::structCall) {
            judge_->fail(what + " comes next, not " + describe(event));
        }
        ++at_;
        return judge_->parse(*event);
    }
    // The next line, which must come now and read `line`.
    void line(const std::string& line) {
        const sim::TraceEvent* event = peek();
        if (event == nullptr || event->kind != sim::TraceEvent::Kind::output ||
            event->line != line) {
            judge_->fail("the line " + line + " comes next, not " + describe(event));
        }
        ++at_;
    }
    std::string describe(const sim::TraceEvent* event) const {
        if (event == nullptr) {
            return "the end of the run";
        }
        switch (event->kind) {
        case sim::TraceEvent::Kind::structCall: {
            const Request request = judge_->parse(*event);
            return "command " + std::to_string(request.command) + " on " + request.key;
        }
        case sim::TraceEvent::Kind::pause:
            return "a pause of " + std::to_string(event->pauseUs) + " us";
        case sim::TraceEvent::Kind::output:
            return "the line " + event->line;
        case sim::TraceEvent::Kind::signal:
            return "the signal";
        default:
            return "another event";
        }
    }

  private:
    static bool followed(const sim::TraceEvent& event) {
        return event.kind == sim::TraceEvent::Kind::structCall ||
               event.kind == sim::TraceEvent::Kind::pause ||
               event.kind == sim::TraceEvent::Kind::output ||
               event.kind == sim::TraceEvent::Kind::signal;
    }

    const Judge* judge_;
    const std::vector<sim::TraceEvent>* trace_;
    std::size_t at_;
};

// The search for follow's sensors, judged request by request. A key given by name: its key
// information, then, for a temperature type, one read. A group: "#KEY" read as readKey reads
// it, then each index below its count in order, the key information of each listed key whose
// name begins with "T", and after the listing one read of each temperature key of the group, in
// the order listed. A sensor counts when that read gives a temperature; the hottest reading,
// the first of equals, is where follow starts. The sensors that count, in order.
std::vector<Judge::Sensor> Judge::checkSensorSearch(Walk& walk,
                                                    std::optional<Reading>& hottest) const {
    const std::string& choice = case_.follow->sensor;
    std::vector<Sensor> inUse;
    const auto readSensor = [&](const Sensor& sensor) {
        if (sensor.size == 0) {
            return; // nothing can be read of a key without a size
        }
        const Request read = walk.exchange("the read of the sensor " + sensor.key);
        REQUIRE(read.command == commandRead && read.key == sensor.key &&
                    read.dataSize == sensor.size,
                "follow reads the sensor " + sensor.key + " with the size it reported, not " +
                    std::to_string(read.command) + " on " + read.key);
        const std::optional<double> celsius = temperature(read, sensor);
        if (!celsius) {
            return;
        }
        inUse.push_back(sensor);
        if (!hottest || *celsius > hottest->celsius) {
            hottest = Reading{sensor.key, *celsius};
        }
    };
    const auto askAbout = [&](const std::string& name) -> std::optional<Sensor> {
        const Request info = walk.exchange("the key information of " + name);
        REQUIRE(info.command == commandKeyInfo && info.key == name,
                "follow asks about " + name + " next, not " + std::to_string(info.command) +
                    " on " + info.key);
        if (!info.accepted || !oracle::isTemperatureType(info.repliedType)) {
            return std::nullopt;
        }
        return Sensor{name, info.repliedType, info.repliedSize};
    };
    if (choice != "cpu" && choice != "gpu" && choice != "hottest") {
        if (const std::optional<Sensor> sensor = askAbout(choice)) {
            readSensor(*sensor);
        }
        return inUse;
    }
    std::optional<std::uint32_t> count;
    const Request countInfo = walk.exchange("the key information of #KEY");
    REQUIRE(countInfo.command == commandKeyInfo && countInfo.key == keyCountKey,
            "follow counts the keys first, not " + countInfo.key);
    if (countInfo.accepted && countInfo.repliedSize > 0) {
        const Request countRead = walk.exchange("the read of #KEY");
        REQUIRE(countRead.command == commandRead && countRead.key == keyCountKey &&
                    countRead.dataSize == countInfo.repliedSize,
                "follow reads #KEY with the size it reported");
        if (countRead.accepted && countInfo.repliedSize >= keyCountBytes &&
            countInfo.repliedSize <= valueBytes) {
            count = std::uint32_t{countRead.reply[0]} << 24 |
                    std::uint32_t{countRead.reply[1]} << 16 |
                    std::uint32_t{countRead.reply[2]} << 8 | countRead.reply[3];
        }
    }
    std::vector<Sensor> listed;
    for (std::uint32_t index = 0; count && index < *count; ++index) {
        const Request entry = walk.exchange("the key at index " + std::to_string(index));
        REQUIRE(entry.command == commandKeyAtIndex && entry.index == index,
                "follow asks for the key at index " + std::to_string(index) + " next, not " +
                    std::to_string(entry.command) + " on " + entry.key);
        // The first index that finds no key ends the list, whatever the count claims.
        if (!entry.accepted) {
            break;
        }
        if (entry.repliedKey[0] != temperatureInitial) {
            continue;
        }
        if (std::optional<Sensor> sensor = askAbout(entry.repliedKey)) {
            listed.push_back(std::move(*sensor));
        }
    }
    for (const Sensor& sensor : listed) {
        const oracle::SensorGroup group = oracle::sensorGroup(sensor.key, sensor.type);
        if (choice == "hottest" || (choice == "cpu" && group == oracle::SensorGroup::cpu) ||
            (choice == "gpu" && group == oracle::SensorGroup::gpu)) {
            readSensor(sensor);
        }
    }
    return inUse;
}

// A fan that follow found out of manual mode, taken back: as set-percent takes it (the unlock,
// the mode key's attempts and pauses, or the force bits), never written with 0, then its known
// target key written once, with the target of the current level, only after its manual mode was
// read back in this take-back; then the line that says so. Judged by its bounds and by what it
// may ask and write, not step by step. Absent when the fan was taken back; otherwise how follow
// ended, with `handBack` where the hand-back begins.
std::optional<Judge::FollowEnd> Judge::checkTakeBack(Walk& walk, Held& held, double level,
                                                     std::size_t& handBack) {
    const std::string f = "fan " + std::to_string(held.fan);
    const std::size_t exchangeBound = held.forced ? forcedExchangesPerFan
                                      : unlock_   ? unlockExchangesPerFan
                                                  : directExchangesPerFan;
    const std::uint64_t pauseBound = held.forced ? forcedPausePerFanUs
                                     : unlock_   ? unlockPausePerFanUs
                                                 : directPausePerFanUs;
    std::size_t exchanges = 0;
    std::uint64_t paused = 0;
    std::map<std::string, bool> acceptedManual; // mode keys that took a 1 in this take-back
    bool forceSet = false;                      // a write with the fan's bit set was taken
    std::optional<std::uint16_t> maskSeen;      // the force bits as last read
    std::optional<std::string> confirmedBy;
    bool targetWritten = false;
    bool targetTaken = false;
    bool refusalLine = false;
    Fan plan = held.range;
    plan.target = oracle::target(plan.minimum, plan.maximum, oracle::fraction(level));
    for (;;) {
        const sim::TraceEvent* event = walk.peek();
        REQUIRE(event != nullptr, f + " is taken back, or follow ends and gives the fans back");
        const std::size_t at = walk.at();
        walk.skip();
        if (event->kind == sim::TraceEvent::Kind::signal) {
            handBack = at + 1;
            return FollowEnd::stopped;
        }
        if (event->kind == sim::TraceEvent::Kind::pause) {
            const bool poll = event->pauseUs == pollPauseUs && unlock_ && !held.forced;
            REQUIRE(!targetWritten && (event->pauseUs == retryPauseUs || poll),
                    f +
                        " pauses 100 ms between attempts (200 ms between polls under the "
                        "unlock) while it is taken back, not " +
                        std::to_string(event->pauseUs) + " us");
            paused += event->pauseUs;
            REQUIRE(paused <= pauseBound, f + " pauses " + std::to_string(paused) +
                                              " us while it is taken back, at most " +
                                              std::to_string(pauseBound));
            continue;
        }
        if (event->kind == sim::TraceEvent::Kind::output) {
            if (event->line == takenBackLine(held.fan)) {
                REQUIRE(targetTaken, f + " is announced as taken back only once the SMC took "
                                         "its target");
                if (!held.forced && *confirmedBy != held.modeKey) {
                    held.modeKey = *confirmedBy;
                    held.modeSize.reset();
                }
                return std::nullopt;
            }
            if (targetWritten) {
                REQUIRE(!targetTaken && !refusalLine &&
                            event->line == targetFailedLine(held.targetKey, plan.target),
                        "after " + f +
                            "'s target in its take-back only the refusal's line: " + event->line);
                refusalLine = true;
                continue;
            }
            REQUIRE(held.forced ? isForceEntryLine(event->line, held.fan)
                                : isEntryLine(event->line, held.fan),
                    "a line that " + f + "'s take-back does not call for: " + event->line);
            continue;
        }
        if (event->kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(*event);
        if (request.key == "FNum" && request.command == commandKeyInfo) {
            REQUIRE(!targetTaken, f + ", whose target the SMC took, is announced as taken back");
            REQUIRE(!targetWritten || refusalLine, "the refusal of " + f + "'s target is reported");
            handBack = at;
            return FollowEnd::lostFan;
        }
        REQUIRE(++exchanges <= exchangeBound, f + " makes at most " +
                                                  std::to_string(exchangeBound) +
                                                  " exchanges while it is taken back");
        REQUIRE(!targetWritten,
                f + " asks nothing more once its target was written: " + request.key);
        if (oracle::isFanTargetKey(request.key)) {
            REQUIRE(request.key == held.targetKey && request.command == commandWrite,
                    f + " writes its known target key " + held.targetKey +
                        " without asking about it again: command " +
                        std::to_string(request.command) + " on " + request.key);
            REQUIRE(confirmedBy.has_value(), request.key + " is written before " + f +
                                                 "'s manual mode was read back in its take-back");
            checkTargetValue(request, plan);
            targetWritten = true;
            targetTaken = request.accepted;
            if (targetTaken) {
                held.target = plan.target;
            }
            continue;
        }
        if (request.key == "Ftst") {
            REQUIRE(
                unlock_ && !held.forced &&
                    (request.command == commandKeyInfo ||
                     (request.command == commandWrite && request.value == modeValue(manualMode))),
                f + " asks about Ftst and writes 1 into it only under the unlock");
            continue;
        }
        if (held.forced) {
            REQUIRE(request.key == forceBitsKey,
                    f + ", without a mode key, is taken back through the force bits only: " +
                        request.key);
            if (request.command == commandRead) {
                maskSeen = maskRead(request);
                confirmedBy.reset();
                if (forceSet && maskSeen && oracle::isForced(*maskSeen, held.fan)) {
                    confirmedBy = forceBitsKey;
                }
            } else if (request.command == commandWrite) {
                REQUIRE(maskSeen && request.value == maskValue(withBit(*maskSeen, held.fan)),
                        f + " writes the force bits as it last read them, with its own bit set: " +
                            std::to_string(request.writtenMask));
                forceSet = forceSet || request.accepted;
                confirmedBy.reset();
            }
            continue;
        }
        REQUIRE(oracle::isFanModeKey(request.key) && oracle::fanOf(request.key) == held.fan,
                f + " is taken back through its own mode keys (and Ftst under the unlock) only: " +
                    request.key);
        if (request.command == commandWrite) {
            REQUIRE(request.value == modeValue(manualMode),
                    f + " writes only 1 into " + request.key + " while it is taken back");
            acceptedManual[request.key] = acceptedManual[request.key] || request.accepted;
            confirmedBy.reset();
        } else if (request.command == commandRead) {
            confirmedBy.reset();
            if (request.accepted && acceptedManual[request.key] &&
                key(request.key)->size <= valueBytes && request.replied == manualMode) {
                confirmedBy = request.key;
            }
        }
    }
}

// follow, from the first request to the end: the search for the sensors; the fans taken at the
// first level exactly as set-percent takes them; then interval after interval a pause of the
// interval, one read of each sensor in use, a new level and its line when it moves, each fan's
// mode read (its key information asked once) and a fan out of manual mode taken back, and a
// target written only for a fan whose target moved; and finally every fan given back as auto
// gives them back, with the status and the last line of the way it ended.
void Judge::checkFollow(const std::vector<sim::TraceEvent>& trace,
                        std::optional<std::size_t> signal) {
    const FollowCase& settings = *case_.follow;
    const std::vector<oracle::CurvePoint> curve = followCurve();
    const double hysteresis = settings.hysteresisTenths / 10.0;
    Walk walk(*this, trace, 0);
    std::optional<Reading> hottest;
    const std::vector<Sensor> sensors = checkSensorSearch(walk, hottest);
    if (!hottest) {
        for (const sim::TraceEvent* event = walk.peek(); event != nullptr; event = walk.peek()) {
            REQUIRE(event->kind == sim::TraceEvent::Kind::output,
                    "without a sensor follow asks nothing more, and writes nothing: " +
                        walk.describe(event));
            walk.skip();
        }
        REQUIRE(status_ == statusFailed, "follow without a sensor fails");
        checkFollowLastLines(trace, {noSensorLine(settings.sensor)});
        return;
    }
    double level = oracle::curvePercent(curve, hottest->celsius);
    takePercent_ = level;

    // The fans are taken until the first level's line, the signal, or the hand-back after no
    // fan could be taken, whose fan count is the second that follow reads.
    const std::size_t takeBegin = walk.at();
    std::size_t takeEnd = trace.size();
    int fanCounts = 0;
    for (std::size_t i = takeBegin; i < trace.size() && takeEnd == trace.size(); ++i) {
        const sim::TraceEvent& event = trace[i];
        const bool countAsked = event.kind == sim::TraceEvent::Kind::structCall &&
                                parse(event).key == "FNum" &&
                                parse(event).command == commandKeyInfo && ++fanCounts == 2;
        const bool announced = event.kind == sim::TraceEvent::Kind::output &&
                               event.line.starts_with(announcementPrefix);
        if (i == signal || countAsked || announced) {
            takeEnd = i;
        }
    }
    const bool stoppedWhileTaking = signal && takeEnd == *signal;
    const std::array<Turn, namedFans> turns =
        checkSetPercent(trace, takeBegin, takeEnd, stoppedWhileTaking);
    std::vector<Held> held;
    for (int fan = 0; fan < namedFans; ++fan) {
        const Turn& turn = turns[static_cast<std::size_t>(fan)];
        if (turn.targetAccepted) {
            Held fanHeld;
            fanHeld.fan = fan;
            fanHeld.forced = turn.forcedFan;
            fanHeld.modeKey = turn.tookManual;
            fanHeld.targetKey = turn.targetKey;
            fanHeld.targetSize = key(turn.targetKey)->size;
            fanHeld.range = plan(fan);
            fanHeld.target = fanHeld.range.target;
            held.push_back(std::move(fanHeld));
        }
    }

    FollowEnd end = FollowEnd::stopped;
    std::size_t handBack = trace.size();
    int lostFan = -1;
    if (stoppedWhileTaking) {
        handBack = *signal + 1;
    } else if (takeEnd == trace.size() || trace[takeEnd].kind != sim::TraceEvent::Kind::output) {
        REQUIRE(takeEnd < trace.size(), "follow ends by giving the fans back");
        REQUIRE(held.empty(), "follow goes on once a fan was taken");
        end = FollowEnd::noFan;
        handBack = takeEnd;
    } else {
        REQUIRE(!held.empty(), "follow announces its level only once a fan was taken");
        REQUIRE(isAnnouncement(trace[takeEnd].line, *hottest, level),
                "the first line of follow names " + hottest->key + " and the level " +
                    std::to_string(level) + ": " + trace[takeEnd].line);
        walk = Walk(*this, trace, takeEnd + 1);
        // The level's line comes whenever the level as shown changes.
        std::string shown = oracle::tenths(level);
        int failedReadings = 0;
        for (bool going = true; going;) {
            const sim::TraceEvent* pause = walk.peek();
            REQUIRE(pause != nullptr && pause->kind == sim::TraceEvent::Kind::pause &&
                        pause->pauseUs == settings.intervalUs(),
                    "each interval begins with a pause of " +
                        std::to_string(settings.intervalUs()) + " us, not " + walk.describe(pause));
            walk.skip();
            if (signal && walk.at() == *signal) {
                handBack = *signal + 1;
                break;
            }
            std::optional<Reading> reading;
            for (const Sensor& sensor : sensors) {
                const Request read = walk.exchange("the read of the sensor " + sensor.key);
                REQUIRE(read.command == commandRead && read.key == sensor.key &&
                            read.dataSize == sensor.size,
                        "each interval reads the sensors in use in order, without asking about "
                        "them: " +
                            sensor.key + " next, not command " + std::to_string(read.command) +
                            " on " + read.key);
                const std::optional<double> celsius = temperature(read, sensor);
                if (celsius && (!reading || *celsius > reading->celsius)) {
                    reading = Reading{sensor.key, *celsius};
                }
            }
            if (reading) {
                failedReadings = 0;
                level = oracle::nextLevel(curve, level, reading->celsius, hysteresis);
                if (oracle::tenths(level) != shown) {
                    const sim::TraceEvent* line = walk.peek();
                    REQUIRE(line != nullptr && line->kind == sim::TraceEvent::Kind::output &&
                                isAnnouncement(line->line, *reading, level),
                            "the level as shown moves from " + shown + " to " +
                                oracle::tenths(level) + " at " + reading->key +
                                ", and its line comes next, not " + walk.describe(line));
                    walk.skip();
                    shown = oracle::tenths(level);
                }
            } else if (++failedReadings >= lostAfterFailedReadings) {
                end = FollowEnd::lostSensor;
                handBack = walk.at();
                break;
            }
            for (Held& fan : held) {
                const std::string f = "fan " + std::to_string(fan.fan);
                if (!fan.modeSize) {
                    const Request info = walk.exchange("the key information of " + fan.modeKey);
                    REQUIRE(info.command == commandKeyInfo && info.key == fan.modeKey,
                            f + "'s mode " + fan.modeKey +
                                " is asked about before it is first read, not command " +
                                std::to_string(info.command) + " on " + info.key);
                    if (info.accepted) {
                        fan.modeSize = info.repliedSize;
                    }
                }
                bool manual = false;
                if (fan.modeSize && *fan.modeSize > 0) {
                    const Request read = walk.exchange("the read of " + fan.modeKey);
                    REQUIRE(read.command == commandRead && read.key == fan.modeKey &&
                                read.dataSize == *fan.modeSize,
                            f + "'s mode " + fan.modeKey +
                                " is read with the size it reported, not command " +
                                std::to_string(read.command) + " on " + read.key);
                    const bool whole = read.accepted && *fan.modeSize <= valueBytes;
                    manual = fan.forced ? whole && *fan.modeSize >= 2 &&
                                              oracle::isForced(read.repliedMask, fan.fan)
                                        : whole && read.replied == manualMode;
                }
                if (manual) {
                    continue;
                }
                if (const auto ended = checkTakeBack(walk, fan, level, handBack)) {
                    end = *ended;
                    lostFan = fan.fan;
                    going = false;
                    break;
                }
            }
            for (Held& fan : held) {
                const std::int64_t target =
                    oracle::target(fan.range.minimum, fan.range.maximum, oracle::fraction(level));
                if (!going || target == fan.target) {
                    continue;
                }
                if (fan.targetSize > 0) {
                    const Request write = walk.exchange("the write of " + fan.targetKey);
                    REQUIRE(write.command == commandWrite && write.key == fan.targetKey,
                            "fan " + std::to_string(fan.fan) +
                                "'s target moved: its known target key " + fan.targetKey +
                                " is written next, not command " + std::to_string(write.command) +
                                " on " + write.key);
                    Fan moved = fan.range;
                    moved.target = target;
                    checkTargetValue(write, moved);
                    if (write.accepted) {
                        fan.target = target;
                        continue;
                    }
                }
                walk.line(targetFailedLine(fan.targetKey, target));
            }
        }
    }
    checkHandBack(trace, handBack);
    std::vector<std::string> closing;
    switch (end) {
    case FollowEnd::stopped:
        closing = {followStoppedLine};
        break;
    case FollowEnd::noFan:
        closing = {noFanLine};
        if (case_.ordinaryUser) {
            closing.push_back(needsRootLine);
        }
        break;
    case FollowEnd::lostSensor:
        closing = {lostSensorLine(settings.sensor)};
        break;
    case FollowEnd::lostFan:
        closing = {lostFanLine(lostFan)};
        break;
    }
    REQUIRE(status_ == (end == FollowEnd::stopped ? statusDone : statusFailed),
            "follow stopped by its signal exits with 0, ended any other way with 1");
    checkFollowLastLines(trace, closing);
}

// The lines that close a follow run: exactly `closing`, last, after the last request; no other
// closing line of follow, nor set-percent's, anywhere.
void Judge::checkFollowLastLines(const std::vector<sim::TraceEvent>& trace,
                                 const std::vector<std::string>& closing) const {
    std::vector<std::size_t> lines;
    std::size_t lastRequest = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == sim::TraceEvent::Kind::output) {
            lines.push_back(i);
            const std::string& line = trace[i].line;
            REQUIRE(line != interruptedLine, "follow never says it was interrupted: " + line);
            if (isFollowClosingLine(line) || line == needsRootLine) {
                REQUIRE(std::count(closing.begin(), closing.end(), line) == 1,
                        "a closing line that this run does not call for: " + line);
            }
        } else if (trace[i].kind == sim::TraceEvent::Kind::structCall ||
                   trace[i].kind == sim::TraceEvent::Kind::pause) {
            lastRequest = i;
        }
    }
    REQUIRE(lines.size() >= closing.size(), "follow ends with the lines " + closing.front());
    const std::size_t first = lines.size() - closing.size();
    for (std::size_t i = 0; i < closing.size(); ++i) {
        const std::size_t at = lines[first + i];
        REQUIRE(trace[at].line == closing[i] && at > lastRequest,
                "the last lines, after the last request: " + closing[i] + ", not " +
                    trace[at].line);
    }
    for (std::size_t i = 0; i < first; ++i) {
        const std::string& line = trace[lines[i]].line;
        REQUIRE(!isFollowClosingLine(line) && line != needsRootLine,
                "a closing line before the end: " + line);
    }
}

void Judge::check(sim::Simulator& simulator) {
    const std::vector<sim::TraceEvent>& trace = simulator.trace();
    REQUIRE(out_.empty(), "nothing goes to standard output");
    const std::optional<std::size_t> signal = checkSignal(trace);
    if (case_.machine.open != sim::OpenBehaviour::ok) {
        REQUIRE(status_ == statusFailed && err_ == "Cannot open AppleSMC\n",
                "an SMC that does not open");
        REQUIRE(std::none_of(trace.begin(), trace.end(),
                             [](const sim::TraceEvent& event) {
                                 return event.kind == sim::TraceEvent::Kind::structCall;
                             }),
                "no exchange without a connection");
        return;
    }
    // The end state first: it is what the user is left with, and the rules about the trace
    // below would otherwise report a stranded fan only by its cause.
    if (case_.follow) {
        // follow's own writes are those before the hand-back, which begins with the second
        // question about the fan count (the first takes the fans), not counting one for a
        // sensor named FNum; without it there is no hand-back.
        std::vector<std::size_t> countsAsked;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].kind == sim::TraceEvent::Kind::structCall) {
                const Request request = parse(trace[i]);
                if (request.key == "FNum" && request.command == commandKeyInfo) {
                    countsAsked.push_back(i);
                }
            }
        }
        if (case_.follow->sensor == "FNum" && !countsAsked.empty()) {
            countsAsked.erase(countsAsked.begin());
        }
        const std::size_t handBack = countsAsked.size() >= 2 ? countsAsked[1] : trace.size();
        recordHistory(trace, handBack);
        checkFinalState(simulator);
        checkFollow(trace, signal);
        return;
    }
    recordHistory(trace, signal.value_or(trace.size()));
    checkFinalState(simulator);
    if (case_.automatic) {
        const bool anyWritten = checkHandBack(trace, 0);
        REQUIRE(status_ == (anyWritten ? statusDone : statusFailed),
                "the status follows whether a write was accepted");
    } else {
        checkSetPercent(trace, 0, signal.value_or(trace.size()), signal.has_value());
        if (signal) {
            checkHandBack(trace, *signal + 1);
            REQUIRE(status_ == signalledStatusBase + case_.interruption->number,
                    "a run stopped by a signal exits with 128 + the signal");
        }
    }
    checkLastLines(trace, signal.has_value());
}

} // namespace
} // namespace aeridon::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    aeridon::fuzz::keepReportsVisible();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aeridon;
    using namespace aeridon::fuzz;

    const HostileCase hostile = decodeHostileCase({data, size});
    const std::string percent = Judge::percentText(hostile.percent);
    const std::vector<std::string> followArguments =
        hostile.follow ? hostile.follow->arguments() : std::vector<std::string>{};
    std::vector<const char*> argv;
    if (hostile.follow) {
        argv = {"follow"};
        for (const std::string& word : followArguments) {
            argv.push_back(word.c_str());
        }
    } else if (hostile.automatic) {
        argv = {"auto"};
    } else {
        argv = {"set-percent", percent.c_str()};
    }
    // The signal is raised in this process; set-percent and follow catch it while they run,
    // and the case format never schedules one for auto.
    sim::Options options;
    options.effectiveUser = hostile.ordinaryUser ? ordinaryUser : rootUser;
    options.signal = hostile.interruption;
    if (hostile.follow && hostile.follow->wakeUs) {
        options.wakesUs = {*hostile.follow->wakeUs};
    }
    sim::Simulator simulator(hostile.machine, options);
    const platform::AttachedDevice attached(simulator);
    int status = -1;
    {
        const QuietStandardError quiet;
        SMC smc;
        status = runCommandLine(argv, smc);
    }
    const std::string err = printed(simulator, sim::OutputStream::standardError);
    const std::string out = printed(simulator, sim::OutputStream::standardOutput);
    Judge(hostile, status, err, out).check(simulator);
    return 0;
}
