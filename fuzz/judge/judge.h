// The hostile SMC's judge's common ground (see hostile_smc_fuzzer.cpp), shared by the judges of
// each command: the bounds that the retry rules give, where the fields lie in a parameter block,
// the lines the tool prints, a request as the judge reads it from the trace, and JudgeCore: what
// every judge knows of the case and the machine, the checks they share, the final state, and the
// walk along the trace. Each command's rules are a judge of their own over it: the hand-back's
// (auto, every end of follow, an interrupted set-percent) in hand_back.h, set-percent's (and
// set-rpm's, set-percent's with a speed for a target) in set_percent.h, follow's in follow.h
// (with --auto-below, the turns between the system and the curve in auto_below.cpp), keys' and
// doctor's in read_only.h; judge_run.h puts them together for a case.
#pragma once

#include "hostile_case.h"
#include "judge/final_state.h"
#include "oracle.h"
#include "sim/simulator.h"
#include "support.h"
#include "support/tool_lines.h"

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

// The tool's lines, as the tests know them too.
using namespace test::lines;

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

inline constexpr std::string_view clampLinePrefix = "aeridon: fan ";
// A target above what its key's coding holds, once the most it holds was written.
inline std::int64_t mostHeldBy(std::string_view type) {
    return oracle::isFloatType(type) ? oracle::fastestFan : fpe2Largest;
}

// A fan that the system takes back more often than this within the window, and that follow takes
// back each time, ends the run.
inline constexpr std::size_t mostTakeBacks = 5;
inline constexpr std::uint64_t takeBackWindowUs = 600'000'000;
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

// The line that ends an entry into manual mode that failed, through a mode key or the force bits.
inline bool isEntryFailedLine(std::string_view line) {
    return line.starts_with("SMC: failed to enter manual mode via ");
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

// The reply's result for a key the SMC does not have.
inline constexpr std::uint8_t noSuchKeyResult = 132;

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
    // Fans the run found it cannot control: the hand-back asks nothing about them, and a forced
    // fan's own bit is cleared instead of every bit.
    std::array<bool, namedFans> leftToSystem{};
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
    // Under the unlock, Ftst answered "no such key" at every try, and the run never wrote it:
    // the Mac has none to lock again, as far as anything can tell.
    bool unlockMissing = false;
    // Of chosen fans: Ftst left at 1 because another fan may be in manual mode, as its mode read.
    bool unlockKept = false;
    // Of chosen fans: the first that the count it read lacks; nothing was given back.
    std::optional<int> missing;
    int count = 0; // the fan count it went by
};

class JudgeCore {
  public:
    JudgeCore(const HostileCase& hostile, int status, const std::string& err,
              const std::string& out)
        : case_(hostile), status_(status), err_(err), out_(out),
          unlock_(oracle::needsUnlock(hostile.machine.model)), takePercent_(hostile.percent),
          chosen_(oracle::chosenFans(hostile.fanList)) {}

    // The words of the command that ran, for a report.
    std::string commandText() const;
    // Where the hand-back began in the trace just judged; absent for a run without one.
    std::optional<std::size_t> handBackBegin() const { return handBackBegin_; }

  protected:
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
        // Both ends can be read: a range that is not valid then is so for good.
        bool endsRead = false;
        // Both ends as speeds, valid or not: what the line of an unusable range shows.
        std::optional<std::pair<std::int64_t, std::int64_t>> ends;
    };
    // The line of an unusable range: "SMC: invalid RPM range fan <n>", and " (<min> to <max>)"
    // when both ends read as speeds.
    static std::string rangeLineOf(int fan, const Fan& plan) {
        if (!plan.ends) {
            return invalidRangeLine(fan);
        }
        return invalidRangeLine(fan) + " (" + std::to_string(plan.ends->first) + " to " +
               std::to_string(plan.ends->second) + ")";
    }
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
    // Whether a write to Ftst was sent before `end` in `trace`: the run unlocked.
    bool unlockWrittenBefore(const std::vector<sim::TraceEvent>& trace, std::size_t end) const;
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
    void checkFinalState(sim::Simulator& simulator) const;
    // The rule that checkFinalState states, of the machine as the run left it.
    void checkNoStrandedFan(sim::Simulator& simulator) const;

    void checkHandBackFinalState(sim::Simulator& simulator, const HandBackOutcome& outcome) const;

    class Walk;
    // The fan count as a run reads it before anything else: the count, when a try gave one; or
    // `stopped`, when a stop signal came in a pause between the tries, which then end.
    struct CountRead {
        std::optional<int> count;
        bool stopped = false;
    };
    CountRead checkCountRead(Walk& walk) const;
    void checkEndAtCount(Walk& walk, const std::string& line) const;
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
};

// Walks the trace from `at`, over events that the judge does not follow (sysctl lookups, opens,
// wakes and the like).
class JudgeCore::Walk {
  public:
    Walk(const JudgeCore& judge, const std::vector<sim::TraceEvent>& trace, std::size_t at)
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

    const JudgeCore* judge_;
    const std::vector<sim::TraceEvent>* trace_;
    std::size_t at_;
};

} // namespace aeridon::fuzz::judge
