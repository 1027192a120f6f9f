#include "sim/simulated_smc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

namespace aeridon::sim {
namespace {

bool isFanKey(std::string_view name, char upper, char lower, char second) {
    return name.size() == 4 && name[0] == 'F' && name[1] >= '0' && name[1] <= '9' &&
           (name[2] == upper || name[2] == lower) && name[3] == second;
}

// Fan keys that the thermal manager governs: "F<digit>md"/"F<digit>Md" and "F<digit>tg"/
// "F<digit>Tg".
bool isModeKey(std::string_view name) {
    return isFanKey(name, 'M', 'm', 'd');
}
bool isTargetKey(std::string_view name) {
    return isFanKey(name, 'T', 't', 'g');
}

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
    return Answer::ok;
}

std::size_t carriedBytes(const SimKey& key) {
    return std::min<std::size_t>(key.size, keyValueCapacity);
}

// Fans whose keys have a four-character name.
constexpr int fanIndexLimit = 10;
// The force bits of the Intel Macs before the T2: bit n, big-endian, puts fan n under manual
// control. The name ends in a space.
constexpr std::string_view forceBitsKey = "FS! ";
constexpr std::size_t forceBitsBytes = 2;
// The mode byte of a fan under manual control.
constexpr std::uint8_t manualMode = 1;

// The firmware's own codings of a fan speed: an IEEE single in little-endian order, and the
// unsigned 14.2 fixed point of older Intel Macs, big-endian in two bytes.
constexpr std::string_view floatSpeedType = "flt ";
constexpr std::size_t floatSpeedBytes = 4;
constexpr std::string_view fixedSpeedType = "fpe2";
constexpr std::size_t fixedSpeedBytes = 2;
constexpr double fixedStepsPerRPM = 4;
constexpr double fixedLargestRaw = 0xFFFF;

// The speed a key holds, in RPM; absent for a coding the firmware does not know, a value too
// short for its coding, or a float that is not finite.
std::optional<double> speedOf(const SimKey& key) {
    const std::size_t held = carriedBytes(key);
    const auto& v = key.value;
    if (key.type == floatSpeedType && held >= floatSpeedBytes) {
        const std::uint32_t pattern = std::uint32_t{v[0]} | std::uint32_t{v[1]} << 8 |
                                      std::uint32_t{v[2]} << 16 | std::uint32_t{v[3]} << 24;
        const float rpm = std::bit_cast<float>(pattern);
        return std::isfinite(rpm) ? std::optional<double>(rpm) : std::nullopt;
    }
    if (key.type == fixedSpeedType && held >= fixedSpeedBytes) {
        return (unsigned{v[0]} << 8 | v[1]) / fixedStepsPerRPM;
    }
    return std::nullopt;
}

// Stores `rpm` (below 0 counts as 0) in the key's own coding. False, with the key unchanged,
// for a coding the firmware does not know or a key too short for its coding.
bool storeSpeed(SimKey& key, double rpm) {
    rpm = std::max(rpm, 0.0);
    std::uint8_t bytes[floatSpeedBytes] = {};
    std::size_t length = 0;
    if (key.type == floatSpeedType) {
        const auto pattern = std::bit_cast<std::uint32_t>(static_cast<float>(rpm));
        for (std::size_t i = 0; i < floatSpeedBytes; ++i) {
            bytes[i] = static_cast<std::uint8_t>(pattern >> (8 * i));
        }
        length = floatSpeedBytes;
    } else if (key.type == fixedSpeedType) {
        const auto raw =
            static_cast<unsigned>(std::min(std::round(rpm * fixedStepsPerRPM), fixedLargestRaw));
        bytes[0] = static_cast<std::uint8_t>(raw >> 8);
        bytes[1] = static_cast<std::uint8_t>(raw);
        length = fixedSpeedBytes;
    }
    if (length == 0 || carriedBytes(key) < length) {
        return false;
    }
    key.value.fill(0);
    std::copy_n(bytes, length, key.value.begin());
    return true;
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
        key.value[i] = static_cast<std::uint8_t>(count >> (8 * (key.size - 1 - i)));
    }
    key.fileValue = key.value;
    key.write = Answer::refuse;
    return key;
}

} // namespace

std::optional<SimulatedSMC::Outcome> SimulatedSMC::turnDown(Answer answer, WireBlock& reply) {
    switch (answer) {
    case Answer::fail:
        return Outcome{simCallFailed, false};
    case Answer::refuse:
        reply.setResult(smcRefused);
        return Outcome{};
    case Answer::ok:
    case Answer::ignore:
        break;
    }
    return std::nullopt;
}

SimulatedSMC::SimulatedSMC(Machine machine)
    : machine_(std::move(machine)), requestCounts_(machine_.keys.size(), 0) {
    for (std::size_t i = 0; i < machine_.keys.size(); ++i) {
        positions_.emplace(packName(machine_.keys[i].name), i);
    }
    if (machine_.findKey(keyCountName) == nullptr) {
        keyCount_ = firmwareKeyCount(machine_.keys.size());
    }
    if (machine_.thermalManager) {
        phase_ = unlocked() ? Phase::released : Phase::held;
    }
    runFans();
}

bool SimulatedSMC::unlocked() const {
    const SimKey* unlock =
        machine_.thermalManager ? machine_.findKey(machine_.thermalManager->unlockKey) : nullptr;
    return unlock != nullptr && carriedBytes(*unlock) > 0 && unlock->value[0] != 0;
}

bool SimulatedSMC::isPresent(const SimKey& key) const {
    switch (key.present) {
    case Presence::always:
        return true;
    case Presence::locked:
        return !unlocked();
    case Presence::unlocked:
        return unlocked();
    }
    return true;
}

SimKey* SimulatedSMC::presentKey(std::uint32_t code) {
    if (const auto found = positions_.find(code); found != positions_.end()) {
        SimKey& key = machine_.keys[found->second];
        return isPresent(key) ? &key : nullptr;
    }
    return keyCount_ && packName(keyCount_->name) == code ? &*keyCount_ : nullptr;
}

bool SimulatedSMC::countRequest(std::uint32_t code) {
    const auto found = positions_.find(code);
    if (found == positions_.end()) {
        return false;
    }
    const SimKey& key = machine_.keys[found->second];
    const std::uint64_t request = ++requestCounts_[found->second];
    return std::find(key.absentCalls.begin(), key.absentCalls.end(), request) !=
           key.absentCalls.end();
}

SimKey* SimulatedSMC::fanKey(int fan, std::string_view first, std::string_view second) {
    // Fan keys are "F", the fan's digit, then a two-letter suffix.
    std::string name = "F";
    name += static_cast<char>('0' + fan);
    name += first;
    SimKey* key = presentKey(packName(name));
    name.resize(2);
    name += second;
    return key != nullptr ? key : presentKey(packName(name));
}

void SimulatedSMC::advance(std::uint64_t nowUs) {
    if (phase_ == Phase::settling && nowUs >= settledAtUs_) {
        clearModeKeys();
        phase_ = Phase::released;
        runFans();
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

bool SimulatedSMC::readsManual(const SimKey& modeKey) const {
    return phase_ == Phase::released && carriedBytes(modeKey) > 0 && modeKey.value[0] == manualMode;
}

bool SimulatedSMC::forced(int fan) {
    const SimKey* forceBits = presentKey(packName(forceBitsKey));
    if (forceBits == nullptr || carriedBytes(*forceBits) < forceBitsBytes) {
        return false;
    }
    const unsigned mask = unsigned{forceBits->value[0]} << 8 | forceBits->value[1];
    return (mask >> fan & 1U) != 0;
}

void SimulatedSMC::runFans() {
    for (int fan = 0; fan < fanIndexLimit; ++fan) {
        const SimKey* mode = fanKey(fan, "md", "Md");
        SimKey* actual = fanKey(fan, "Ac", "ac");
        const bool hasForceBits = presentKey(packName(forceBitsKey)) != nullptr;
        if (actual == nullptr || (mode == nullptr && !hasForceBits)) {
            continue;
        }
        const bool manual = mode != nullptr ? readsManual(*mode) : forced(fan);
        const SimKey* target = fanKey(fan, "tg", "Tg");
        const std::optional<double> rpm =
            manual && target != nullptr ? speedOf(*target) : std::nullopt;
        if (!rpm || !storeSpeed(*actual, *rpm)) {
            actual->value = actual->fileValue;
        }
    }
}

SimulatedSMC::Outcome SimulatedSMC::handle(const WireBlock& request, WireBlock& reply,
                                           std::uint64_t nowUs) {
    advance(nowUs);
    const auto command = static_cast<WireCommand>(request.command());
    if (command == WireCommand::keyAtIndex) {
        return answerIndex(request, reply);
    }
    // Every request naming a key counts, whatever its command and whatever the answer.
    const bool absent = countRequest(request.key());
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
    if (command == WireCommand::write && key->refuseWrites > 0) {
        --key->refuseWrites;
        reply.setResult(smcRefused);
        return {};
    }
    if (const auto turnedDown = turnDown(answerFor(*key, command), reply)) {
        return *turnedDown;
    }
    if (command == WireCommand::keyInfo) {
        reply.setDataSize(key->size);
        reply.setDataType(packName(key->type));
        return {};
    }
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
    if (const auto turnedDown = turnDown(machine_.index, reply)) {
        return *turnedDown;
    }
    const std::size_t index = request.index();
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
    std::array<std::uint8_t, keyValueCapacity> value = key.value;
    if (phase_ != Phase::released && isModeKey(key.name) && carriedBytes(key) > 0) {
        value[0] = machine_.thermalManager->systemMode;
    }
    reply.setValue(std::span(value.data(), carriedBytes(key)));
    reply.setDataSize(key.replyDataSize);
}

SimulatedSMC::Outcome SimulatedSMC::answerWrite(SimKey& key, const WireBlock& request,
                                                WireBlock& reply, std::uint64_t nowUs) {
    if (phase_ != Phase::released && isModeKey(key.name)) {
        reply.setResult(smcBadCommand);
        return {};
    }
    const bool swallowed =
        key.write == Answer::ignore || (phase_ != Phase::released && isTargetKey(key.name));
    if (swallowed) {
        return {0, true};
    }
    const std::uint8_t before = key.value[0];
    std::copy_n(request.value().begin(), carriedBytes(key), key.value.begin());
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
    runFans();
    return {0, true};
}

} // namespace aeridon::sim
