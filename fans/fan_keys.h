// The SMC keys of the fans: their names, the order in which case variants are tried, and the
// lookups that find the variant an SMC offers. A fan key is "F", the fan index in decimal and a
// two-letter suffix; only indexes 0 to 9 give a four-character name that the SMC can know.
#pragma once

#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

// Byte 0 is the number of fans; further bytes are ignored.
inline constexpr std::string_view fanCountKey = "FNum";
// Byte 0 is the manual-control switch of Macs whose fans a system daemon holds: 1 before manual
// mode is entered, 0 when the fans are given back.
inline constexpr std::string_view manualControlKey = "Ftst";

// The two case variants of a fan key's suffix, in the order they are tried.
struct FanKeySuffixes {
    std::string_view first;
    std::string_view second;
};

// The current speed, in RPM, coded in the key's own type.
inline constexpr FanKeySuffixes actualSpeedSuffixes{"Ac", "ac"};
// The lowest speed the fan may be given, in RPM, coded in the key's own type.
inline constexpr FanKeySuffixes minimumSpeedSuffixes{"Mn", "mn"};
// The highest speed the fan may be given, in RPM, coded in the key's own type.
inline constexpr FanKeySuffixes maximumSpeedSuffixes{"Mx", "mx"};
// Byte 0 is the fan's mode: 1 manual, 0 automatic.
inline constexpr FanKeySuffixes modeSuffixes{"md", "Md"};
// The values of that byte.
inline constexpr std::uint8_t automaticMode = 0;
inline constexpr std::uint8_t manualMode = 1;
// The speed the fan is to run at in manual mode, in RPM, coded in the key's own type.
inline constexpr FanKeySuffixes targetSpeedSuffixes{"tg", "Tg"};

// The number of fans: byte 0 of "FNum", one read. 0 is an answer: a Mac without fans. Absent when
// the key cannot be read or is empty.
std::optional<std::uint8_t> readFanCount(SMC& smc);

// Byte 0 of the key's value, read afresh: a mode key's mode, the switch in "Ftst". Absent when the
// key cannot be read.
std::optional<std::uint8_t> readByteZero(SMC& smc, std::string_view key);

// True for the fans whose keys have four-character names, fans 0 to 9: the SMC can know no key
// of any other fan.
bool hasFanKeys(std::int64_t index);

// "F", `index` in decimal, then `suffix`: fan 0 with "md" gives "F0md".
std::string fanKeyName(std::int64_t index, std::string_view suffix);

// The first of `candidates` that the SMC reports through keyInfo; the rest are not asked
// about. Absent when none is reported, or the list is empty.
std::optional<std::string> firstExistingKey(SMC& smc, std::span<const std::string> candidates);

// The fan's mode key, "F<n>md" or else "F<n>Md"; absent when the SMC reports neither.
std::optional<std::string> fanModeKey(SMC& smc, std::int64_t index);

// The fan's target key, "F<n>tg" or else "F<n>Tg"; absent when the SMC reports neither.
std::optional<std::string> fanTargetKey(SMC& smc, std::int64_t index);

// The fan's minimum key, "F<n>Mn" or else "F<n>mn". When the SMC reports neither, "F<n>Mn" all
// the same, so that reading it fails and the range is reported as invalid.
std::string fanMinimumKey(SMC& smc, std::int64_t index);

// The fan's maximum key: as fanMinimumKey, with "F<n>Mx" and "F<n>mx".
std::string fanMaximumKey(SMC& smc, std::int64_t index);

} // namespace aeridon
