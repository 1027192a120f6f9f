// The "set-percent" command: every fan into manual mode at a fraction of its speed range.
#pragma once

#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

namespace aeridon {

// Sets each fan's target to minimum + trunc(fraction x (maximum - minimum)), the fraction being
// `percent` / 100 clamped to 0-1 (not-a-number counts as 0), after taking the fan into manual
// mode as `strategy` prescribes. A fan that fails is reported on standard error and skipped.
// True when at least one target was written; false also when the fan count is unreadable or 0.
bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy);

// The fraction of the range that `percent` asks for: 1 above 100, percent / 100 from 0 up,
// and 0 below 0 or for not-a-number.
double fractionOfRange(double percent);

// minimum + trunc(fraction x (maximum - minimum)); the difference is taken in integers and the
// product truncated toward zero, never rounded.
std::int64_t targetRPM(std::int64_t minimum, std::int64_t maximum, double fraction);

} // namespace aeridon
