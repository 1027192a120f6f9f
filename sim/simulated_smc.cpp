#include "sim/simulated_smc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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

// The four little-endian bytes of a "flt " value, into `bytes`.
void putFloat(std::uint8_t* bytes, float value) {
    const auto pattern = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < floatSpeedBytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>(pattern >> (8 * i));
    }
}

// Stores `rpm` (below 0 counts as 0) in the key's own coding. False, with the key unchanged,
// for a coding the firmware does not know or a key too short for its coding.
bool storeSpeed(SimKey& key, double rpm) {
    rpm = std::max(rpm, 0.0);
    std::uint8_t bytes[floatSpeedBytes] = {};
    std::size_t length = 0;
    if (key.type == floatSpeedType) {
        putFloat(bytes, static_cast<float>(rpm));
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

// Stores `celsius` in a driven sensor's own coding, as near as the coding holds it: a float,
// or 8.8 fixed point, which cannot go beyond -128 and 127.996.
void storeTemperature(SimKey& key, double celsius) {
    const std::size_t length = sensorBytes(key.type);
    if (length == 0 || carriedBytes(key) < length) {
        return;
    }
    key.value.fill(0);
    if (key.type == floatSensorType) {
        constexpr double largest = std::numeric_limits<float>::max();
        putFloat(key.value.data(), static_cast<float>(std::clamp(celsius, -largest, largest)));
    } else {
        const auto raw =
            static_cast<std::int16_t>(std::clamp(std::round(celsius * 256), -32768.0, 32767.0));
        const auto bits = static_cast<std::uint16_t>(raw);
        key.value[0] = static_cast<std::uint8_t>(bits >> 8);
        key.value[1] = static_cast<std::uint8_t>(bits);
    }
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

SimulatedSMC::SimulatedSMC(Machine machine, std::vector<LoadStep> load)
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
    if (machine_.thermal) {
        for (const auto& [name, offset] : machine_.thermal->sensorOffsetsC) {
            const auto found = positions_.find(packName(name));
            if (found != positions_.end() && machine_.keys[found->second].name == name) {
                sensors_.emplace_back(found->second, offset);
            }
        }
        load_ = std::move(load);
        std::stable_sort(load_.begin(), load_.end(),
                         [](const LoadStep& a, const LoadStep& b) { return a.atUs < b.atUs; });
        loadW_ = machine_.thermal->idleW;
    }
    runFans();
    if (machine_.thermal) {
        dieC_ = settledTemperature(*machine_.thermal, loadW_, conductanceWPerC_);
    }
    advance(0);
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
    // What has come by now, in time order, the die brought up to each change first.
    for (;;) {
        const bool settles = phase_ == Phase::settling && settledAtUs_ <= nowUs;
        const bool steps = nextStep_ < load_.size() && load_[nextStep_].atUs <= nowUs;
        if (settles && (!steps || settledAtUs_ <= load_[nextStep_].atUs)) {
            warmTo(settledAtUs_);
            clearModeKeys();
            phase_ = Phase::released;
            runFans();
        } else if (steps) {
            warmTo(load_[nextStep_].atUs);
            loadW_ = load_[nextStep_].watts;
            ++nextStep_;
        } else {
            break;
        }
    }
    warmTo(nowUs);
    showTemperature();
}

void SimulatedSMC::warmTo(std::uint64_t atUs) {
    if (!machine_.thermal || atUs <= dieAtUs_) {
        return;
    }
    const double seconds = static_cast<double>(atUs - dieAtUs_) / 1e6;
    dieC_ = temperatureAfter(*machine_.thermal, dieC_, loadW_, conductanceWPerC_, seconds);
    dieAtUs_ = atUs;
}

void SimulatedSMC::showTemperature() {
    for (const auto& [position, offset] : sensors_) {
        storeTemperature(machine_.keys[position], dieC_ + offset);
    }
}

bool SimulatedSMC::fansHeld(std::uint64_t nowUs) {
    advance(nowUs);
    return phase_ != Phase::released;
}

void SimulatedSMC::wake(std::uint64_t atUs) {
    advance(atUs);
    clearModeKeys();
    if (SimKey* forceBits = machine_.findKey(forceBitsKey)) {
        forceBits->value.fill(0);
    }
    if (machine_.thermalManager) {
        if (SimKey* unlock = machine_.findKey(machine_.thermalManager->unlockKey)) {
            unlock->value.fill(0);
        }
        phase_ = Phase::held;
    }
    runFans();
}

std::optional<double> SimulatedSMC::dieTemperature(std::uint64_t nowUs) {
    advance(nowUs);
    return machine_.thermal ? std::optional<double>(dieC_) : std::nullopt;
}

bool SimulatedSMC::drivesKey(std::size_t position) const {
    return std::any_of(sensors_.begin(), sensors_.end(),
                       [position](const auto& sensor) { return sensor.first == position; });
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
    if (machine_.thermal) {
        double totalRpm = 0;
        for (int fan = 0; fan < fanIndexLimit; ++fan) {
            const SimKey* actual = fanKey(fan, "Ac", "ac");
            const std::optional<double> rpm = actual ? speedOf(*actual) : std::nullopt;
            totalRpm += std::max(rpm.value_or(0), 0.0);
        }
        conductanceWPerC_ = conductanceAt(*machine_.thermal, totalRpm);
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
