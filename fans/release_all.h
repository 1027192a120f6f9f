// The "auto" command: every fan back to the SMC's automatic control.
#pragma once

#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

namespace aeridon {

// Writes zero bytes of each key's size into every fan's mode key (automatic) and target key,
// mode before target, fan by fan; under ftstUnlock finally writes 0 into "Ftst". Never waits,
// reads nothing back and prints nothing. True when at least one write succeeded; false also
// when the fan count is unreadable or 0, in which case nothing is written.
bool releaseAll(SMC& smc, FanWriteStrategy strategy);

} // namespace aeridon
