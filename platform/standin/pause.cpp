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

} // namespace aeridon::platform
