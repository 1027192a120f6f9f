// The "auto" command: every fan back to the SMC's automatic control.
#pragma once

#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

namespace aeridon {

// Writes zero bytes of each key's size into every fan's mode key (automatic) and target key,
// mode before target, fan by fan; under ftstUnlock finally writes 0 into "Ftst". Never waits.
// A fan whose mode key refused the 0 and still reads 1 (or cannot be read) keeps its target, so
// that a fan left in manual mode keeps turning, and gets the line "SMC: fan <n> is still in
// manual mode"; nothing else is printed. A fan without a mode key on an SMC with force bits
// ("FS! ") is released by writing 0 to them, once, before that fan's target; if that write is
// refused, a fan whose bit still reads set keeps its target in the same way. True when at least one
// write succeeded; false also when the fan count is unreadable or 0, in which case nothing is
// written.
bool releaseAll(SMC& smc, FanWriteStrategy strategy);

} // namespace aeridon
