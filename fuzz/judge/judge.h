// The hostile SMC's judge (see hostile_smc_fuzzer.cpp), shared by the files that hold each
// command's rules: the bounds that the retry rules give, where the fields lie in a parameter
// block, the lines the tool prints, a request as the judge reads it from the trace, and the
// Judge itself, and the walk along the trace that the hand-back and follow are judged by.
// set-percent's rules (and set-rpm's, which are set-percent's with a speed for a target) are in
// set_percent.cpp, the hand-back's (auto, every end of follow, an interrupted set-percent) in
// hand_back.cpp, follow's in follow.cpp (and, with --auto-below, the
// fans' turns between the system and the curve in auto_below.cpp), and the final state's in
// final_state.cpp; judge.cpp reads the requests and runs the rules for the command.
#pragma once

#include "hostile_case.h"
#include "judge/final_state.h"
#include "judge/set_percent.h"
#include "oracle.h"
#include "sim/simulator.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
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
//   minimum and maximum names: keyInfo Mn, mn, Mx, mx = 4; readKey of both = 4;
//   fanModeKey = 2                                                                  -> 10
//   direct: 20 attempts x (writeUInt8 + readKey = 5) = 100
//   unlock: keyInfo Ftst 1 + writeUInt8 3 + fanModeKey 2 + 50 polls x readKey 2 = 100
//           + 25 attempts x 5 + 15 fallback attempts x 5                            -> 306
//   target: fanTargetKey 2 + keyInfo 1 + writeKey 2                                 -> 5
//   back to automatic: writeUInt8                                                   -> 3
//   a fan without a mode key, whatever the strategy: keyInfo FS! 1, then 20 attempts x (readKey,
//   writeKey, readKey = 6), and back to automatic readKey 2 + writeKey 2 instead of 3
// So 10 + 100 + 5 + 3 = 118 per fan under direct, 10 + 306 + 5 + 3 = 324 under the unlock, and
// 10 + 1 + 120 + 5 + 4 = 140 through the force bits.
// A take of follow's at an interval (of a fan it lost, or never held) may unlock up to 3 times:
// each unlock writeUInt8 3 + fanModeKey 2 + 50 polls x (readKey of the mode key 2 + readKey of
// Ftst 2) = 205; with keyInfo Ftst 1 and the 40 attempts x 5 after it, 10 + 1 + 615 + 200 + 5 + 3
// = 834 per fan, and 3 x 50 x 200 ms + 40 x 100 ms = 34 s of pauses.
inline constexpr std::size_t countExchanges = 2;
inline constexpr std::size_t directExchangesPerFan = 118;
inline constexpr std::size_t unlockExchangesPerFan = 324;
inline constexpr std::size_t forcedExchangesPerFan = 140;
inline constexpr std::size_t retakeExchangesPerFan = 834;
inline constexpr std::uint64_t retakePausePerFanUs = 34'000'000;

// Pauses per fan: 20 x 100 ms under direct and through the force bits; 50 x 200 ms of polling
// and 40 x 100 ms of attempts under the unlock. The two pause lengths are the only ones there
// are.
inline constexpr std::uint64_t directPausePerFanUs = 2'000'000;
inline constexpr std::uint64_t forcedPausePerFanUs = 2'000'000;
inline constexpr std::uint64_t unlockPausePerFanUs = 14'000'000;
inline constexpr std::uint32_t retryPauseUs = 100'000;
inline constexpr std::uint32_t pollPauseUs = 200'000;
// The hand-back tries a request that fails 4 times in all, 100 ms apart, and looks for a fan's
// keys in as many rounds.
inline constexpr int handBackTries = 4;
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

inline const std::string needsRootLine =
    "aeridon: changing fan settings needs root: run it with sudo";
inline const std::string countUnreadLine =
    "aeridon: could not read the fan count, fans may still be in manual mode";
inline const std::string unlockLeftLine = "SMC: could not write Ftst back to 0";
// The end of set-percent, auto and follow on a Mac whose fan count reads 0.
inline const std::string noFansLine = "aeridon: this Mac has no fans";
// A run of chosen fans whose fan count cannot be read, or lacks one of them: nothing else.
inline const std::string chosenCountUnreadLine = "aeridon: could not read the fan count";
inline std::string noFanLine(int fan, int count) {
    return "aeridon: no fan " + std::to_string(fan) + ": this Mac has " +
           (count == 0   ? std::string("no fans")
            : count == 1 ? std::string("1 fan")
                         : std::to_string(count) + " fans");
}
// set-rpm's speed outside a fan's range, once the target clamped to it was taken.
inline std::string clampLine(int fan, std::int64_t minimum, std::int64_t maximum,
                             std::int64_t target) {
    return "aeridon: fan " + std::to_string(fan) + " runs from " + std::to_string(minimum) +
           " to " + std::to_string(maximum) + " RPM: set to " + std::to_string(target);
}
inline constexpr std::string_view clampLinePrefix = "aeridon: fan ";
// A target above what its key's coding holds, once the most it holds was written.
inline std::int64_t mostHeldBy(std::string_view type) {
    return oracle::isFloatType(type) ? oracle::fastestFan : fpe2Largest;
}
inline std::string cutLine(int fan, std::int64_t most, const std::string& key,
                           std::int64_t target) {
    return "aeridon: fan " + std::to_string(fan) + " set to " + std::to_string(most) +
           " RPM, the most " + key + " holds, not " + std::to_string(target);
}

// The line that closes a run that gave the fans back after a stop or a failure: its cause, then
// "fans returned to automatic control" only when every fan was given back.
inline std::string closingLine(const std::string& cause, bool complete) {
    return "aeridon: " + cause +
           (complete ? ", fans returned to automatic control"
                     : ", but some fans may still be in manual mode: run aeridon auto");
}
inline const std::string interruptedCause = "interrupted";
// How follow ends, each with its cause.
inline const std::string followStoppedCause = "follow stopped";
inline const std::string noFanCause = "no fan could be taken into manual mode";
inline std::string noSensorLine(const std::string& sensor) {
    std::string line = "aeridon: no ";
    line += sensor;
    line += " temperature sensor";
    return line;
}
inline std::string lostSensorCause(const std::string& sensor) {
    return "lost the temperature sensor " + sensor;
}
inline std::string lostFanCause(int fan) {
    return "could not take fan " + std::to_string(fan) + " back into manual mode";
}
inline std::string reclaimedCause(int fan) {
    return "the system keeps taking fan " + std::to_string(fan) + " back";
}
// A fan that the system takes back more often than this within the window, and that follow takes
// back each time, ends the run.
inline constexpr std::size_t mostTakeBacks = 5;
inline constexpr std::uint64_t takeBackWindowUs = 600'000'000;
inline std::string takenBackLine(int fan) {
    std::string line = "follow: fan ";
    line += std::to_string(fan);
    line += " taken back into manual mode";
    return line;
}
// A fan that follow does not hold is tried at every interval, until one of its tries fails this
// long after it was first found not held.
inline constexpr std::uint64_t lostFanAfterUs = 60'000'000;
// A sensor in use reading above this counts as this, with a line of its own.
inline constexpr double hottestCountedCelsius = 150;
inline std::string overheatLine(const std::string& key, double celsius) {
    return "follow: " + key + " reads " + oracle::tenths(celsius) + " °C, counted as 150 °C";
}
inline constexpr std::string_view announcementPrefix = "follow: ";
// Fans taken under --auto-below follow the curve this long at least before they go back to the
// system.
inline constexpr std::uint64_t onCurveAtLeastUs = 900'000'000;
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
// A fan whose mode could not be read back after the hand-back's 0, or whose mode key could not be
// found while its target holds a speed.
inline std::string mayBeManualLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " may still be in manual mode";
}
inline std::string forcedLine(int fan, int attempt) {
    return "SMC: manual fan " + std::to_string(fan) + " via FS! ok (attempt " +
           std::to_string(attempt) + ")";
}
inline const std::string forceFailedLine = "SMC: failed to enter manual mode via FS!";
// The line that ends an entry into manual mode that failed, through a mode key or the force bits.
inline bool isEntryFailedLine(std::string_view line) {
    return line.starts_with("SMC: failed to enter manual mode via ");
}
inline std::string noModeKeyLine(int fan) {
    return "SMC: no mode key for fan " + std::to_string(fan);
}
inline std::string unknownCodingLine(const std::string& key, int fan, const std::string& type) {
    return "SMC: target key " + key + " of fan " + std::to_string(fan) + " is coded as " + type +
           ", in which Aeridon does not write speeds";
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
    bool callFailed = false;  // the call itself did not return 0
    std::uint8_t result = 0;  // the reply's result, when the call returned 0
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

// What a run held before its hand-back: the fan count it read, when above 0, and each fan whose
// take ended with its target accepted (set-percent's, or follow's at any time), with the key
// that confirmed its manual mode (a mode key, or the force bits) and its target key, both as the
// last such take found them. The hand-back goes by these instead of looking again.
// A run's hand-back (`run`) touches no fan it never took that has no mode key to be found; auto,
// which knows nothing, looks at such a fan's target instead. A fan whose take stopped once its
// mode took the 1 (`unfinished`: a signal, or its 0 refused) is given back through that key, and
// its target, which the run never wrote, is left alone.
struct Taken {
    struct Fan {
        std::string modeKey;
        std::string targetKey;
        bool unfinished = false;
        std::int64_t target = 0; // of an unfinished take: the target it meant
    };
    std::optional<int> count;
    std::array<std::optional<Fan>, namedFans> fans{};
    bool run = false;
};

// How a hand-back went, as the judge followed it.
struct HandBackOutcome {
    bool countUnread = false; // the fan count could not be read: nothing was given back
    bool noFans = false;      // the fan count it read was 0: nothing was asked after it
    bool complete = false;    // every fan is out of manual mode, and Ftst locked under the unlock
    bool anyWritten = false;  // the SMC accepted a write
    int fans = 0;             // the fans it went through
    // Where each fan's manual mode lives as the hand-back used it: a mode key, the force bits,
    // or nothing when it found no mode to leave.
    std::array<std::string, namedFans> modeKeys{};
    std::array<bool, namedFans> stillManual{}; // the fan's "still in manual mode" line came
    bool unlockLeft = false;                   // "could not write Ftst back to 0" came
    // Of chosen fans: Ftst left at 1 because another fan may be in manual mode, as its mode read.
    bool unlockKept = false;
    // Of chosen fans: the first that the count it read lacks; nothing was given back.
    std::optional<int> missing;
    int count = 0; // the fan count it went by
};

class Judge {
  public:
    Judge(const HostileCase& hostile, int status, const std::string& err, const std::string& out)
        : case_(hostile), status_(status), err_(err), out_(out),
          unlock_(oracle::needsUnlock(hostile.machine.model)), takePercent_(hostile.percent),
          chosen_(oracle::chosenFans(hostile.fanList)) {}

    void check(sim::Simulator& simulator);
    // The words of the command that ran, for a report.
    std::string commandText() const;
    // Where the hand-back began in the trace just judged; absent for a run without one.
    std::optional<std::size_t> handBackBegin() const { return handBackBegin_; }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        violation(what + "\nmachine: " + case_.machineFile + "\ncommand: " + commandText() +
                  "\nstatus " + std::to_string(status_) + ", standard error:\n" + err_);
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
        bool clamped = false; // set-rpm's speed lies outside the range
    };
    Fan plan(int fan) const;
    int fanCount() const;
    // Whether the command is about fan `fan`: every fan without --fan.
    bool chosen(int fan) const {
        return !chosen_ || std::binary_search(chosen_->begin(), chosen_->end(), fan);
    }
    // The line that ends set-percent, set-rpm or follow at its fan count, when it ends there: on
    // a Mac without fans, with --fan, or when the count cannot be read and `everyFanNeedsCount`
    // (set-percent and set-rpm; follow reads it again at each take).
    std::optional<std::string> countRefusal(bool everyFanNeedsCount) const;
    // Whether the SMC turned down a write request in `trace`: only then does a failure without root
    // end with the root hint.
    bool writeTurnedDown(const std::vector<sim::TraceEvent>& trace) const;
    void checkOtherFansLeftAlone(const std::vector<sim::TraceEvent>& trace) const;
    // Whether the SMC answers the fan count with 0: a Mac without fans. The fan count goes missing
    // in the hand-back at most, so a run reads it as the machine gives it until then.
    bool fanless() const;

    Request parse(const sim::TraceEvent& event) const;
    void checkWellFormed(const Request& request, const sim::TraceEvent& event) const;
    void checkTargetValue(const Request& request, const Fan& fan) const;
    void recordHistory(const std::vector<sim::TraceEvent>& trace, std::size_t setPercentEnd);
    std::optional<std::size_t> checkSignal(const std::vector<sim::TraceEvent>& trace) const;
    static bool isClosingLine(std::string_view line);
    void checkClosingLines(const std::vector<sim::TraceEvent>& trace,
                           const std::vector<std::string>& closing) const;
    Taken takenBy(const std::array<Turn, namedFans>& turns) const;
    // The target it meant is the plan's for the percentage being taken at (takePercent_).
    std::optional<Taken::Fan> unfinishedBy(const Turn& turn, int fan) const;
    struct TakeResult {
        std::array<Turn, namedFans> turns{};
        std::size_t end = 0; // where the take stopped
    };
    TakeResult checkSetPercent(const std::vector<sim::TraceEvent>& trace, std::size_t begin,
                               std::size_t end, bool interrupted, TakeScope scope = {});
    void lookupStep(Turn& turn, int fan, const Request& request) const;
    void forceStep(Turn& turn, int fan, const Request& request,
                   std::optional<std::string>& due) const;
    void targetStep(Turn& turn, int fan, const Fan& plan, const Request& request,
                    std::optional<std::string>& due) const;
    bool isEntryLine(std::string_view line, int fan) const;
    // `endAt`: the hand-back in the middle of follow's run, after which the run goes on from
    // there; without it, nothing but the closing lines may follow.
    HandBackOutcome checkHandBack(const std::vector<sim::TraceEvent>& trace, std::size_t begin,
                                  const Taken& taken, std::size_t* endAt = nullptr);
    void checkFinalState(sim::Simulator& simulator) const;
    // The rule that checkFinalState states, of the machine as the run left it.
    void checkNoStrandedFan(sim::Simulator& simulator) const;

    // keys and doctor (read_only.cpp).
    void checkReadOnly(const std::vector<sim::TraceEvent>& trace) const;
    void checkKeys(const std::vector<Request>& listed, const std::map<std::string, Request>& infos,
                   const std::map<std::string, Request>& reads, bool complete) const;
    void checkDoctor() const;
    void checkHandBackFinalState(sim::Simulator& simulator, const HandBackOutcome& outcome) const;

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
    // A counted fan under follow, as the judge follows it: held, or tried at every interval.
    struct Held {
        int fan = 0;
        bool held = false;
        bool taken = false; // a take of it ended with its target taken, so its keys are known
        bool forced = false;
        std::string modeKey; // the key that confirmed manual mode, or the force bits
        std::optional<std::uint32_t> modeSize; // once follow has asked about the mode key
        std::string targetKey;
        std::uint32_t targetSize = 0;
        Fan range;
        std::int64_t target = 0;     // the last target the SMC took
        std::uint64_t notHeldUs = 0; // since when it is not held
        // When it was taken back within the last ten minutes, on the simulator's clock.
        std::deque<std::uint64_t> takenBackUs;
    };
    enum class FollowEnd { stopped, noFan, lostSensor, lostFan, reclaimed };
    // How a take of every fan went: the fans as it left them and the level it took them at, or
    // the end of the run and where its hand-back begins.
    struct FollowTake {
        std::vector<Held> fans;
        double level = 0;
        std::optional<FollowEnd> end;
        std::size_t handBack = 0;
    };
    // How a try of a fan that follow does not hold ended.
    enum class TryEnd { taken, failed, stopped };
    class Walk;
    class HandBackWalk;
    // The fan count as a run reads it before anything else: the count, when a try gave one; or
    // `stopped`, when a stop signal came in a pause between the tries, which then end.
    struct CountRead {
        std::optional<int> count;
        bool stopped = false;
    };
    CountRead checkCountRead(Walk& walk) const;
    void checkEndAtCount(Walk& walk, const std::string& line) const;
    std::vector<oracle::CurvePoint> followCurve() const;
    std::optional<double> temperature(const Request& read, const Sensor& sensor) const;
    std::optional<double> inUseReading(const Request& read, const Sensor& sensor) const;
    static bool shownAs(std::string_view text, double value);
    bool isAnnouncement(std::string_view line, const Reading& reading, double level) const;
    static std::string systemLine(const Reading& reading);
    std::optional<double> autoBelow() const;
    bool belowAutomatic(const Reading& reading, double margin) const;
    FollowTake checkTakeAll(Walk& walk, const Reading& reading, std::optional<std::size_t> signal,
                            bool countKnown);
    bool checkGiveBackToSystem(Walk& walk, const Reading& reading, std::vector<Held>& fans,
                               const Taken& taken, std::optional<std::size_t> signal,
                               bool& complete);
    static bool takenBackOnceTooOften(Held& held, std::uint64_t nowUs);
    bool isForceEntryLine(std::string_view line, int fan) const;
    std::vector<Sensor> checkSensorSearch(Walk& walk, std::optional<Reading>& hottest) const;
    TryEnd checkTakeBack(Walk& walk, Held& held, double level);
    TryEnd checkFirstTake(Walk& walk, Held& held, double level, std::optional<std::size_t> signal);
    std::string holdingKey(const Turn& turn) const;
    void checkFollow(sim::Simulator& simulator, std::optional<std::size_t> signal);

    const HostileCase& case_;
    int status_;
    const std::string& err_;
    const std::string& out_;
    bool unlock_;
    // The percentage the fans are taken at: set-percent's, or follow's first level.
    double takePercent_;
    // --fan's fans, each once and in order; none without --fan.
    std::optional<std::vector<int>> chosen_;
    std::array<FanHistory, namedFans> history_{};
    // Byte 0 of the last write to Ftst that the SMC accepted.
    std::optional<std::uint8_t> lastUnlockWrite_;
    std::optional<std::size_t> handBackBegin_;
    // follow's takes that stopped with a fan's mode holding their 1 and no target: the run's
    // hand-backs give those fans back through that key.
    std::array<std::optional<Taken::Fan>, namedFans> followUnfinished_{};
};

// Walks the trace from `at`, over events that the judge does not follow (sysctl lookups, opens,
// wakes and the like).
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
    const std::vector<sim::TraceEvent>* trace() const { return trace_; }
    // The simulator's clock once the last event the walk went past was over.
    std::uint64_t timeUs() const {
        for (std::size_t i = at_; i-- > 0;) {
            const sim::TraceEvent& event = (*trace_)[i];
            if (followed(event)) {
                return event.tUs + (event.kind == sim::TraceEvent::Kind::pause ? event.pauseUs : 0);
            }
        }
        return 0;
    }
    void skip() { ++at_; }
    // Passes over a signal that comes next: one that comes during a pause of the hand-back,
    // which goes on regardless.
    void passSignal() {
        const sim::TraceEvent* event = peek();
        if (event != nullptr && event->kind == sim::TraceEvent::Kind::signal) {
            ++at_;
        }
    }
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

} // namespace aeridon::fuzz::judge
