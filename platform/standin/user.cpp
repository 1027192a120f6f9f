/*
 * Compares the simulated user with 0; the real process's user plays no part.
 */
#include "platform/user.h"

#include "platform/standin/device.h"

namespace aeridon::platform {

bool runsAsRoot() {
    return device().effectiveUser() == 0;
}

} // namespace aeridon::platform
