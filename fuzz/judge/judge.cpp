// The judge's common ground: a fan's range and target as the machine gives them, a request read
// from the trace and checked for its form, a target's value, the stop signal, the closing lines
// of set-percent and auto, and Judge::check, which runs the rules for the command.
#include "judge/judge_run.h"

#include <algorithm>
#include <span>

namespace aeridon::fuzz::judge {

int JudgeCore::fanCount() const {
    const auto count = readable("FNum");
    return count ? (*count)[0] : 0;
}

bool JudgeCore::fanless() const {
    const auto count = readable("FNum");
    return count && (*count)[0] == 0;
}

// The fan count read at the start of set-percent, set-rpm and follow, as readKey reads it: its
// key information, then, for a key with a size, one read; a try that gives no count is tried
// again after 100 ms, 4 tries in all, unless a stop signal came in the pause.
JudgeCore::CountRead JudgeCore::checkCountRead(Walk& walk) const {
    for (int attempt = 1;; ++attempt) {
        const Request info = walk.exchange("the key information of FNum");
        REQUIRE(info.command == commandKeyInfo && info.key == "FNum",
                "the fan count is asked about first, not command " + std::to_string(info.command) +
                    " on " + info.key);
        if (info.accepted && info.repliedSize > 0) {
            const Request read = walk.exchange("the read of FNum");
            REQUIRE(read.command == commandRead && read.key == "FNum",
                    "the fan count is read once it was asked about, not command " +
                        std::to_string(read.command) + " on " + read.key);
            if (read.accepted && info.repliedSize <= valueBytes) {
                return {read.reply[0], false};
            }
        }
        if (attempt == handBackTries) {
            return {};
        }
        const sim::TraceEvent* pause = walk.peek();
        REQUIRE(pause != nullptr && pause->kind == sim::TraceEvent::Kind::pause &&
                    pause->pauseUs == retryPauseUs,
                "a fan count that could not be read is tried again 100 ms later, not after " +
                    walk.describe(pause));
        walk.skip();
        const sim::TraceEvent* next = walk.peek();
        if (next != nullptr && next->kind == sim::TraceEvent::Kind::signal) {
            return {std::nullopt, true};
        }
    }
}

// A run that ends at its fan count (countRefusal): once the count is asked for, `line`, and
// nothing else: no other request, no pause, no other line (the root hint neither, as root has
// nothing to do with it); status 1.
void JudgeCore::checkEndAtCount(Walk& walk, const std::string& line) const {
    walk.line(line);
    const sim::TraceEvent* after = walk.peek();
    REQUIRE(after == nullptr, "nothing comes after the line that ends the run at its fan count: " +
                                  walk.describe(after));
    REQUIRE(status_ == statusFailed, "a run that ends at its fan count fails");
}

JudgeCore::Fan JudgeCore::plan(int fan) const {
    const std::string f = oracle::fanKey(fan, "");
    const std::string minimumKey = known(f + "Mn") || !known(f + "mn") ? f + "Mn" : f + "mn";
    const std::string maximumKey = known(f + "Mx") || !known(f + "mx") ? f + "Mx" : f + "mx";
    const auto minimumBytes = readable(minimumKey);
    const auto maximumBytes = readable(maximumKey);
    Fan result;
    if (!minimumBytes || !maximumBytes) {
        return result;
    }
    result.endsRead = true;
    // Each end in its own key's type.
    const auto minimum = oracle::decodeMinimumSpeed(*minimumBytes, key(minimumKey)->type);
    const auto maximum = oracle::decodeSpeed(*maximumBytes, key(maximumKey)->type);
    if (minimum && maximum) {
        result.ends = std::pair(*minimum, *maximum);
    }
    if (!minimum || !maximum || *minimum >= *maximum) {
        return result;
    }
    result.valid = true;
    result.minimum = *minimum;
    result.maximum = *maximum;
    if (case_.rpmHundredths) {
        // The speed as its text "<whole>.<hundredths>" reads, truncated: the whole RPM.
        const std::int64_t whole = *case_.rpmHundredths / 100;
        result.target = oracle::rpmTarget(*minimum, *maximum, static_cast<double>(whole));
        result.clamped = result.target != whole;
    } else {
        result.target = oracle::target(*minimum, *maximum, oracle::fraction(takePercent_));
    }
    return result;
}

// set-percent, set-rpm and follow read the fan count before anything else, and end there, with
// its line and status 1: on a Mac without fans, when the count cannot be read (with --fan, or for
// set-percent and set-rpm whatever the fans), and with --fan when the count lacks a chosen fan (a
// Mac without fans lacks every one). auto reads it with the hand-back's tries instead
// (checkHandBack).
std::optional<std::string> JudgeCore::countRefusal(bool everyFanNeedsCount) const {
    const auto count = readable("FNum");
    if (!count && (chosen_ || everyFanNeedsCount)) {
        return chosenCountUnreadLine;
    }
    if (!chosen_) {
        return fanless() ? std::optional<std::string>(noFansLine) : std::nullopt;
    }
    const int fans = (*count)[0];
    if (chosen_->back() >= fans) {
        const auto missing =
            std::find_if(chosen_->begin(), chosen_->end(), [fans](int fan) { return fan >= fans; });
        return noFanLine(*missing, fans);
    }
    return std::nullopt;
}

// No exchange about a fan that the command was not asked about: none under direct, and under
// the unlock only the look for its mode key and the read of it, which a hand-back of chosen fans
// makes to decide about Ftst (checkHandBack judges where and how). follow may read a fan key as
// its sensor.
void JudgeCore::checkOtherFansLeftAlone(const std::vector<sim::TraceEvent>& trace) const {
    if (!chosen_) {
        return;
    }
    for (const sim::TraceEvent& event : trace) {
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        const std::string& k = request.key;
        const bool fanKey = request.command != commandKeyAtIndex && k.size() == 4 && k[0] == 'F' &&
                            k[1] >= '0' && k[1] <= '9';
        if (!fanKey || chosen(oracle::fanOf(k)) || (case_.follow && k == case_.follow->sensor)) {
            continue;
        }
        REQUIRE(unlock_ && oracle::isFanModeKey(k) &&
                    (request.command == commandKeyInfo || request.command == commandRead),
                "no exchange about fan " + std::to_string(oracle::fanOf(k)) +
                    ", which was not chosen, but the look for its mode key and its read under the "
                    "unlock: command " +
                    std::to_string(request.command) + " on " + k);
    }
}

Request JudgeCore::parse(const sim::TraceEvent& event) const {
    REQUIRE(event.selector == exchangeSelector, "an exchange uses selector 2");
    REQUIRE(event.request.size() == blockSize && event.reply.size() == blockSize,
            "an exchange carries 80-byte blocks");
    Request request;
    request.key = oracle::keyName(le32(event.request, keyOffset));
    request.command = event.request[commandOffset];
    request.dataSize = le32(event.request, dataSizeOffset);
    std::copy_n(event.request.begin() + valueOffset, valueBytes, request.value.begin());
    request.accepted = event.kr == 0 && event.reply[resultOffset] == 0;
    request.callFailed = event.kr != 0;
    request.result = event.kr == 0 ? event.reply[resultOffset] : 0;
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

void JudgeCore::checkWellFormed(const Request& request, const sim::TraceEvent& event) const {
    const bool knownCommand = request.command == commandKeyInfo || request.command == commandRead ||
                              request.command == commandWrite;
    // Only follow (to find its temperature sensors), keys and doctor list the keys: the request
    // names no key, only the index, in the four bytes at 44.
    if ((case_.follow || case_.readOnly) && request.command == commandKeyAtIndex) {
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
    const bool firmwareCount = (case_.follow || case_.readOnly) && k == nullptr &&
                               request.key == keyCountKey && request.command == commandRead;
    REQUIRE(firmwareCount || (k != nullptr && k->size != 0 && request.dataSize == k->size),
            "request of " + request.key + " carries dataSize " + std::to_string(request.dataSize) +
                ", the key reported " + (k ? std::to_string(k->size) : "nothing"));
    REQUIRE(!firmwareCount || request.dataSize == keyCountBytes,
            "the firmware's key count is read with dataSize 4, not " +
                std::to_string(request.dataSize));
    // follow reads the key it was given as its sensor, whatever its name.
    const bool sensorRead =
        case_.follow && request.command == commandRead && request.key == case_.follow->sensor;
    // doctor reads Ftst whatever the strategy, to show it; it never writes.
    if (!unlock_ && !sensorRead && !case_.readOnly) {
        REQUIRE(request.key != "Ftst", "Ftst is not touched under direct");
    }
    if (case_.readOnly) {
        REQUIRE(request.command != commandWrite, "a read-only command writes " + request.key);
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

void JudgeCore::checkTargetValue(const Request& request, const Fan& fan) const {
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
std::optional<std::size_t> JudgeCore::checkSignal(const std::vector<sim::TraceEvent>& trace) const {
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

// A closing line: the one a command ends on (its interruption or failure, the root hint, a fan
// the Mac lacks), all and only those that begin "aeridon: ", but for set-rpm's line about a speed
// clamped to a fan's range, which comes in the fan's turn.
bool JudgeCore::isClosingLine(std::string_view line) {
    return line.starts_with("aeridon: ") && !line.starts_with(clampLinePrefix);
}

// The lines that close a run: exactly `closing`, last, in order, after the last request; no other
// closing line anywhere.
void JudgeCore::checkClosingLines(const std::vector<sim::TraceEvent>& trace,
                                  const std::vector<std::string>& closing) const {
    std::vector<std::size_t> lines;
    std::size_t lastRequest = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == sim::TraceEvent::Kind::output) {
            lines.push_back(i);
            const std::string& line = trace[i].line;
            if (isClosingLine(line)) {
                REQUIRE(std::count(closing.begin(), closing.end(), line) == 1,
                        "a closing line that this run does not call for: " + line);
            }
        } else if (trace[i].kind == sim::TraceEvent::Kind::structCall ||
                   trace[i].kind == sim::TraceEvent::Kind::pause) {
            lastRequest = i;
        }
    }
    REQUIRE(lines.size() >= closing.size(),
            "the run ends with the lines " + (closing.empty() ? "" : closing.front()));
    const std::size_t first = lines.size() - closing.size();
    for (std::size_t i = 0; i < closing.size(); ++i) {
        const std::size_t at = lines[first + i];
        REQUIRE(trace[at].line == closing[i] && at > lastRequest,
                "the last lines, after the last request: " + closing[i] + ", not " +
                    trace[at].line);
    }
    for (std::size_t i = 0; i < first; ++i) {
        REQUIRE(!isClosingLine(trace[lines[i]].line),
                "a closing line before the end: " + trace[lines[i]].line);
    }
}

// What set-percent's turns took before a signal stopped it: the fan count it read, and each fan
// whose target the SMC took, with the keys of that turn, or that its turn left unfinished.
Taken TakeJudge::takenBy(const std::array<Turn, namedFans>& turns) const {
    Taken taken;
    taken.run = true;
    if (fanCount() > 0) {
        taken.count = fanCount();
    }
    for (int fan = 0; fan < namedFans; ++fan) {
        const Turn& turn = turns[static_cast<std::size_t>(fan)];
        if (turn.targetAccepted) {
            taken.fans[static_cast<std::size_t>(fan)] = Taken::Fan{
                turn.forcedFan ? std::string(forceBitsKey) : turn.confirmedBy, turn.targetKey};
        } else if (const std::optional<Taken::Fan> left = unfinishedBy(turn, fan)) {
            taken.fans[static_cast<std::size_t>(fan)] = left;
        }
        taken.leftToSystem[static_cast<std::size_t>(fan)] = turn.uncontrollable.has_value();
    }
    return taken;
}

// A turn that stopped with its mode holding the 1 it took, and no target of its own: a signal
// came, or the SMC refused the 0 that was to give it back.
std::optional<Taken::Fan> TakeJudge::unfinishedBy(const Turn& turn, int fan) const {
    if (turn.tookManual.empty() || turn.targetAccepted || turn.returned) {
        return std::nullopt;
    }
    return Taken::Fan{turn.tookManual, "", true, plan(fan).target};
}

bool JudgeCore::writeTurnedDown(const std::vector<sim::TraceEvent>& trace) const {
    return std::any_of(trace.begin(), trace.end(), [this](const sim::TraceEvent& event) {
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            return false;
        }
        const Request request = parse(event);
        return request.command == commandWrite && !request.accepted;
    });
}

bool JudgeCore::unlockWrittenBefore(const std::vector<sim::TraceEvent>& trace,
                                    std::size_t end) const {
    return std::any_of(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(end),
                       [this](const sim::TraceEvent& event) {
                           if (event.kind != sim::TraceEvent::Kind::structCall) {
                               return false;
                           }
                           const Request request = parse(event);
                           return request.command == commandWrite && request.key == "Ftst";
                       });
}

std::string JudgeCore::commandText() const {
    std::string command;
    for (const std::string& word : case_.arguments()) {
        command += command.empty() ? "" : " ";
        command += word;
    }
    if (case_.interruption) {
        command += ", signal " + std::to_string(case_.interruption->number) + " at " +
                   std::to_string(case_.interruption->atUs) + " us";
    }
    if (case_.follow) {
        for (const std::uint64_t wake : case_.follow->wakesUs) {
            command += ", wake at " + std::to_string(wake) + " us";
        }
        for (const sim::LoadStep& step : case_.follow->load) {
            command +=
                ", " + std::to_string(step.watts) + " W from " + std::to_string(step.atUs) + " us";
        }
    }
    if (case_.ordinaryUser) {
        command += ", as an ordinary user";
    }
    return command;
}

void Judge::check(sim::Simulator& simulator) {
    const std::vector<sim::TraceEvent>& trace = simulator.trace();
    if (case_.readOnly) {
        ReadOnlyJudge(case_, status_, err_, out_).checkReadOnly(trace);
        return;
    }
    REQUIRE(out_.empty(), "nothing goes to standard output");
    const std::optional<std::size_t> signal = checkSignal(trace);
    checkOtherFansLeftAlone(trace);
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
    if (case_.follow) {
        checkFollow(simulator, signal);
        return;
    }
    // set-percent and set-rpm that end at the fan count, read once, ask nothing else.
    if (!case_.automatic) {
        if (const std::optional<std::string> refusal = countRefusal(true)) {
            Walk walk(*this, trace, 0);
            // A stop signal between the count's tries is the stop's business: the run goes on to
            // its hand-back, as below.
            if (!checkCountRead(walk).stopped) {
                checkEndAtCount(walk, *refusal);
                return;
            }
        }
    }
    std::vector<std::string> closing;
    // A failed command run by an ordinary user ends with the root hint once the SMC turned down a
    // write; auto without a fan count has its own line instead, since it wrote nothing that root
    // would have written.
    bool rootHint =
        case_.ordinaryUser && !signal && status_ == statusFailed && writeTurnedDown(trace);
    if (case_.automatic) {
        recordHistory(trace, 0);
        const HandBackOutcome outcome = checkHandBack(trace, 0, Taken{});
        checkHandBackFinalState(simulator, outcome);
        if (outcome.countUnread) {
            REQUIRE(status_ == statusFailed, "auto without a fan count fails");
            closing.push_back(countUnreadLine);
            rootHint = false;
        } else if (outcome.missing) {
            REQUIRE(status_ == statusFailed && !outcome.anyWritten,
                    "auto of a fan the count lacks fails, and writes nothing");
            closing.push_back(noFanLine(*outcome.missing, outcome.count));
            rootHint = false;
        } else if (outcome.noFans) {
            // The count, with its tries, was all it asked; the line says why nothing was done.
            REQUIRE(status_ == statusFailed, "auto on a Mac without fans fails");
            closing.push_back(noFansLine);
            rootHint = false;
        } else {
            REQUIRE(status_ == (outcome.complete ? statusDone : statusFailed),
                    "auto succeeds exactly when every fan is back, and Ftst locked under the "
                    "unlock");
        }
        handBackBegin_ = 0;
    } else {
        recordHistory(trace, signal.value_or(trace.size()));
        const std::array<Turn, namedFans> turns =
            checkSetPercent(trace, 0, signal.value_or(trace.size()), signal.has_value()).turns;
        if (signal) {
            const HandBackOutcome outcome = checkHandBack(trace, *signal + 1, takenBy(turns));
            checkHandBackFinalState(simulator, outcome);
            REQUIRE(status_ == (outcome.complete ? signalledStatusBase + case_.interruption->number
                                                 : statusFailed),
                    "a run stopped by a signal exits with 128 + the signal once every fan is "
                    "back, else with 1");
            closing.push_back(closingLine(interruptedCause, outcome.complete));
            handBackBegin_ = *signal + 1;
        } else {
            checkFinalState(simulator);
        }
    }
    if (rootHint) {
        closing.push_back(needsRootLine);
    }
    checkClosingLines(trace, closing);
}

} // namespace aeridon::fuzz::judge
