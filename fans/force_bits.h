// The force bits of Intel Macs before the T2, whose fans have no mode key: the key "FS! " holds
// a 16-bit big-endian mask in which bit n set forces fan n to run at its target, and clearing it
// gives the fan back to the SMC's own control.
#pragma once

#include "fans/manual_mode.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace aeridon {

// The mask of forced fans; the name ends in a space.
inline constexpr std::string_view forceBitsKey = "FS! ";

// True when the SMC reports "FS! ".
bool hasForceBits(SMC& smc);

// The mask a value of "FS! " holds: its first two bytes, big-endian. Absent for a shorter value.
std::optional<std::uint16_t> forceBitsOf(std::span<const std::uint8_t> value);

// The mask as it reads now; absent when the key cannot be read or holds fewer than two bytes.
std::optional<std::uint16_t> readForceBits(SMC& smc);

// Takes fan `index` into manual mode through its bit, with the discipline of the direct entry:
// up to 20 attempts, each one reading the mask, writing it back with the fan's bit set and every
// other bit kept, and reading it back; a 100 ms pause after each failed one. Prints
// "SMC: manual fan <n> via FS! ok (attempt <a>)" or, after the last pause, "SMC: failed to enter
// manual mode via FS!". The entry's key is "FS! " once a write was accepted.
ManualModeEntry forceFanManual(SMC& smc, std::int64_t index);

// Clears fan `index`'s bit, keeping the others: one read and one write, no retries. True when the
// SMC took the write.
bool releaseForcedFan(SMC& smc, std::int64_t index);

// True when the fan's bit reads set in `mask`.
bool isForced(std::uint16_t mask, std::int64_t index);

} // namespace aeridon
