#include "sim/simulated_smc.h"

#include "smc/four_char_code.h"

#include <algorithm>

namespace aeridon::sim {
namespace {

bool isFanKey(std::string_view name, char upper, char lower, char second) {
    return name.size() == 4 && name[0] == 'F' && name[1] >= '0' && name[1] <= '9' &&
           (name[2] == upper || name[2] == lower) && name[3] == second;
}

SimKey* findByCode(Machine& machine, std::uint32_t code) {
    for (SimKey& key : machine.keys) {
        if (fourCharCode(key.name) == code) {
            return &key;
        }
    }
    return nullptr;
}

Answer answerFor(const SimKey& key, SMCCommand command) {
    switch (command) {
    case SMCCommand::keyInfo:
        return key.info;
    case SMCCommand::read:
        return key.read;
    case SMCCommand::write:
        return key.write;
    }
    return Answer::ok;
}

std::size_t carriedBytes(const SimKey& key) {
    return std::min<std::size_t>(key.size, keyValueCapacity);
}

} // namespace

bool isModeKey(std::string_view name) {
    return isFanKey(name, 'M', 'm', 'd');
}
bool isTargetKey(std::string_view name) {
    return isFanKey(name, 'T', 't', 'g');
}

SimulatedSMC::SimulatedSMC(Machine machine) : machine_(std::move(machine)) {
    if (machine_.thermalManager) {
        const SimKey* unlock = machine_.findKey(machine_.thermalManager->unlockKey);
        phase_ = unlock != nullptr && unlock->value[0] != 0 ? Phase::released : Phase::held;
    }
}

void SimulatedSMC::advance(std::uint64_t nowUs) {
    if (phase_ == Phase::settling && nowUs >= settledAtUs_) {
        clearModeKeys();
        phase_ = Phase::released;
    }
}

bool SimulatedSMC::fansHeld(std::uint64_t nowUs) {
    advance(nowUs);
    return phase_ != Phase::released;
}

void SimulatedSMC::clearModeKeys() {
    for (SimKey& key : machine_.keys) {
        if (isModeKey(key.name)) {
            key.value.fill(0);
        }
    }
}

SimulatedSMC::Outcome SimulatedSMC::handle(const SMCParamStruct& request, SMCParamStruct& reply,
                                           std::uint64_t nowUs) {
    advance(nowUs);
    const auto command = static_cast<SMCCommand>(request.command);
    if (command != SMCCommand::keyInfo && command != SMCCommand::read &&
        command != SMCCommand::write) {
        reply.result = smcBadCommand;
        return {};
    }
    SimKey* key = findByCode(machine_, request.key);
    if (key == nullptr) {
        reply.result = smcKeyNotFound;
        return {};
    }
    if (command == SMCCommand::write && key->refuseWrites > 0) {
        --key->refuseWrites;
        reply.result = smcRefused;
        return {};
    }
    switch (answerFor(*key, command)) {
    case Answer::fail:
        return {simCallFailed, false};
    case Answer::refuse:
        reply.result = smcRefused;
        return {};
    case Answer::ok:
    case Answer::ignore:
        break;
    }
    if (command == SMCCommand::keyInfo) {
        reply.dataSize = key->size;
        reply.dataType = fourCharCode(key->type);
        return {};
    }
    if (request.dataSize != key->size) {
        reply.result = smcBadSize;
        return {};
    }
    if (command == SMCCommand::read) {
        answerRead(*key, reply);
        return {};
    }
    return answerWrite(*key, request, reply, nowUs);
}

void SimulatedSMC::answerRead(const SimKey& key, SMCParamStruct& reply) const {
    std::copy_n(key.value.begin(), carriedBytes(key), reply.bytes);
    if (phase_ != Phase::released && isModeKey(key.name) && carriedBytes(key) > 0) {
        reply.bytes[0] = machine_.thermalManager->systemMode;
    }
}

SimulatedSMC::Outcome SimulatedSMC::answerWrite(SimKey& key, const SMCParamStruct& request,
                                                SMCParamStruct& reply, std::uint64_t nowUs) {
    if (phase_ != Phase::released && isModeKey(key.name)) {
        reply.result = smcBadCommand;
        return {};
    }
    const bool swallowed =
        key.write == Answer::ignore || (phase_ != Phase::released && isTargetKey(key.name));
    if (swallowed) {
        return {0, true};
    }
    const std::uint8_t before = key.value[0];
    std::copy_n(request.bytes, carriedBytes(key), key.value.begin());
    const bool isUnlockKey =
        machine_.thermalManager && key.name == machine_.thermalManager->unlockKey;
    if (isUnlockKey && carriedBytes(key) > 0) {
        const std::uint8_t after = key.value[0];
        if (after == 0) {
            clearModeKeys();
            phase_ = Phase::held;
        } else if (before == 0) {
            phase_ = Phase::settling;
            settledAtUs_ = nowUs + std::uint64_t{machine_.thermalManager->settleMs} * 1000;
            advance(nowUs);
        }
    }
    return {0, true};
}

} // namespace aeridon::sim
