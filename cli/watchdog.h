// follow's watchdog (platform/watchdog.h): started by follow before it takes a fan, it gives the
// fans back as "auto" does when follow ends without doing so.
#pragma once

#include "fans/fan_selection.h"
#include "platform/watchdog.h"
#include "smc/smc.h"

#include <optional>
#include <span>

namespace aeridon {

// Starts the watchdog of a run of follow of `fans`; absent where none can run.
std::optional<platform::Watchdog> startWatchdog(const FanSelection& fans);

// The watchdog itself, started as platform::watchdogProgramName with `args` (perhaps "--fan
// <list>"): waits until the run that started it ends, and when it left its fans, opens `smc`,
// chooses the strategy from the model and gives those fans back exactly as "auto" (with the same
// fans) does, then says "aeridon: follow ended without giving its fans back; fans returned to
// automatic control" (or "...; some fans may still be in manual mode: run aeridon auto"). The
// exit status: 0 when there was nothing to do or every fan is back.
int runWatchdog(std::span<const char* const> args, SMC& smc);

} // namespace aeridon
