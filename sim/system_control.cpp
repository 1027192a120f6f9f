#include "sim/system_control.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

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

// Fans whose keys have a four-character name.
constexpr int fanIndexLimit = 10;
// The force bits of the Intel Macs before the T2: bit n, big-endian, puts fan n under manual
// control. The name ends in a space.
constexpr std::string_view forceBitsKey = "FS! ";
constexpr std::size_t forceBitsBytes = 2;
// The mode byte of a fan under manual control.
constexpr std::uint8_t manualMode = 1;

// How often the system reconsiders a fan whose speed it chooses from the die, or that is still
// slewing: the fan's speed is held for a step at a time. The die's time constant is tens of
// seconds, so a second's step follows it closely, and an hour of automatic control costs 3,600
// steps.
constexpr std::uint64_t controlStepUs = 1'000'000;
constexpr double microsecondsPerSecond = 1e6;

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

// `from` moved toward `to` by at most `step`.
double moveToward(double from, double to, double step) {
    return std::abs(to - from) <= step ? to : from + std::copysign(step, to - from);
}

// `a + b`, or UINT64_MAX where the sum would not fit.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

SystemControl::SystemControl(Machine& machine, std::vector<LoadStep> load) : machine_(machine) {
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < machine_.keys.size(); ++i) {
        positions.emplace(machine_.keys[i].name, i);
        if (isModeKey(machine_.keys[i].name)) {
            modeKeys_.push_back(i);
        }
    }
    const auto position = [&positions](const std::string& name) -> std::optional<std::size_t> {
        const auto found = positions.find(name);
        return found == positions.end() ? std::nullopt : std::optional(found->second);
    };
    for (int index = 0; index < fanIndexLimit; ++index) {
        // Fan keys are "F", the fan's digit, then a two-letter suffix. Built by appending:
        // "F" + std::to_string(...) draws a false -Wrestrict from GCC 12 at -O3.
        std::string prefix = "F";
        prefix += static_cast<char>('0' + index);
        const auto variants = [&](const char* first, const char* second) {
            return Variants{position(prefix + first), position(prefix + second)};
        };
        Fan fan{.index = index,
                .mode = variants("md", "Md"),
                .actual = variants("Ac", "ac"),
                .target = variants("tg", "Tg"),
                .minimum = variants("Mn", "mn"),
                .maximum = variants("Mx", "mx")};
        if (fan.actual[0] || fan.actual[1]) {
            fans_.push_back(fan);
        }
    }
    forceBits_ = position(std::string(forceBitsKey));
    if (machine_.thermalManager) {
        unlockKey_ = position(machine_.thermalManager->unlockKey);
        phase_ = unlocked() ? Phase::released : Phase::held;
    }
    if (machine_.thermal) {
        for (const auto& [name, offset] : machine_.thermal->sensorOffsetsC) {
            if (const auto found = position(name)) {
                sensors_.emplace_back(*found, offset);
            }
        }
        load_ = std::move(load);
        std::stable_sort(load_.begin(), load_.end(),
                         [](const LoadStep& a, const LoadStep& b) { return a.atUs < b.atUs; });
        loadW_ = machine_.thermal->idleW;
        if (machine_.automatic) {
            automatic_ = &*machine_.automatic;
        }
    }
    runFans(0, true);
    if (machine_.thermal) {
        dieC_ = settledTemperature(*machine_.thermal, loadW_, conductanceWPerC_);
    }
    runFans(0);
    advance(0);
}

bool SystemControl::unlocked() const {
    const SimKey* unlock = unlockKey_ ? &machine_.keys[*unlockKey_] : nullptr;
    return unlock != nullptr && carriedBytes(*unlock) > 0 && unlock->value[0] != 0;
}

bool SystemControl::knows(const SimKey& key) const {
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

SimKey* SystemControl::known(const Variants& variants) const {
    for (const std::optional<std::size_t>& position : variants) {
        if (position && knows(machine_.keys[*position])) {
            return &machine_.keys[*position];
        }
    }
    return nullptr;
}

void SystemControl::advance(std::uint64_t nowUs) {
    // What has come by now, in time order, the die brought up to each change first.
    for (std::uint64_t atUs = nextChangeUs(); atUs <= nowUs; atUs = nextChangeUs()) {
        warmTo(atUs);
        if (phase_ == Phase::settling && settledAtUs_ <= atUs) {
            clearModeKeys();
            phase_ = Phase::released;
        }
        for (; nextStep_ < load_.size() && load_[nextStep_].atUs <= atUs; ++nextStep_) {
            loadW_ = load_[nextStep_].watts;
        }
        reclaimDue(atUs);
        runFans(atUs);
    }
    showTemperature(nowUs);
}

std::uint64_t SystemControl::nextChangeUs() const {
    std::uint64_t next = UINT64_MAX;
    if (phase_ == Phase::settling) {
        next = std::min(next, settledAtUs_);
    }
    if (nextStep_ < load_.size()) {
        next = std::min(next, load_[nextStep_].atUs);
    }
    if (automatic_ != nullptr && automatic_->reclaimMs) {
        const std::uint64_t reclaimUs = std::uint64_t{*automatic_->reclaimMs} * 1000;
        for (const Fan& fan : fans_) {
            if (fan.manualSinceUs) {
                next = std::min(next, saturatingSum(*fan.manualSinceUs, reclaimUs));
            }
        }
    }
    if (stepping_ && fansAtUs_ <= UINT64_MAX - controlStepUs) {
        // The next whole step of the clock after the last time the fans were brought up to date.
        next = std::min(next, fansAtUs_ - fansAtUs_ % controlStepUs + controlStepUs);
    }
    return next;
}

void SystemControl::reclaimDue(std::uint64_t atUs) {
    if (automatic_ == nullptr || !automatic_->reclaimMs) {
        return;
    }
    const std::uint64_t reclaimUs = std::uint64_t{*automatic_->reclaimMs} * 1000;
    for (Fan& fan : fans_) {
        if (!fan.manualSinceUs || saturatingSum(*fan.manualSinceUs, reclaimUs) > atUs) {
            continue;
        }
        fan.manualSinceUs.reset();
        if (SimKey* mode = known(fan.mode)) {
            mode->value[0] = 0;
        } else if (SimKey* forceBits = known({forceBits_, std::nullopt})) {
            // The fan's own bit, every other bit kept.
            const unsigned bit = 1U << fan.index;
            forceBits->value[0] = static_cast<std::uint8_t>(forceBits->value[0] & ~(bit >> 8));
            forceBits->value[1] = static_cast<std::uint8_t>(forceBits->value[1] & ~bit);
        }
        stateChanged_ = true;
    }
}

bool SystemControl::takeStateChange() {
    const bool changed = stateChanged_;
    stateChanged_ = false;
    return changed;
}

void SystemControl::warmTo(std::uint64_t atUs) {
    if (!machine_.thermal || atUs <= dieAtUs_) {
        return;
    }
    const double seconds = static_cast<double>(atUs - dieAtUs_) / microsecondsPerSecond;
    dieC_ = temperatureAfter(*machine_.thermal, dieC_, loadW_, conductanceWPerC_, seconds);
    dieAtUs_ = atUs;
}

void SystemControl::showTemperature(std::uint64_t nowUs) {
    if (!machine_.thermal) {
        return;
    }
    // The die at this moment, without taking it as a new start: how often it is read must not
    // change where it goes.
    const double seconds =
        static_cast<double>(nowUs - std::min(nowUs, dieAtUs_)) / microsecondsPerSecond;
    shownDieC_ = temperatureAfter(*machine_.thermal, dieC_, loadW_, conductanceWPerC_, seconds);
    for (const auto& [position, offset] : sensors_) {
        storeTemperature(machine_.keys[position], shownDieC_ + offset);
    }
}

void SystemControl::wake(std::uint64_t atUs) {
    advance(atUs);
    warmTo(atUs);
    clearModeKeys();
    if (forceBits_) {
        machine_.keys[*forceBits_].value.fill(0);
    }
    if (machine_.thermalManager) {
        if (unlockKey_) {
            machine_.keys[*unlockKey_].value.fill(0);
        }
        phase_ = Phase::held;
    }
    runFans(atUs);
}

std::optional<double> SystemControl::dieTemperature() const {
    return machine_.thermal ? std::optional<double>(shownDieC_) : std::nullopt;
}

std::vector<double> SystemControl::fanSpeeds() const {
    std::vector<double> speeds;
    for (const Fan& fan : fans_) {
        speeds.push_back(fan.countedRpm);
    }
    return speeds;
}

bool SystemControl::drivesKey(std::size_t position) const {
    return std::any_of(sensors_.begin(), sensors_.end(),
                       [position](const auto& sensor) { return sensor.first == position; });
}

void SystemControl::clearModeKeys() {
    for (const std::size_t position : modeKeys_) {
        machine_.keys[position].value.fill(0);
    }
}

bool SystemControl::readsManual(const SimKey& modeKey) const {
    return phase_ == Phase::released && carriedBytes(modeKey) > 0 && modeKey.value[0] == manualMode;
}

bool SystemControl::forced(int fan) const {
    const SimKey* forceBits = forceBits_ ? known({forceBits_, std::nullopt}) : nullptr;
    if (forceBits == nullptr || carriedBytes(*forceBits) < forceBitsBytes) {
        return false;
    }
    const unsigned mask = unsigned{forceBits->value[0]} << 8 | forceBits->value[1];
    return (mask >> fan & 1U) != 0;
}

std::optional<double> SystemControl::automaticSpeed(const Fan& fan, double dieC) const {
    if (automatic_ == nullptr) {
        return std::nullopt;
    }
    const SimKey* minimumKey = known(fan.minimum);
    const SimKey* maximumKey = known(fan.maximum);
    const std::optional<double> minimum = minimumKey ? speedOf(*minimumKey) : std::nullopt;
    const std::optional<double> maximum = maximumKey ? speedOf(*maximumKey) : std::nullopt;
    if (!minimum || !maximum) {
        return std::nullopt;
    }
    if (dieC < automatic_->startC) {
        return automatic_->idleRpm.value_or(*minimum);
    }
    if (dieC >= automatic_->fullC) {
        return *maximum;
    }
    const double share = (dieC - automatic_->startC) / (automatic_->fullC - automatic_->startC);
    return *minimum + (*maximum - *minimum) * share;
}

void SystemControl::runFans(std::uint64_t atUs, bool powerOn) {
    // At power-on the die is not known yet: it settles where the fans' first speeds hold it.
    const double dieC = powerOn ? std::numeric_limits<double>::lowest() : dieC_;
    // RPM per second; 0: at once.
    const double slew = automatic_ != nullptr && !powerOn ? automatic_->slewRpmPerS.value_or(0) : 0;
    const double seconds =
        static_cast<double>(atUs - std::min(atUs, fansAtUs_)) / microsecondsPerSecond;
    const bool hasForceBits = known({forceBits_, std::nullopt}) != nullptr;
    bool stepping = false;
    // What the fans turn at together: the die's cooling follows the speeds themselves, not
    // their keys' codings of them.
    double totalRpm = 0;
    for (Fan& fan : fans_) {
        const SimKey* mode = known(fan.mode);
        SimKey* actual = known(fan.actual);
        if (actual == nullptr || (mode == nullptr && !hasForceBits)) {
            const std::optional<double> rpm = actual ? speedOf(*actual) : std::nullopt;
            fan.countedRpm = std::max(rpm.value_or(0), 0.0);
            totalRpm += fan.countedRpm;
            continue;
        }
        const bool manual = mode != nullptr ? readsManual(*mode) : forced(fan.index);
        if (!manual) {
            fan.manualSinceUs.reset();
        } else if (!fan.manualSinceUs) {
            fan.manualSinceUs = atUs;
        }
        const SimKey* target = manual ? known(fan.target) : nullptr;
        std::optional<double> goal = target != nullptr ? speedOf(*target) : std::nullopt;
        if (!goal) {
            goal = automaticSpeed(fan, dieC);
            stepping = stepping || goal.has_value();
        }
        if (goal) {
            goal = std::max(*goal, 0.0);
        }
        // With a slew the fan has been moving since the last update toward the goal it had then;
        // its new goal holds from now on.
        std::optional<double> rpm = goal;
        if (goal && slew > 0 && fan.rpm) {
            rpm = fan.goal ? moveToward(*fan.rpm, *fan.goal, slew * seconds) : fan.rpm;
            stepping = stepping || *rpm != *goal;
        }
        fan.goal = goal;
        if (rpm && storeSpeed(*actual, *rpm)) {
            fan.rpm = rpm;
        } else {
            actual->value = actual->fileValue;
            fan.rpm = speedOf(*actual);
        }
        fan.countedRpm = std::max(fan.rpm.value_or(0), 0.0);
        totalRpm += fan.countedRpm;
    }
    fansAtUs_ = atUs;
    stepping_ = stepping;
    if (machine_.thermal) {
        conductanceWPerC_ = conductanceAt(*machine_.thermal, totalRpm);
    }
}

SystemControl::WriteAnswer SystemControl::answerWrite(const SimKey& key) const {
    if (phase_ == Phase::released) {
        return WriteAnswer::take;
    }
    return isModeKey(key.name)     ? WriteAnswer::refuse
           : isTargetKey(key.name) ? WriteAnswer::swallow
                                   : WriteAnswer::take;
}

std::array<std::uint8_t, keyValueCapacity> SystemControl::shownValue(const SimKey& key) const {
    std::array<std::uint8_t, keyValueCapacity> value = key.value;
    if (phase_ != Phase::released && isModeKey(key.name) && carriedBytes(key) > 0) {
        value[0] = machine_.thermalManager->systemMode;
    }
    return value;
}

void SystemControl::written(const SimKey& key, std::uint8_t before, std::uint64_t nowUs) {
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
        }
    }
    // The fans change from this moment on; a hand-over or a reclaim due at once comes now.
    warmTo(nowUs);
    runFans(nowUs);
    advance(nowUs);
}

} // namespace aeridon::sim
