// Fans that a run which ended without its hand-back left in manual mode (it was killed, or the
// Mac lost power under it): found by their mode at the start of the next run of follow, and given
// back before anything else.
#pragma once

#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

#include <cstdint>
#include <span>

namespace aeridon {

// Whether fan `index` reads manual now: its mode key ("F<n>md", else "F<n>Md") reads 1, or,
// without one, its force bit reads set. One look, no tries: false also when it cannot be read.
bool readsManual(SMC& smc, std::int64_t index);

// Gives back each of `fans` that reads manual now, exactly as "auto --fan <n>" gives it back,
// whole even when a stop signal comes, and says "follow: fan <n> was left in manual mode by a run
// that ended, given back to the system" once it is back. A fan that is not back keeps what the
// hand-back's lines say of it. The connection is interruptible again afterwards, as a run of
// follow holds it.
void giveBackFansLeftManual(SMC& smc, FanWriteStrategy strategy,
                            std::span<const std::uint8_t> fans);

} // namespace aeridon
