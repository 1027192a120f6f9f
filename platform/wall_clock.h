// The time of day, for the lines and records that say when something happened. On a Mac it is
// the system's wall clock in the local time zone; on the simulated machine it is the simulator's
// wall clock, which moves with its clock, so that under the virtual clock a test sees exact
// times. Intervals are measured with platform/clock.h, never with this: the wall clock can be
// set back.
#pragma once

#include <cstdint>
#include <string>

namespace aeridon::platform {

struct WallTime {
    std::int64_t unixMicroseconds = 0; // since 1970-01-01T00:00:00Z
    std::int32_t utcOffsetSeconds = 0; // of the local time zone at that moment
};

// The wall clock's time now, with the local time zone's offset from UTC.
WallTime wallClockNow();

// `time` in the local time it stands for, as RFC 3339 with milliseconds and the offset:
// "2026-12-17T03:00:00.250+01:00" ("Z" is never used, so that every stamp has one width).
std::string timestampText(const WallTime& time);

} // namespace aeridon::platform
