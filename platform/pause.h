// The one way fan code waits. On a Mac it sleeps the thread; on the simulated machine it goes
// through the simulator's clock, which records the pause and may only advance virtual time.
// Either way a stop signal (platform/signals.h) cuts the pause short.
#pragma once

#include <cstdint>

namespace aeridon::platform {

// Blocks the calling thread for `microseconds`, or advances the simulated clock by as much.
// Returns early when a stop signal arrives, and at once when one was caught before.
void pause(std::uint32_t microseconds);

// Blocks for the whole of `microseconds` (or advances the simulated clock by as much), whatever
// stop signals arrive or were caught. The hand-back waits with it: a stop signal is what asks
// for the hand-back, and its retries must still give a busy SMC its moment.
void pauseEvenIfStopped(std::uint32_t microseconds);

} // namespace aeridon::platform
