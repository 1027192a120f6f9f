#include "platform/pause.h"

#include "platform/signals.h"
#include "platform/standin/device.h"

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    if (caughtStopSignal() != 0) {
        return;
    }
    device().pause(microseconds);
}

void pauseEvenIfStopped(std::uint32_t microseconds) {
    sim::Simulator& simulator = device();
    // The simulator ends a pause early at the moment it raises a signal; the rest is paused
    // after it.
    const std::uint64_t end = simulator.nowMicroseconds() + microseconds;
    while (simulator.nowMicroseconds() < end) {
        simulator.pause(static_cast<std::uint32_t>(end - simulator.nowMicroseconds()));
    }
}

} // namespace aeridon::platform
