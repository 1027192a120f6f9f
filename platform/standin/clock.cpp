/*
 * Reads the attached simulator's clock, attaching the fallback device first if none is.
 */
#include "platform/clock.h"

#include "platform/standin/device.h"

namespace aeridon::platform {

std::uint64_t monotonicMicroseconds() {
    return device().nowMicroseconds();
}

} // namespace aeridon::platform
