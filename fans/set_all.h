// The "set-percent" command: every fan into manual mode at a fraction of its speed range.
#pragma once

#include "fans/fan_control.h"
#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

#include <cstdint>

namespace aeridon {

// Reads the fan count, then takes each fan it names into manual mode as `strategy` prescribes and
// writes its target for `percent` (takeFan), in order; a fan that fails is reported and skipped.
// Stops at once when the command is interrupted. No fan is taken when the count is 0, or absent
// because it cannot be read.
TakenFans takeEveryFan(SMC& smc, double percent, FanWriteStrategy strategy);

// The same for a fan count the caller has read already, which is not read again.
TakenFans takeEveryFan(SMC& smc, std::uint8_t count, double percent, FanWriteStrategy strategy);

// Sets each fan's target to minimum + trunc(fraction x (maximum - minimum)), the fraction being
// `percent` / 100 clamped to 0-1 (not-a-number counts as 0), after taking the fan into manual
// mode as `strategy` prescribes. A fan that fails is reported on standard error and skipped.
// True when at least one target was written; false also when the fan count is unreadable or 0.
bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy);

} // namespace aeridon
