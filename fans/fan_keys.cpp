/*
 * Builds fan key names as text and asks the SMC which spelling it reports. The mode, target,
 * minimum and maximum lookups all go through variants and firstExistingKey, so the order inside a
 * suffix pair decides which key wins. Nothing is cached here: each lookup asks the SMC again.
 */
#include "fans/fan_keys.h"

#include "smc/four_char_code.h"

#include <array>

namespace aeridon {
namespace {

std::array<std::string, 2> variants(std::int64_t index, FanKeySuffixes suffixes) {
    return {fanKeyName(index, suffixes.first), fanKeyName(index, suffixes.second)};
}

std::string firstExistingOrFirst(SMC& smc, std::int64_t index, FanKeySuffixes suffixes) {
    const auto candidates = variants(index, suffixes);
    return firstExistingKey(smc, candidates).value_or(candidates[0]);
}

} // namespace

std::optional<std::uint8_t> readFanCount(SMC& smc) {
    const auto count = smc.readKey(fanCountKey);
    // An empty value has no byte 0 to index, so it counts as a failed read, not as zero fans.
    if (!count || count->empty()) {
        return std::nullopt;
    }
    return (*count)[0];
}

std::optional<std::uint8_t> readByteZero(SMC& smc, std::string_view key) {
    const auto value = smc.readKey(key);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return (*value)[0];
}

bool hasFanKeys(std::int64_t index) {
    // One suffix stands for all, as each is two letters long: 9 gives "F9md", while 10 gives
    // "F10md" and -1 gives "F-1md", both five characters.
    return keyCode(fanKeyName(index, modeSuffixes.first)).has_value();
}

std::string fanKeyName(std::int64_t index, std::string_view suffix) {
    std::string name = "F";
    name += std::to_string(index);
    name += suffix;
    return name;
}

std::optional<std::string> firstExistingKey(SMC& smc, std::span<const std::string> candidates) {
    for (const std::string& candidate : candidates) {
        if (smc.keyInfo(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> fanModeKey(SMC& smc, std::int64_t index) {
    // The temporary array outlives the call that views it, and the match comes back as a copy.
    return firstExistingKey(smc, variants(index, modeSuffixes));
}

std::optional<std::string> fanTargetKey(SMC& smc, std::int64_t index) {
    return firstExistingKey(smc, variants(index, targetSpeedSuffixes));
}

std::string fanMinimumKey(SMC& smc, std::int64_t index) {
    return firstExistingOrFirst(smc, index, minimumSpeedSuffixes);
}

std::string fanMaximumKey(SMC& smc, std::int64_t index) {
    return firstExistingOrFirst(smc, index, maximumSpeedSuffixes);
}

} // namespace aeridon
