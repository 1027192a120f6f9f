#include "fans/fan_control.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "fans/manual_mode.h"
#include "fans/speed_codec.h"
#include "platform/output.h"

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace aeridon {
namespace {

// Prints a fan's failure, unless the command was interrupted: then the failure is the
// interruption's doing, and every fan is handed back afterwards.
void reportFailure(SMC& smc, std::initializer_list<std::string_view> parts) {
    if (!smc.interrupted()) {
        platform::printError(parts);
    }
}

// A key's value with the type that the SMC describes it by; absent when it cannot be read.
struct TypedValue {
    ByteBuffer bytes;
    std::string type;
};
std::optional<TypedValue> readTyped(SMC& smc, const std::string& key) {
    const auto info = smc.keyInfo(key);
    const auto bytes = info ? smc.readKey(key, *info) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    return TypedValue{*bytes, info->dataType};
}

// A fan's range as a take reads it.
struct RangeRead {
    std::optional<SpeedRange> range; // absent when it cannot be used
    // Both ends were read and decoded as speeds: the numbers the SMC gave.
    std::optional<SpeedRange> ends;
    // Both ends were read: a range that is still unusable is so for good.
    bool read = false;
};

// The fan's range as minimum and maximum RPM (speedRange).
RangeRead readRange(SMC& smc, std::int64_t fan) {
    // Both names are chosen before either key is read.
    const std::string minimumKey = fanMinimumKey(smc, fan);
    const std::string maximumKey = fanMaximumKey(smc, fan);
    RangeRead result;
    const auto minimum = readTyped(smc, minimumKey);
    if (!minimum) {
        return result;
    }
    const auto maximum = readTyped(smc, maximumKey);
    if (!maximum) {
        return result;
    }
    result.read = true;
    const auto low = decodeMinimumRPM(minimum->bytes.bytes(), minimum->type);
    const auto high = decodeRPM(maximum->bytes.bytes(), maximum->type);
    if (low && high) {
        result.ends = SpeedRange{*low, *high};
    }
    result.range =
        speedRange(minimum->bytes.bytes(), minimum->type, maximum->bytes.bytes(), maximum->type);
    return result;
}

// The line and the lasting reason for a range that cannot be used.
std::optional<std::string> reportInvalidRange(SMC& smc, std::int64_t fan, const RangeRead& read) {
    const std::string ends =
        read.ends ? std::to_string(read.ends->minimum) + " to " + std::to_string(read.ends->maximum)
                  : "";
    reportFailure(smc, {"SMC: invalid RPM range fan ", std::to_string(fan),
                        ends.empty() ? "" : " (", ends, ends.empty() ? "" : ")"});
    if (!read.read) {
        return std::nullopt;
    }
    return ends.empty() ? "invalid RPM range" : "invalid RPM range " + ends;
}

// The fraction of the range that `percent` asks for: 1 above 100, percent / 100 from 0 up, and
// 0 below 0 or for not-a-number, which fails both comparisons.
double fractionOfRange(double percent) {
    if (percent > 100) {
        return 1;
    }
    if (percent >= 0) {
        return percent / 100;
    }
    return 0;
}

// The difference is taken in integers and the product truncated toward zero, never rounded.
std::int64_t targetRPM(std::int64_t minimum, std::int64_t maximum, double percent) {
    const auto difference = static_cast<double>(maximum - minimum);
    return minimum + static_cast<std::int64_t>(fractionOfRange(percent) * difference);
}

void reportRefusedTarget(SMC& smc, const std::string& targetKey, std::int64_t target) {
    reportFailure(smc, {"SMC: write ", targetKey, "=", std::to_string(target), " failed"});
}

// A fan's target key and its information, looked up before anything is written to the fan. False
// when it cannot be used, with its line; `uncontrollable` then says why for good, when it is so.
bool findTarget(SMC& smc, ControlledFan& fan, std::optional<std::string>& uncontrollable) {
    const auto targetKey = fanTargetKey(smc, fan.index);
    const auto targetInfo = targetKey ? smc.keyInfo(*targetKey) : std::nullopt;
    if (!targetInfo) {
        reportFailure(smc, {"SMC: no target key for fan ", std::to_string(fan.index)});
        if (!targetKey) {
            uncontrollable = "no target key";
        }
        return false;
    }
    fan.targetKey = *targetKey;
    fan.targetInfo = *targetInfo;
    if (!isTargetCoding(targetInfo->dataType)) {
        reportFailure(smc, {"SMC: target key ", *targetKey, " of fan ", std::to_string(fan.index),
                            " is coded as ", targetInfo->dataType,
                            ", in which Aeridon does not write speeds"});
        uncontrollable = "target key " + *targetKey + " coded as " + targetInfo->dataType;
        return false;
    }
    return true;
}

// The first target of a fan, written in its target key's type and size.
bool writeFirstTarget(SMC& smc, ControlledFan& fan, std::int64_t target) {
    const ByteBuffer bytes = encodeRPM(target, fan.targetInfo.dataType, fan.targetInfo.dataSize);
    if (!smc.writeKey(fan.targetKey, bytes.bytes())) {
        reportRefusedTarget(smc, fan.targetKey, target);
        return false;
    }
    fan.targetRPM = target;
    // A fan faster than its target's coding can say: it gets the most the coding holds.
    if (const std::int64_t most = mostHeldRPM(fan.targetInfo.dataType); target > most) {
        platform::printError({"aeridon: fan ", std::to_string(fan.index), " set to ",
                              std::to_string(most), " RPM, the most ", fan.targetKey,
                              " holds, not ", std::to_string(target)});
    }
    return true;
}

// A fan left in manual mode without the target asked for goes back to automatic: one write of
// 0 to the mode key that took the 1 (or of its force bit cleared), no retries, as it happens in
// the middle of a command's take. True when the SMC took it.
bool returnToAutomatic(SMC& smc, std::int64_t fan, const std::string& modeKey) {
    const bool released = modeKey == forceBitsKey ? releaseForcedFan(smc, fan)
                                                  : smc.writeUInt8(modeKey, automaticMode);
    if (released) {
        platform::printError({"SMC: fan ", std::to_string(fan), " returned to automatic"});
    } else {
        reportFailure(smc, {"SMC: fan ", std::to_string(fan), " is still in manual mode"});
    }
    return released;
}

// A speed asked for outside the fan's range was set to the nearest end of it.
void reportClamped(const ControlledFan& fan) {
    platform::printError({"aeridon: fan ", std::to_string(fan.index), " runs from ",
                          std::to_string(fan.minimumRPM), " to ", std::to_string(fan.maximumRPM),
                          " RPM: set to ", std::to_string(fan.targetRPM)});
}

} // namespace

std::optional<SpeedRange> speedRange(std::span<const std::uint8_t> minimum,
                                     std::string_view minimumType,
                                     std::span<const std::uint8_t> maximum,
                                     std::string_view maximumType) {
    const auto low = decodeMinimumRPM(minimum, minimumType);
    const auto high = decodeRPM(maximum, maximumType);
    if (!low || !high || *low >= *high) {
        return std::nullopt;
    }
    return SpeedRange{*low, *high};
}

std::int64_t targetForPercent(const ControlledFan& fan, double percent) {
    return targetRPM(fan.minimumRPM, fan.maximumRPM, percent);
}

std::int64_t targetFor(const ControlledFan& fan, FanTarget target) {
    if (target.kind == FanTarget::Kind::percent) {
        return targetForPercent(fan, target.value);
    }
    // Compared before the conversion, which a speed beyond any integer would not survive.
    const double speed = std::trunc(target.value);
    if (speed >= static_cast<double>(fan.maximumRPM)) {
        return fan.maximumRPM;
    }
    if (speed > static_cast<double>(fan.minimumRPM)) {
        return static_cast<std::int64_t>(speed);
    }
    return fan.minimumRPM;
}

FanTake takeFan(SMC& smc, std::int64_t index, FanTarget asked, FanWriteStrategy strategy,
                HandOverWait wait, std::vector<ControlledFan>* unfinished) {
    FanTake take;
    const RangeRead range = readRange(smc, index);
    if (!range.range) {
        take.uncontrollable = reportInvalidRange(smc, index, range);
        return take;
    }
    ControlledFan fan;
    fan.index = index;
    fan.minimumRPM = range.range->minimum;
    fan.maximumRPM = range.range->maximum;
    const std::int64_t target = targetFor(fan, asked);
    // Everything the take needs is found before the fan's mode is touched.
    if (!findTarget(smc, fan, take.uncontrollable)) {
        return take;
    }
    // Intel Macs before the T2 have no mode key: their fans are forced through "FS! " instead.
    const auto modeKey = fanModeKey(smc, index);
    const bool forced = !modeKey && hasForceBits(smc);
    if (!modeKey && !forced) {
        reportFailure(smc, {"SMC: no mode key for fan ", std::to_string(index)});
        take.uncontrollable = "no mode key";
        return take;
    }
    const ManualModeEntry entry =
        forced ? forceFanManual(smc, index) : enterManualMode(smc, index, *modeKey, strategy, wait);
    take.unlockWritten = entry.unlockWritten;
    fan.modeKey = entry.modeKey;
    if (entry.confirmed && writeFirstTarget(smc, fan, target)) {
        if (asked.kind == FanTarget::Kind::rpm && target <= mostHeldRPM(fan.targetInfo.dataType) &&
            std::trunc(asked.value) != static_cast<double>(target)) {
            reportClamped(fan);
        }
        take.fan = std::move(fan);
        return take;
    }
    if (entry.modeKey.empty()) {
        return take;
    }
    // Stopped by a signal, the run's hand-back gives the fan back; otherwise it is given back now.
    const bool returned = !smc.interrupted() && returnToAutomatic(smc, index, entry.modeKey);
    if (!returned && unfinished != nullptr) {
        // The target it meant, for a hand-back that cannot take the fan out of manual mode.
        fan.targetRPM = target;
        unfinished->push_back(std::move(fan));
    }
    return take;
}

bool writeTarget(SMC& smc, ControlledFan& fan, std::int64_t rpm) {
    const ByteBuffer bytes = encodeRPM(rpm, fan.targetInfo.dataType, fan.targetInfo.dataSize);
    if (!smc.writeKey(fan.targetKey, fan.targetInfo, bytes.bytes())) {
        reportRefusedTarget(smc, fan.targetKey, rpm);
        return false;
    }
    fan.targetRPM = rpm;
    return true;
}

bool stillManual(SMC& smc, ControlledFan& fan) {
    if (!fan.modeInfo) {
        fan.modeInfo = smc.keyInfo(fan.modeKey);
    }
    const auto mode = fan.modeInfo ? smc.readKey(fan.modeKey, *fan.modeInfo) : std::nullopt;
    if (fan.modeKey == forceBitsKey) {
        const auto mask = mode ? forceBitsOf(mode->bytes()) : std::nullopt;
        return mask && isForced(*mask, fan.index);
    }
    return mode && !mode->empty() && (*mode)[0] == manualMode;
}

bool retakeFan(SMC& smc, ControlledFan& fan, double percent, FanWriteStrategy strategy,
               bool& unlockWritten) {
    const bool forced = fan.modeKey == forceBitsKey;
    const ManualModeEntry entry = forced ? forceFanManual(smc, fan.index)
                                         : enterManualMode(smc, fan.index, fan.modeKey, strategy,
                                                           HandOverWait::restartUndoneUnlock);
    unlockWritten = unlockWritten || entry.unlockWritten;
    if (!entry.confirmed) {
        return false;
    }
    if (entry.modeKey != fan.modeKey) {
        fan.modeKey = entry.modeKey;
        fan.modeInfo.reset();
    }
    return writeTarget(smc, fan, targetForPercent(fan, percent));
}

} // namespace aeridon
