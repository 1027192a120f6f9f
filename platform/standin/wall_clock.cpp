/*
 * Takes the time and the UTC offset from one simulator, without asking for the host's time zone
 * here.
 */
#include "platform/wall_clock.h"

#include "platform/standin/device.h"

namespace aeridon::platform {

WallTime wallClockNow() {
    const sim::Simulator& simulator = device();
    return {simulator.wallClockUnixMicroseconds(), simulator.utcOffsetSeconds()};
}

} // namespace aeridon::platform
