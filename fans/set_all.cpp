#include "fans/set_all.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "fans/manual_mode.h"
#include "fans/speed_codec.h"
#include "platform/output.h"

#include <initializer_list>
#include <optional>
#include <string>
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

// The fan's range as minimum and maximum RPM; absent (reported) when it cannot be used.
struct Range {
    std::int64_t minimum;
    std::int64_t maximum;
};

std::optional<Range> readRange(SMC& smc, std::int64_t fan) {
    const std::string type = fanSpeedType(smc, fan);
    // Both names are chosen before either key is read.
    const std::string minimumKey = fanMinimumKey(smc, fan);
    const std::string maximumKey = fanMaximumKey(smc, fan);
    const auto minimumBytes = smc.readKey(minimumKey);
    if (!minimumBytes) {
        return std::nullopt;
    }
    const auto maximumBytes = smc.readKey(maximumKey);
    if (!maximumBytes) {
        return std::nullopt;
    }
    // Both are coded as the actual-speed key's type says, not as their own keys' types.
    const auto minimum = decodeRPM(minimumBytes->bytes(), type);
    const auto maximum = decodeRPM(maximumBytes->bytes(), type);
    if (!minimum || !maximum || *minimum >= *maximum) {
        return std::nullopt;
    }
    return Range{*minimum, *maximum};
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
std::int64_t targetRPM(std::int64_t minimum, std::int64_t maximum, double fraction) {
    const auto difference = static_cast<double>(maximum - minimum);
    return minimum + static_cast<std::int64_t>(fraction * difference);
}

// Finds the fan's target key and writes `target` in its type and size. True when the SMC took it.
bool writeTarget(SMC& smc, std::int64_t fan, std::int64_t target) {
    const auto targetKey = fanTargetKey(smc, fan);
    const auto targetInfo = targetKey ? smc.keyInfo(*targetKey) : std::nullopt;
    if (!targetInfo) {
        reportFailure(smc, {"SMC: no target key for fan ", std::to_string(fan)});
        return false;
    }
    const ByteBuffer bytes = encodeRPM(target, targetInfo->dataType, targetInfo->dataSize);
    if (!smc.writeKey(*targetKey, bytes.bytes())) {
        reportFailure(smc, {"SMC: write ", *targetKey, "=", std::to_string(target), " failed"});
        return false;
    }
    return true;
}

// A fan left in manual mode without the target asked for goes back to automatic: one write of
// 0 to the mode key that took the 1 (or of its force bit cleared), no retries.
void returnToAutomatic(SMC& smc, std::int64_t fan, const std::string& modeKey) {
    const bool released = modeKey == forceBitsKey ? releaseForcedFan(smc, fan)
                                                  : smc.writeUInt8(modeKey, automaticMode);
    if (released) {
        platform::printError({"SMC: fan ", std::to_string(fan), " returned to automatic"});
    } else {
        reportFailure(smc, {"SMC: fan ", std::to_string(fan), " is still in manual mode"});
    }
}

// True when the fan's target was written.
bool setFan(SMC& smc, std::int64_t fan, double fraction, FanWriteStrategy strategy) {
    const auto range = readRange(smc, fan);
    if (!range) {
        reportFailure(smc, {"SMC: invalid RPM range fan ", std::to_string(fan)});
        return false;
    }
    const std::int64_t target = targetRPM(range->minimum, range->maximum, fraction);
    // Intel Macs before the T2 have no mode key: their fans are forced through "FS! " instead.
    const auto modeKey = fanModeKey(smc, fan);
    const bool forced = !modeKey && hasForceBits(smc);
    if (!modeKey && !forced) {
        reportFailure(smc, {"SMC: no mode key for fan ", std::to_string(fan)});
        return false;
    }
    const ManualModeEntry entry =
        forced ? forceFanManual(smc, fan) : enterManualMode(smc, fan, *modeKey, strategy);
    const bool written = entry.confirmed && writeTarget(smc, fan, target);
    if (!written && !entry.modeKey.empty() && !smc.interrupted()) {
        returnToAutomatic(smc, fan, entry.modeKey);
    }
    return written;
}

} // namespace

bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy) {
    const std::optional<std::uint8_t> count = readFanCount(smc);
    if (!count) {
        return false;
    }
    const double fraction = fractionOfRange(percent);
    bool anyWritten = false;
    for (std::int64_t fan = 0; fan < *count && !smc.interrupted(); ++fan) {
        anyWritten = setFan(smc, fan, fraction, strategy) || anyWritten;
    }
    return anyWritten;
}

} // namespace aeridon
