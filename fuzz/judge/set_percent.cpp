// set-percent's rules, fan by fan: the look for the mode key, the entry through the force bits,
// the target step, and the whole run (also follow's taking of the fans).
#include "judge/set_percent.h"

#include <algorithm>
#include <map>

namespace aeridon::fuzz::judge {

// The first look for fan `fan`'s mode key, judged on every exchange of the turn but those of
// the force bits: "md", then at once "Md" if the SMC does not know "md"; without either, the
// force bits come next (forceStep).
void TakeJudge::lookupStep(Turn& turn, int fan, const Request& request) const {
    const std::string f = "fan " + std::to_string(fan);
    switch (turn.lookup) {
    case Turn::Lookup::pending:
        if (request.command == commandKeyInfo && request.key == oracle::fanKey(fan, "md")) {
            REQUIRE(turn.target == Turn::Target::found,
                    f + " looks for its mode key only once its target key was found");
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
void TakeJudge::forceStep(Turn& turn, int fan, const Request& request,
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
            turn.uncontrollable = "no mode key";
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
        turn.returned = request.accepted;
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
void TakeJudge::targetStep(Turn& turn, int fan, const Fan& plan, const Request& request,
                           std::optional<std::string>& due) const {
    const std::string f = "fan " + std::to_string(fan);
    const bool keyInfo = request.command == commandKeyInfo;
    switch (turn.target) {
    case Turn::Target::pending:
        REQUIRE(keyInfo && request.key == oracle::fanKey(fan, "tg"),
                f + "'s target step begins with the key information of " +
                    oracle::fanKey(fan, "tg") + ": " + request.key);
        REQUIRE(turn.lookup == Turn::Lookup::pending && turn.force == Turn::Force::unused,
                f + " looks for its target key before its mode key");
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
            turn.uncontrollable = "no target key";
            turn.target = Turn::Target::over;
        }
        return;
    case Turn::Target::ownInfo:
        REQUIRE(keyInfo && request.key == turn.targetKey,
                f + " asks for " + turn.targetKey + "'s type and size next: " + request.key);
        if (!request.accepted) {
            due = noTargetKeyLine(fan);
            turn.target = Turn::Target::over;
            return;
        }
        // A coding no speed is written in: no write, and the fan is left as it is.
        if (!oracle::isTargetCoding(request.repliedType)) {
            due = unknownCodingLine(turn.targetKey, fan, request.repliedType);
            turn.uncontrollable =
                "target key " + turn.targetKey + " coded as " + request.repliedType;
            turn.target = Turn::Target::over;
            return;
        }
        turn.target = Turn::Target::found;
        return;
    case Turn::Target::found:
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
        } else if (const std::int64_t most = mostHeldBy(key(turn.targetKey)->type);
                   plan.target > most) {
            due = cutLine(fan, most, turn.targetKey, plan.target);
        } else if (plan.clamped) {
            due = clampLine(fan, plan.minimum, plan.maximum, plan.target);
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
bool TakeJudge::isEntryLine(std::string_view line, int fan) const {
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

// set-percent (or set-rpm) from `begin` up to `end`: the whole trace, or the signal that stopped
// it. Also follow's taking of the fans, which is set-percent at its first level, and its try of a
// fan it never held (`scope`). Of every counted fan, or with --fan of the chosen ones alone, in
// index order. How each fan's turn went, and where the take stopped.
TakeJudge::TakeResult TakeJudge::checkSetPercent(const std::vector<sim::TraceEvent>& trace,
                                                 std::size_t begin, std::size_t end,
                                                 bool interrupted, TakeScope scope) {
    const int count = fanCount();
    // The fans whose turns the take goes through, in order, and those from 10 on, which have no
    // key the tool could name and are only reported unusable, after the last turn.
    std::vector<int> order;
    std::vector<int> unnamed;
    if (scope.only) {
        order.push_back(*scope.only);
    } else {
        for (int fan = 0; fan < count; ++fan) {
            if (chosen(fan) && !(fan < namedFans && scope.skip[static_cast<std::size_t>(fan)])) {
                (fan < namedFans ? order : unnamed).push_back(fan);
            }
        }
    }
    std::array<Fan, namedFans> plans{};
    for (const int fan : order) {
        plans[static_cast<std::size_t>(fan)] = plan(fan);
    }
    // follow's takes at an interval may unlock again, and wait again, when a wake undoes it.
    const std::size_t modeExchangesPerFan = !unlock_     ? directExchangesPerFan
                                            : scope.only ? retakeExchangesPerFan
                                                         : unlockExchangesPerFan;
    const std::uint64_t modePausePerFan = !unlock_     ? directPausePerFanUs
                                          : scope.only ? retakePausePerFanUs
                                                       : unlockPausePerFanUs;

    TakeResult result;
    result.end = end;
    std::array<Turn, namedFans>& turns = result.turns;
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
        REQUIRE(turn.target == Turn::Target::pending || turn.target == Turn::Target::found ||
                    turn.target == Turn::Target::over,
                f + "'s target step is left half-way");
        REQUIRE(turn.tookManual.empty() || turn.targetAccepted || turn.handedBack,
                f + ", whose mode key " + turn.tookManual +
                    " accepted 1 and which got no target, is returned to automatic");
    };

    int fan = -1; // the fan being handled: its turn starts with key information of F<n>Mn
    std::size_t started = 0; // the turns begun so far
    std::string nextTurn = order.empty() ? "" : oracle::fanKey(order[0], "Mn");
    // The fan count was asked about and, if it could be, read; or the take does not read it: a
    // try of one fan, or a take of follow by the count its run read at the start.
    bool countRead = scope.only || scope.countKnown;
    int countTries = 0;          // the tries of the fan count so far
    bool countTryFailed = false; // the last one gave no count: a pause comes before the next
    std::uint32_t countSize = 0; // as the last try's key information gave it
    // Whether the take is over: the last turn is, or without a fan, the fan count was read.
    const auto takeOver = [&] {
        return order.empty()
                   ? countRead
                   : started == order.size() && turns[static_cast<std::size_t>(fan)].over();
    };
    std::size_t reported = 0; // the unnamed fans reported so far
    std::size_t exchanges = 0;
    std::uint64_t paused = 0;
    std::map<std::string, bool> manualWritten; // mode keys that accepted a write of 1
    std::vector<bool> confirmed(namedFans, false);
    std::optional<std::string> due; // the line that must come next
    bool anyTarget = false;
    for (std::size_t i = begin; i < end; ++i) {
        const sim::TraceEvent& event = trace[i];
        // After the whole take, lines about fans from 10 on may still come, and nothing else (a
        // hand-back of fans that all have no key names asks nothing before its closing line);
        // after one fan's turn, nothing of its own.
        const bool unnamedLine = event.kind == sim::TraceEvent::Kind::output &&
                                 reported < unnamed.size() &&
                                 event.line == invalidRangeLine(unnamed[reported]);
        if (scope.untilOver && !due && takeOver() && (scope.only || !unnamedLine)) {
            result.end = i;
            break;
        }
        if (event.kind == sim::TraceEvent::Kind::output) {
            if (event.line == needsRootLine) {
                continue; // judged by checkClosingLines
            }
            if (fan >= 0 && fan < namedFans && isEntryFailedLine(event.line)) {
                Turn& turn = turns[static_cast<std::size_t>(fan)];
                if (unlock_ && turn.polled && !turn.unlockFailed && event.line != forceFailedLine) {
                    turn.unlockFailed = true;
                } else {
                    turn.entryFailed = true;
                }
            }
            if (due) {
                REQUIRE(event.line == *due, "the line " + *due + " comes next, not " + event.line);
                due.reset();
                continue;
            }
            if (reported < unnamed.size() && event.line == invalidRangeLine(unnamed[reported])) {
                REQUIRE(countRead && started == order.size(),
                        "fans from 10 on are reported unusable after the last turn: " + event.line);
                if (reported == 0) {
                    endTurn(fan);
                }
                reported += 1;
                continue;
            }
            REQUIRE(fan >= 0, "no line before the first fan: " + event.line);
            Turn& turn = turns[static_cast<std::size_t>(fan)];
            const Fan& planned = plans[static_cast<std::size_t>(fan)];
            if (event.line == rangeLineOf(fan, planned)) {
                REQUIRE(!planned.valid && !turn.rangeLine && turn.lookup == Turn::Lookup::pending,
                        "fan " + std::to_string(fan) +
                            " is reported unusable once, when its range is, and then left");
                turn.rangeLine = true;
                if (planned.endsRead) {
                    turn.uncontrollable =
                        planned.ends ? "invalid RPM range " + std::to_string(planned.ends->first) +
                                           " to " + std::to_string(planned.ends->second)
                                     : std::string("invalid RPM range");
                }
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
            REQUIRE(reported == 0, "nothing is asked once fans from 10 on are reported");
        }
        if (event.kind == sim::TraceEvent::Kind::pause && fan < 0) {
            REQUIRE(countTryFailed && event.pauseUs == retryPauseUs,
                    "no pause before the first fan but 100 ms after a try of the fan count that "
                    "gave none");
            countTryFailed = false;
            continue;
        }
        if (event.kind == sim::TraceEvent::Kind::pause) {
            Turn& turn = turns[static_cast<std::size_t>(fan)];
            REQUIRE(event.pauseUs == retryPauseUs || event.pauseUs == pollPauseUs,
                    "a pause of " + std::to_string(event.pauseUs) + " us");
            turn.polled = turn.polled || event.pauseUs == pollPauseUs;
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
            fan = order[started++];
            nextTurn = started < order.size() ? oracle::fanKey(order[started], "Mn") : "";
            exchanges = 0;
            paused = 0;
        }
        REQUIRE(fan >= 0 || (!countRead && request.key == "FNum"),
                !countRead ? "set-percent asks for the fan count first, not " + request.key
                           : (scope.countKnown && !scope.only
                                  ? "follow's take goes by the fan count read at the start: the "
                                    "turn of fan "
                                  : "the turn of fan ") +
                                 std::to_string(order.empty() ? -1 : order[0]) +
                                 " begins with the look for its minimum, not " + request.key);
        if (fan < 0) {
            REQUIRE(!countTryFailed, "a try of the fan count that gave none is followed by a "
                                     "pause of 100 ms before the next");
            // A try is over after its read, or after key information that allows none; it gave
            // the count when the read was answered, with a size a reply holds.
            const bool info = request.command == commandKeyInfo;
            const bool tryOver = !info || !request.accepted || request.repliedSize == 0;
            if (info) {
                countTries += 1;
                countSize = request.repliedSize;
            }
            if (tryOver) {
                const bool gave = !info && request.accepted && countSize <= valueBytes;
                countRead = gave || countTries == handBackTries;
                countTryFailed = !countRead;
            }
        }
        exchanges += 1;
        const std::size_t bound =
            fan < 0 ? countExchanges * handBackTries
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
        if (isTarget || (turn.target != Turn::Target::pending &&
                         turn.target != Turn::Target::found && turn.target != Turn::Target::over)) {
            targetStep(turn, fan, plan, request, due);
        }
        if (request.command == commandRead && isMode && request.accepted &&
            request.replied == manualMode && manualWritten[request.key] &&
            key(request.key)->size <= valueBytes) {
            confirmed[static_cast<std::size_t>(fan)] = true;
            turn.confirmedBy = request.key;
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
            turn.returned = request.accepted;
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
    // A take that a signal stopped may leave its last turn half-way.
    const bool stopped = interrupted && result.end == end;
    REQUIRE(!due || stopped, "the line " + due.value_or("") + " is printed");
    if (!stopped) {
        if (reported == 0) {
            endTurn(fan);
        }
        REQUIRE(reported == unnamed.size(), "every fan from 10 on is reported unusable");
        REQUIRE(started == order.size(),
                "set-percent goes through every counted fan with a name that it was asked for");
        if (!case_.follow) {
            REQUIRE(status_ == (anyTarget ? statusDone : statusFailed),
                    "the status follows whether a target was written");
        }
    }
    return result;
}

} // namespace aeridon::fuzz::judge
