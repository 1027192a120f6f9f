// The judge's common ground: a fan's range and target as the machine gives them, a request read
// from the trace and checked for its form, a target's value, the stop signal, the closing lines
// of set-percent and auto, and Judge::check, which runs the rules for the command.
#include "judge/judge.h"

#include <algorithm>
#include <span>

namespace aeridon::fuzz::judge {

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

} // namespace aeridon::fuzz::judge
