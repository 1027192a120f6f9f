// The tool's sense of time. On a Mac it is the system's monotonic clock; on the simulated
// machine it is the simulator's clock, so that under the virtual clock a test sees exact times.
#pragma once

#include <cstdint>

namespace aeridon::platform {

// Microseconds since an arbitrary moment before the run began. Never goes backwards, and is not
// moved by changes of the wall-clock time.
std::uint64_t monotonicMicroseconds();

} // namespace aeridon::platform
