/*
 * Passes on the simulator's own hint, attaching the fallback device if none is.
 */
#include "platform/setup_hint.h"

#include "platform/standin/device.h"

namespace aeridon::platform {

std::optional<std::string> smcSetupHint() {
    return device().setupHint();
}

} // namespace aeridon::platform
