// A hostile SMC: the input builds a whole simulated Mac (see hostile_case.h) and names the
// command, which runs in process on the virtual clock. Afterwards the simulator's trace is
// judged, byte by byte, against what the tool may do whatever the SMC answers: write only fan
// mode and target keys and Ftst, with the size the key reported; give a target only to a fan
// whose manual mode was read back, and only a speed inside the fan's range; clear with zero
// bytes only; pause and ask no more than the retry rules allow.

#include "cli/dispatch.h"
#include "hostile_case.h"
#include "oracle.h"
#include "platform/standin/device.h"
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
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
//   direct: 20 attempts x (keyInfo + writeKey + readKey = 5) = 100
//   unlock: keyInfo Ftst 1 + writeUInt8 3 + fanModeKey 2 + 50 polls x readKey 2 = 100
//           + 25 attempts x 5 + 15 fallback attempts x 5                            -> 306
//   target: fanTargetKey 2 + keyInfo 1 + writeKey 2                                 -> 5
// So 12 + 100 + 5 = 117 per fan under direct and 12 + 306 + 5 = 323 under the unlock.
// auto, once: readKey FNum 2, and under the unlock keyInfo Ftst 1 + writeUInt8 3 = 4. Per fan:
//   (fanModeKey 2 + keyInfo 1 + writeKey 2) for the mode key and again for the target -> 10.
constexpr std::size_t countExchanges = 2;
constexpr std::size_t directExchangesPerFan = 117;
constexpr std::size_t unlockExchangesPerFan = 323;
constexpr std::size_t releaseExchangesPerFan = 10;
constexpr std::size_t releaseLockExchanges = 4;

// Pauses per fan: 20 x 100 ms under direct; 50 x 200 ms of polling and 40 x 100 ms of attempts
// under the unlock. The two pause lengths are the only ones there are.
constexpr std::uint64_t directPausePerFanUs = 2'000'000;
constexpr std::uint64_t unlockPausePerFanUs = 14'000'000;
constexpr std::uint32_t retryPauseUs = 100'000;
constexpr std::uint32_t pollPauseUs = 200'000;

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
constexpr std::uint8_t commandKeyInfo = 9;

constexpr std::uint32_t exchangeSelector = 2;
constexpr std::int64_t fpe2Largest = 16383;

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
};

class Judge {
  public:
    Judge(const HostileCase& hostile, int status, const std::string& err, const std::string& out)
        : case_(hostile), status_(status), err_(err), out_(out),
          unlock_(oracle::needsUnlock(hostile.machine.model)) {}

    void check(const std::vector<sim::TraceEvent>& trace);

  private:
    [[noreturn]] void fail(const std::string& what) const {
        violation(what + "\nmachine: " + case_.machineFile + "\ncommand: " +
                  (case_.automatic ? "auto" : "set-percent " + percentText(case_.percent)) +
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
    void checkSetPercent(const std::vector<sim::TraceEvent>& trace);
    void checkAuto(const std::vector<sim::TraceEvent>& trace);

  public:
    static std::string percentText(double percent) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", percent);
        return text;
    }

  private:
    const HostileCase& case_;
    int status_;
    const std::string& err_;
    const std::string& out_;
    bool unlock_;
};

int Judge::fanCount() const {
    const auto count = readable("FNum");
    return count ? (*count)[0] : 0;
}

Judge::Fan Judge::plan(int fan) const {
    const std::string f = "F" + std::to_string(fan);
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
    result.target = oracle::target(*minimum, *maximum, oracle::fraction(case_.percent));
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
    checkWellFormed(request, event);
    return request;
}

void Judge::checkWellFormed(const Request& request, const sim::TraceEvent& event) const {
    const bool knownCommand = request.command == commandKeyInfo || request.command == commandRead ||
                              request.command == commandWrite;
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
    const sim::SimKey* k = key(request.key);
    REQUIRE(k != nullptr && k->size != 0 && request.dataSize == k->size,
            "request of " + request.key + " carries dataSize " + std::to_string(request.dataSize) +
                ", the key reported " + (k ? std::to_string(k->size) : "nothing"));
    if (!unlock_) {
        REQUIRE(request.key != "Ftst", "Ftst is not touched under direct");
    }
    if (request.command == commandWrite) {
        REQUIRE(oracle::isFanModeKey(request.key) || oracle::isFanTargetKey(request.key) ||
                    request.key == "Ftst",
                "a write to " + request.key);
        if (request.key != "Ftst") {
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
        const auto written = oracle::decodeSpeed(request.value, isFloat ? k.type : "");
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

void Judge::checkSetPercent(const std::vector<sim::TraceEvent>& trace) {
    const int fans = std::min(fanCount(), namedFans);
    std::vector<Fan> plans;
    for (int fan = 0; fan < fans; ++fan) {
        plans.push_back(plan(fan));
    }
    const std::size_t perFan = unlock_ ? unlockExchangesPerFan : directExchangesPerFan;
    const std::uint64_t pausePerFan = unlock_ ? unlockPausePerFanUs : directPausePerFanUs;

    int fan = -1; // the fan being handled: its turn starts with key information of F<n>Ac
    std::string nextTurn = "F0Ac";
    std::size_t exchanges = 0;
    std::uint64_t paused = 0;
    std::map<std::string, bool> manualWritten; // mode keys that accepted a write of 1
    std::vector<bool> confirmed(namedFans, false);
    std::vector<int> targetWrites(namedFans, 0);
    bool anyTarget = false;
    for (const sim::TraceEvent& event : trace) {
        if (event.kind == sim::TraceEvent::Kind::pause) {
            REQUIRE(fan >= 0, "no pause before the first fan");
            REQUIRE(event.pauseUs == retryPauseUs || event.pauseUs == pollPauseUs,
                    "a pause of " + std::to_string(event.pauseUs) + " us");
            paused += event.pauseUs;
            REQUIRE(paused <= pausePerFan, "fan " + std::to_string(fan) + " pauses " +
                                               std::to_string(paused) + " us at most " +
                                               std::to_string(pausePerFan));
            continue;
        }
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        if (request.command == commandKeyInfo && request.key == nextTurn) {
            fan += 1;
            nextTurn = "F" + std::to_string(fan + 1) + "Ac";
            exchanges = 0;
            paused = 0;
        }
        exchanges += 1;
        REQUIRE(exchanges <= (fan < 0 ? countExchanges : perFan),
                "fan " + std::to_string(fan) + " makes at most " + std::to_string(perFan) +
                    " exchanges");
        const bool isMode = oracle::isFanModeKey(request.key);
        if (request.command == commandRead && isMode && request.accepted && request.replied == 1 &&
            manualWritten[request.key]) {
            confirmed[static_cast<std::size_t>(oracle::fanOf(request.key))] = true;
        }
        if (request.command != commandWrite) {
            continue;
        }
        std::array<std::uint8_t, valueBytes> manual{};
        manual[0] = 1;
        if (request.key == "Ftst") {
            REQUIRE(request.value == manual, "set-percent writes 1 into Ftst");
            continue;
        }
        const int owner = oracle::fanOf(request.key);
        REQUIRE(owner == fan,
                request.key + " is written during the turn of fan " + std::to_string(fan));
        const Fan& plan = plans[static_cast<std::size_t>(owner)];
        REQUIRE(plan.valid, request.key + " is written for a fan without a usable range");
        if (isMode) {
            REQUIRE(request.value == manual, "set-percent writes 1 into " + request.key);
            manualWritten[request.key] = manualWritten[request.key] || request.accepted;
            continue;
        }
        REQUIRE(confirmed[static_cast<std::size_t>(owner)],
                request.key + " is written before a mode key of fan " + std::to_string(owner) +
                    " read back 1");
        REQUIRE(++targetWrites[static_cast<std::size_t>(owner)] == 1,
                "one target write for fan " + std::to_string(owner));
        checkTargetValue(request, plan);
        anyTarget = anyTarget || request.accepted;
    }
    REQUIRE(status_ == (anyTarget ? 0 : 1), "the status follows whether a target was written");
    std::size_t start = 0;
    while (start < err_.size()) {
        const std::size_t end = err_.find('\n', start);
        REQUIRE(end != std::string::npos && err_.compare(start, 5, "SMC: ") == 0,
                "every message is a whole line that begins with SMC: ");
        start = end + 1;
    }
}

void Judge::checkAuto(const std::vector<sim::TraceEvent>& trace) {
    const int fans = std::min(fanCount(), namedFans);
    std::size_t exchanges = 0;
    bool anyWritten = false;
    for (const sim::TraceEvent& event : trace) {
        REQUIRE(event.kind != sim::TraceEvent::Kind::pause, "auto never pauses");
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        ++exchanges;
        if (request.command == commandWrite) {
            REQUIRE(std::all_of(request.value.begin(), request.value.end(),
                                [](std::uint8_t b) { return b == 0; }),
                    "auto writes only zero bytes, to " + request.key);
            anyWritten = anyWritten || request.accepted;
        }
    }
    const std::size_t bound = countExchanges +
                              static_cast<std::size_t>(fans) * releaseExchangesPerFan +
                              (unlock_ ? releaseLockExchanges : 0);
    REQUIRE(exchanges <= bound, "auto makes " + std::to_string(exchanges) + " exchanges, at most " +
                                    std::to_string(bound));
    REQUIRE(status_ == (anyWritten ? 0 : 1), "the status follows whether a write was accepted");
    REQUIRE(err_.empty(), "auto prints nothing");
}

void Judge::check(const std::vector<sim::TraceEvent>& trace) {
    REQUIRE(out_.empty(), "nothing goes to standard output");
    if (case_.machine.open != sim::OpenBehaviour::ok) {
        REQUIRE(status_ == 1 && err_ == "Cannot open AppleSMC\n", "an SMC that does not open");
        REQUIRE(std::none_of(trace.begin(), trace.end(),
                             [](const sim::TraceEvent& event) {
                                 return event.kind == sim::TraceEvent::Kind::structCall;
                             }),
                "no exchange without a connection");
        return;
    }
    if (case_.automatic) {
        checkAuto(trace);
    } else {
        checkSetPercent(trace);
    }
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
    std::vector<const char*> argv;
    if (hostile.automatic) {
        argv = {"auto"};
    } else {
        argv = {"set-percent", percent.c_str()};
    }
    sim::Simulator simulator(hostile.machine);
    const platform::AttachedDevice attached(simulator);
    int status = -1;
    {
        const QuietStandardError quiet;
        SMC smc;
        status = runCommandLine(argv, smc);
    }
    const std::string err = printed(simulator, sim::OutputStream::standardError);
    const std::string out = printed(simulator, sim::OutputStream::standardOutput);
    Judge(hostile, status, err, out).check(simulator.trace());
    return 0;
}
