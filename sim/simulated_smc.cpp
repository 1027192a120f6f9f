/*
 * Answers SMC requests as a simulated machine's firmware would, each at a given time in
 * microseconds. The handler first advances the machine's system control to that time, since which
 * keys are known and what they show depends on it, then passes the request through a fixed chain
 * of checks. The first check that objects settles the reply; what gets through is a
 * key-information reply, a read or a write. The chain shares the machine's keys, a request count
 * per listed key and the system control, which has its own say over writes and is told of each
 * stored one.
 */
#include "sim/simulated_smc.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace aeridon::sim {
namespace {

Answer answerFor(const SimKey& key, WireCommand command) {
    switch (command) {
    case WireCommand::keyInfo:
        return key.info;
    case WireCommand::read:
        return key.read;
    case WireCommand::write:
        return key.write;
    case WireCommand::keyAtIndex:
        break;
    }
    // Reached only for a command that has no policy per key; index requests follow the machine's
    // own `index` policy instead.
    return Answer::ok;
}

// The result a refusal of `command` gives for the key.
std::uint8_t refusalFor(const SimKey& key, WireCommand command) {
    switch (command) {
    case WireCommand::keyInfo:
        return key.infoRefusal;
    case WireCommand::read:
        return key.readRefusal;
    case WireCommand::write:
    case WireCommand::keyAtIndex:
        break;
    }
    // A key has no refusal result of its own for writes, so they get the common one.
    return smcRefused;
}

// The firmware's "#KEY" for a machine file that lists `listed` keys and not "#KEY": the count
// includes this key itself.
SimKey firmwareKeyCount(std::size_t listed) {
    SimKey key;
    key.name = keyCountName;
    key.type = "ui32";
    key.size = 4;
    const auto count = static_cast<std::uint32_t>(listed + 1);
    for (std::size_t i = 0; i < key.size; ++i) {
        // Most significant byte first: 299 listed keys give a count of 300 (0x12C), stored as 00
        // 00 01 2C.
        key.value[i] = static_cast<std::uint8_t>(count >> (8 * (key.size - 1 - i)));
    }
    key.fileValue = key.value;
    key.write = Answer::refuse;
    return key;
}

} // namespace

// Empty means the request goes on. `ignore` passes here as well, because only answerWrite acts on
// it.
std::optional<SimulatedSMC::Outcome> SimulatedSMC::turnDown(Answer answer, std::uint8_t refusal,
                                                            WireBlock& reply) {
    switch (answer) {
    case Answer::fail:
        return Outcome{simCallFailed, false};
    case Answer::refuse:
        reply.setResult(refusal);
        return Outcome{};
    case Answer::ok:
    case Answer::ignore:
        break;
    }
    return std::nullopt;
}

// `system_` and `requestCounts_` are built from `machine_`, not from the moved-from parameter, so
// `machine_` must stay declared before both in the class.
SimulatedSMC::SimulatedSMC(Machine machine, std::vector<LoadStep> load)
    : machine_(std::move(machine)), system_(machine_, std::move(load)),
      requestCounts_(machine_.keys.size(), 0) {
    for (std::size_t i = 0; i < machine_.keys.size(); ++i) {
        // The position also indexes `requestCounts_`, so the key list must not be reordered or
        // shortened afterwards.
        positions_.emplace(packName(machine_.keys[i].name), i);
    }
    if (machine_.findKey(keyCountName) == nullptr) {
        keyCount_ = firmwareKeyCount(machine_.keys.size());
    }
}

// A listed key that the system does not know at the moment is null, just like a name that is
// nowhere in the machine file.
SimKey* SimulatedSMC::presentKey(std::uint32_t code) {
    if (const auto found = positions_.find(code); found != positions_.end()) {
        SimKey& key = machine_.keys[found->second];
        return system_.knows(key) ? &key : nullptr;
    }
    return keyCount_ && packName(keyCount_->name) == code ? &*keyCount_ : nullptr;
}

// Counts before the key's presence is checked, so requests to a hidden key use up numbers too.
// With `refusedCalls` {2}, a key-information request is number 1 and passes, and the read after it
// is number 2 and is refused. A number in several lists counts as absent first, then refused, then
// failed.
SimulatedSMC::Glitch SimulatedSMC::countRequest(std::uint32_t code) {
    const auto found = positions_.find(code);
    if (found == positions_.end()) {
        return Glitch::none;
    }
    const SimKey& key = machine_.keys[found->second];
    const std::uint64_t request = ++requestCounts_[found->second];
    const auto listed = [request](const std::vector<std::uint32_t>& calls) {
        return std::find(calls.begin(), calls.end(), request) != calls.end();
    };
    return listed(key.absentCalls)    ? Glitch::absent
           : listed(key.refusedCalls) ? Glitch::refused
           : listed(key.failedCalls)  ? Glitch::failed
                                      : Glitch::none;
}

bool SimulatedSMC::fansHeld(std::uint64_t nowUs) {
    // Without advancing first, the answer would describe the time of the previous call.
    system_.advance(nowUs);
    return system_.fansHeld();
}

std::optional<double> SimulatedSMC::dieTemperature(std::uint64_t nowUs) {
    system_.advance(nowUs);
    return system_.dieTemperature();
}

std::vector<double> SimulatedSMC::fanSpeeds(std::uint64_t nowUs) {
    system_.advance(nowUs);
    return system_.fanSpeeds();
}

SimulatedSMC::Outcome SimulatedSMC::handle(const WireBlock& request, WireBlock& reply,
                                           std::uint64_t nowUs) {
    system_.advance(nowUs);
    const auto command = static_cast<WireCommand>(request.command());
    if (command == WireCommand::keyAtIndex) {
        return answerIndex(request, reply);
    }
    // Every request naming a key counts, whatever its command and whatever the answer.
    const Glitch glitch = countRequest(request.key());
    const bool absent = glitch == Glitch::absent;
    // Tested before the lookup, so an unknown command gives smcBadCommand even for an unknown key.
    if (command != WireCommand::keyInfo && command != WireCommand::read &&
        command != WireCommand::write) {
        reply.setResult(smcBadCommand);
        return {};
    }
    SimKey* key = absent ? nullptr : presentKey(request.key());
    if (key == nullptr) {
        reply.setResult(smcKeyNotFound);
        return {};
    }
    if (glitch == Glitch::refused || glitch == Glitch::failed) {
        const Answer answer = glitch == Glitch::refused ? Answer::refuse : Answer::fail;
        const std::uint8_t refusal =
            command == WireCommand::write ? std::uint8_t{smcRefused} : refusalFor(*key, command);
        // The answer is `refuse` or `fail` here, and turnDown returns an outcome for both, so
        // there is a value to dereference.
        return *turnDown(answer, refusal, reply);
    }
    // Comes before the key's write policy: with `refuseWrites` 2, two writes are refused and the
    // third meets `write`. Writes turned down by their request number returned earlier and do not
    // lower the count.
    if (command == WireCommand::write && key->refuseWrites > 0) {
        --key->refuseWrites;
        reply.setResult(smcRefused);
        return {};
    }
    if (const auto turnedDown =
            turnDown(answerFor(*key, command), refusalFor(*key, command), reply)) {
        return *turnedDown;
    }
    if (command == WireCommand::keyInfo) {
        reply.setDataSize(key->size);
        reply.setDataType(packName(key->type));
        return {};
    }
    // Key information has returned by now, as callers learn the size from it. Reads and writes
    // must name exactly that size.
    if (request.dataSize() != key->size) {
        reply.setResult(smcBadSize);
        return {};
    }
    if (command == WireCommand::read) {
        answerRead(*key, reply);
        return {};
    }
    return answerWrite(*key, request, reply, nowUs);
}

SimulatedSMC::Outcome SimulatedSMC::answerIndex(const WireBlock& request, WireBlock& reply) const {
    if (const auto turnedDown = turnDown(machine_.index, smcRefused, reply)) {
        return *turnedDown;
    }
    const std::size_t index = request.index();
    // Hidden keys are named too, as presence is not checked. With three listed keys, positions 0
    // to 2 name them, 3 names the added count key if there is one, and 4 is not found.
    if (index < machine_.keys.size()) {
        reply.setKey(packName(machine_.keys[index].name));
    } else if (keyCount_ && index == machine_.keys.size()) {
        reply.setKey(packName(keyCount_->name));
    } else {
        reply.setResult(smcKeyNotFound);
    }
    return {};
}

void SimulatedSMC::answerRead(const SimKey& key, WireBlock& reply) const {
    const std::array<std::uint8_t, keyValueCapacity> value = system_.shownValue(key);
    reply.setValue(std::span(value.data(), carriedBytes(key)));
    reply.setDataSize(key.replyDataSize);
}

SimulatedSMC::Outcome SimulatedSMC::answerWrite(SimKey& key, const WireBlock& request,
                                                WireBlock& reply, std::uint64_t nowUs) {
    // The system is asked before `ignore` is looked at, so its refusal wins over a key that
    // ignores writes.
    const SystemControl::WriteAnswer answer = system_.answerWrite(key);
    if (answer == SystemControl::WriteAnswer::refuse) {
        reply.setResult(smcBadCommand);
        return {};
    }
    if (key.write == Answer::ignore || answer == SystemControl::WriteAnswer::swallow) {
        return {0, true};
    }
    // Must be taken before the copy overwrites it; `written` receives both the old byte and the
    // updated key.
    const std::uint8_t before = key.value[0];
    std::copy_n(request.value().begin(), carriedBytes(key), key.value.begin());
    system_.written(key, before, nowUs);
    return {0, true};
}

} // namespace aeridon::sim
