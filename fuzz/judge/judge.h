// The hostile SMC's judge (see hostile_smc_fuzzer.cpp), shared by the files that hold each
// command's rules: the bounds that the retry rules give, where the fields lie in a parameter
// block, the lines the tool prints, a request as the judge reads it from the trace, and the
// Judge itself. set-percent's rules are in set_percent.cpp, the hand-back's (auto, the end of
// follow, an interrupted set-percent) in hand_back.cpp, follow's in follow.cpp, and the final
// state's in final_state.cpp; judge.cpp reads the requests and runs the rules for the command.
#pragma once

#include "hostile_case.h"
#include "judge/final_state.h"
#include "judge/set_percent.h"
#include "oracle.h"
#include "sim/simulator.h"
#include "support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::fuzz::judge {

// Judges a condition; the message is built only when the condition fails, since the judge runs
// on every byte of every exchange.
#define REQUIRE(holds, what)                                                                       \
    do {                                                                                           \
        if (!(holds)) {                                                                            \
            fail(what);                                                                            \
        }                                                                                          \
    } while (false)

// Fans whose key names have four characters: the tool cannot even ask about fan 10 and up.
inline constexpr int namedFans = 10;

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
inline constexpr std::size_t countExchanges = 2;
inline constexpr std::size_t directExchangesPerFan = 120;
inline constexpr std::size_t unlockExchangesPerFan = 326;
inline constexpr std::size_t forcedExchangesPerFan = 142;
inline constexpr std::size_t releaseExchangesPerFan = 12;
inline constexpr std::size_t releaseLockExchanges = 4;
inline constexpr std::size_t releaseForceExchanges = 6;

// Pauses per fan: 20 x 100 ms under direct and through the force bits; 50 x 200 ms of polling
// and 40 x 100 ms of attempts under the unlock. The two pause lengths are the only ones there
// are.
inline constexpr std::uint64_t directPausePerFanUs = 2'000'000;
inline constexpr std::uint64_t forcedPausePerFanUs = 2'000'000;
inline constexpr std::uint64_t unlockPausePerFanUs = 14'000'000;
inline constexpr std::uint32_t retryPauseUs = 100'000;
inline constexpr std::uint32_t pollPauseUs = 200'000;
// Attempts to set a fan's force bit; a pause follows each failed one.
inline constexpr int forceAttempts = 20;

inline const std::string forceBitsKey(oracle::forceBitsKey);

// Where the fields lie in a parameter block (little-endian).
inline constexpr std::size_t blockSize = 80;
inline constexpr std::size_t keyOffset = 0;
inline constexpr std::size_t dataSizeOffset = 28;
inline constexpr std::size_t resultOffset = 40;
inline constexpr std::size_t commandOffset = 42;
inline constexpr std::size_t valueOffset = 48;
inline constexpr std::size_t valueBytes = 32;
inline constexpr std::uint8_t commandRead = 5;
inline constexpr std::uint8_t commandWrite = 6;
inline constexpr std::uint8_t commandKeyAtIndex = 8;
inline constexpr std::uint8_t commandKeyInfo = 9;
inline constexpr std::size_t dataTypeOffset = 32;
inline constexpr std::size_t indexOffset = 44;

inline constexpr std::uint32_t exchangeSelector = 2;
inline constexpr std::int64_t fpe2Largest = 16383;

// A mode key's byte 0: the fan under manual control, or under the SMC's own.
inline constexpr std::uint8_t manualMode = 1;
inline constexpr std::uint8_t automaticMode = 0;

// The statuses of a command: it did something, it did nothing, a signal stopped it (this plus
// the signal's number).
inline constexpr int statusDone = 0;
inline constexpr int statusFailed = 1;
inline constexpr int signalledStatusBase = 128;

inline const std::string interruptedLine =
    "aeridon: interrupted, fans returned to automatic control";
inline const std::string needsRootLine =
    "aeridon: changing fan settings needs root: run it with sudo";

// How follow ends, each with its closing line.
inline const std::string followStoppedLine =
    "aeridon: follow stopped, fans returned to automatic control";
inline const std::string noFanLine =
    "aeridon: no fan could be taken into manual mode, fans returned to automatic control";
inline std::string noSensorLine(const std::string& sensor) {
    std::string line = "aeridon: no ";
    line += sensor;
    line += " temperature sensor";
    return line;
}
inline std::string lostSensorLine(const std::string& sensor) {
    std::string line = "aeridon: lost the temperature sensor ";
    line += sensor;
    line += ", fans returned to automatic control";
    return line;
}
inline constexpr std::string_view lostFanPrefix = "aeridon: could not take fan ";
inline std::string lostFanLine(int fan) {
    std::string line(lostFanPrefix);
    line += std::to_string(fan);
    line += " back into manual mode, fans returned to automatic control";
    return line;
}
inline std::string takenBackLine(int fan) {
    std::string line = "follow: fan ";
    line += std::to_string(fan);
    line += " taken back into manual mode";
    return line;
}
inline constexpr std::string_view announcementPrefix = "follow: ";
// Readings in a row that may fail before follow gives up its sensor.
inline constexpr int lostAfterFailedReadings = 3;
// The first 2 bytes of "#KEY" and the like are read as a big-endian count of 4 bytes.
inline const std::string keyCountKey = "#KEY";
inline constexpr std::uint32_t keyCountBytes = 4;
inline constexpr char temperatureInitial = 'T';

inline std::string returnedLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " returned to automatic";
}
inline std::string stillManualLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " is still in manual mode";
}
inline std::string forcedLine(int fan, int attempt) {
    return "SMC: manual fan " + std::to_string(fan) + " via FS! ok (attempt " +
           std::to_string(attempt) + ")";
}
inline const std::string forceFailedLine = "SMC: failed to enter manual mode via FS!";
inline std::string noModeKeyLine(int fan) {
    return "SMC: no mode key for fan " + std::to_string(fan);
}
inline std::string noTargetKeyLine(int fan) {
    return "SMC: no target key for fan " + std::to_string(fan);
}
inline std::string targetFailedLine(const std::string& key, std::int64_t rpm) {
    return "SMC: write " + key + "=" + std::to_string(rpm) + " failed";
}
inline std::string invalidRangeLine(int fan) {
    return "SMC: invalid RPM range fan " + std::to_string(fan);
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& block, std::size_t offset) {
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
inline std::array<std::uint8_t, valueBytes> modeValue(std::uint8_t mode) {
    std::array<std::uint8_t, valueBytes> value{};
    value[0] = mode;
    return value;
}

// The value area of a write of the force bits `mask`: two bytes, big-endian, then zeros.
inline std::array<std::uint8_t, valueBytes> maskValue(std::uint16_t mask) {
    std::array<std::uint8_t, valueBytes> value{};
    value[0] = static_cast<std::uint8_t>(mask >> 8);
    value[1] = static_cast<std::uint8_t>(mask);
    return value;
}

inline std::uint16_t withBit(std::uint16_t mask, int fan) {
    return static_cast<std::uint16_t>(mask | 1U << fan);
}
inline std::uint16_t withoutBit(std::uint16_t mask, int fan) {
    return static_cast<std::uint16_t>(mask & ~(1U << fan));
}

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

} // namespace aeridon::fuzz::judge
