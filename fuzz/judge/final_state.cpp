// The final-state rule: the machine as the run left it, against what the run did to each fan.
#include "judge/judge.h"

namespace aeridon::fuzz::judge {
namespace {

// The simulated SMC's own view of a fan's mode (sim/system_control.h), written again here so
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

} // namespace

// What the run did to each fan's keys; set-percent's own writes are those before
// `setPercentEnd`. A fan's bit is turned over by an accepted write of the force bits that gives it
// another value than the SMC held; the SMC holds what it accepts, unless it ignores writes to the
// key.
void JudgeCore::recordHistory(const std::vector<sim::TraceEvent>& trace,
                              std::size_t setPercentEnd) {
    const sim::SimKey* forceBits = key(forceBitsKey);
    std::uint16_t heldMask =
        forceBits != nullptr && forceBits->size >= 2 ? oracle::forceMask(forceBits->value) : 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(trace[i]);
        if (request.command != commandWrite || !request.accepted) {
            continue;
        }
        if (request.key == "Ftst") {
            lastUnlockWrite_ = request.value[0];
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
        } else if (!case_.automatic &&
                   (i < setPercentEnd || std::any_of(request.value.begin(), request.value.end(),
                                                     [](std::uint8_t b) { return b != 0; }))) {
            // A target of the run's: its take's, or, in the hand-back, the one a take left
            // unfinished meant, written under a fan that could not be read back out.
            history.targetSet = true;
        }
    }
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
void JudgeCore::checkFinalState(sim::Simulator& simulator) const {
    if (simulator.machine() != nullptr) {
        checkNoStrandedFan(simulator);
    }
}

void JudgeCore::checkNoStrandedFan(sim::Simulator& simulator) const {
    const sim::Machine* end = simulator.machine();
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

// The final state after a hand-back (auto, every end of follow, an interrupted set-percent): no
// fan it went through is left in manual mode, and under the unlock Ftst reads 0, unless the run
// said so ("SMC: fan <n> is still in manual mode", "SMC: could not write Ftst back to 0"), or
// rightly kept Ftst at 1 for a fan it was not asked about, or found none (every try "no such key",
// and the run never wrote it), or could not know: it could not read the
// fan count; it found no mode for the fan to leave; the SMC holds the fan by another key than the
// one it showed the tool (a variant that key information does not answer, or one that comes and
// goes with the unlock); or the SMC accepted the 0 and did not keep it. So the closing line says
// "fans returned to automatic control" only when they were.
void JudgeCore::checkHandBackFinalState(sim::Simulator& simulator,
                                        const HandBackOutcome& outcome) const {
    const sim::Machine* end = simulator.machine();
    if (end == nullptr || outcome.countUnread) {
        return;
    }
    const bool heldAtEnd = simulator.fansHeld();
    for (int fan = 0; fan < outcome.fans; ++fan) {
        const std::string& used = outcome.modeKeys[static_cast<std::size_t>(fan)];
        if (!manualIn(*end, fan, heldAtEnd) || outcome.stillManual[static_cast<std::size_t>(fan)] ||
            used.empty()) {
            continue;
        }
        const sim::SimKey* mode = modeKeyIn(*end, fan);
        const std::string holder = mode != nullptr ? mode->name : forceBitsKey;
        const FanHistory& history = history_[static_cast<std::size_t>(fan)];
        const bool zeroNotKept =
            mode != nullptr ? history.lastModeWrite == automaticMode
                            : history.lastForceWrite.has_value() && !*history.lastForceWrite;
        REQUIRE(holder != used || zeroNotKept,
                "fan " + std::to_string(fan) + " ends in manual mode through " + holder +
                    ", though the hand-back did not say it was still in manual mode");
    }
    // And whatever the hand-back said of them, no fan is left in manual mode at a target that the
    // run did not write: a hand-back that cannot take a fan out keeps the target the run wrote.
    checkNoStrandedFan(simulator);
    const sim::SimKey* unlock = end->findKey("Ftst");
    if (unlock_ && outcome.fans > 0 && !outcome.unlockLeft && !outcome.unlockKept &&
        !outcome.unlockMissing && unlock != nullptr && presentIn(*end, *unlock) &&
        unlock->size > 0 && unlock->value[0] != 0) {
        REQUIRE(lastUnlockWrite_ == 0,
                "Ftst ends at " + std::to_string(unlock->value[0]) +
                    ", though the hand-back did not say it could not write it back to 0");
    }
}

} // namespace aeridon::fuzz::judge
