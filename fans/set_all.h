// The "set-percent" and "set-rpm" commands: every fan, or the chosen ones, into manual mode at a
// fraction of its speed range or at a speed.
#pragma once

#include "fans/fan_control.h"
#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <span>

namespace aeridon {

// Takes each fan below `count` that `selection` includes into manual mode as `strategy`
// prescribes and writes its target for `target` (takeFan), in index order; a fan that fails is
// reported and skipped, and one that cannot be controlled is put in `leftToSystem`. Stops at once
// when the command is interrupted. `count` is the fan count the caller read, kept in what is
// taken: none is taken when it is 0 (a Mac without fans) or absent (it could not be read). The
// fans in `skip` are not tried: a run found before that they cannot be controlled.
TakenFans takeFans(SMC& smc, std::optional<std::uint8_t> count, const FanSelection& selection,
                   FanTarget target, FanWriteStrategy strategy,
                   std::span<const UncontrollableFan> skip = {});

// takeFans of every fan, after reading the fan count once (countFans).
TakenFans takeEveryFan(SMC& smc, FanTarget target, FanWriteStrategy strategy);

// Sets each fan's target to minimum + trunc(fraction x (maximum - minimum)), the fraction being
// `percent` / 100 clamped to 0-1 (not-a-number counts as 0), after taking the fan into manual
// mode as `strategy` prescribes. A fan that fails is reported on standard error and skipped.
// True when at least one target was written; false also when the fan count is unreadable or 0.
bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy);

} // namespace aeridon
