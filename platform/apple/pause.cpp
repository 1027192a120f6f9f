#include "platform/pause.h"

#include "platform/signals.h"

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    waitUnlessStopped(microseconds);
}

} // namespace aeridon::platform
