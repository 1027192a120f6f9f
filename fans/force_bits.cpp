#include "fans/force_bits.h"

#include <string>

namespace aeridon {
namespace {

// Fans whose bit the 16-bit mask has.
constexpr std::int64_t maskBits = 16;

// The key as messages name it.
constexpr std::string_view forceBitsName = "FS!";

bool isForceable(std::int64_t index) {
    return index >= 0 && index < maskBits;
}

std::uint16_t bitOf(std::int64_t index) {
    return isForceable(index) ? static_cast<std::uint16_t>(1U << index) : 0;
}

// Writes `mask` big-endian into the key's first two bytes.
bool writeForceBits(SMC& smc, std::uint16_t mask) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(mask >> 8),
                                  static_cast<std::uint8_t>(mask)};
    return smc.writeKey(forceBitsKey, bytes);
}

// One attempt: read, set the bit, write, read back. Notes in `entry` a write the SMC took.
bool attemptForce(SMC& smc, std::int64_t index, ManualModeEntry& entry) {
    const auto mask = readForceBits(smc);
    if (!mask || !writeForceBits(smc, static_cast<std::uint16_t>(*mask | bitOf(index)))) {
        return false;
    }
    entry.modeKey = forceBitsKey;
    const auto readBack = readForceBits(smc);
    return readBack && isForced(*readBack, index);
}

} // namespace

bool hasForceBits(SMC& smc) {
    return smc.keyInfo(forceBitsKey).has_value();
}

std::optional<std::uint16_t> forceBitsOf(std::span<const std::uint8_t> value) {
    if (value.size() < 2) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value[0] << 8 | value[1]);
}

std::optional<std::uint16_t> readForceBits(SMC& smc) {
    const auto value = smc.readKey(forceBitsKey);
    return value ? forceBitsOf(value->bytes()) : std::nullopt;
}

bool isForced(std::uint16_t mask, std::int64_t index) {
    return (mask & bitOf(index)) != 0;
}

ManualModeEntry forceFanManual(SMC& smc, std::int64_t index) {
    // As many attempts, and the same pauses, as the direct entry through a mode key.
    ManualModeEntry entry;
    std::string entered = "fan ";
    entered += std::to_string(index);
    entered += " via ";
    entered += forceBitsName;
    entry.confirmed = retryManualEntry(smc, directAttempts, entered, forceBitsName,
                                       [&] { return attemptForce(smc, index, entry); });
    return entry;
}

bool releaseForcedFan(SMC& smc, std::int64_t index) {
    const auto mask = readForceBits(smc);
    return isForceable(index) && mask &&
           writeForceBits(smc, static_cast<std::uint16_t>(*mask & ~bitOf(index)));
}

} // namespace aeridon
